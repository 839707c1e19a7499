#pragma once
// Clean-up of a transcript before it is delivered. Character classes are Unicode properties
// (White_Space, Alphabetic, Nd/Nl/No numerics, Uppercase) and case changes use the full Unicode
// mappings, so one character may become several. Texts are UTF-8; invalid bytes are kept as
// U+FFFD. Everything here is pure except clean_transcript, which reads the live settings.
#include <string>
#include <string_view>
#include <vector>

#include "core/settings_store.h"
#include "infra/guarded.h"

namespace tavrik {

// Trims, capitalises the first letter of the text and of every sentence and, when
// newline_after_sentence is set, turns the space after each sentence end into a line feed. A
// sentence ends at a space that follows ".", "!" or "?" unless the character before that mark is
// uppercase or an ASCII digit ("M. Dupont", "U.S. army" and "3. point" go on). No lock.
std::string format_text(std::string_view text, bool newline_after_sentence);

// Deletes each entry of `words` (trimmed, compared in lowercase, empty entries skipped) where it
// stands as a whole word or phrase, together with one space right after it; entries apply in list
// order, each to what the previous one left.
std::string remove_words(std::string_view text, const std::vector<std::string>& words);

// Drops each word that equals, ignoring case, the word just before it in the input; the result is
// the kept words joined by single spaces. Fewer than two words: the text comes back unchanged.
std::string remove_repetitions(std::string_view text);

// The formatting options clean_transcript reads from the settings.
struct TranscriptFormat {
  std::vector<std::string> remove_words;
  bool remove_repetitions = false;
  bool newline_after_sentence = false;
};

// The whole clean-up with explicit options: control characters (C0, DEL and C1) that are not
// whitespace, bidirectional overrides and isolates (U+202A to U+202E, U+2066 to U+2069), zero-width
// spaces and byte-order marks are dropped, the two subtitle credits the service hallucinates are
// deleted, whitespace (of any kind, CR and NEL included) is collapsed into single spaces, the
// first character is uppercased (first character of its mapping only), then remove_words,
// remove_repetitions (when asked), format_text, runs of spaces collapsed and the ends trimmed. May
// return the empty text.
std::string clean_transcript(std::string_view text, const TranscriptFormat& format);

// The same, reading the options from the live settings. The settings mutex is held for the
// whole run, so a concurrent save cannot change the options half-way.
std::string clean_transcript(std::string_view text, Guarded<AppConfig>& app_config);

}  // namespace tavrik
