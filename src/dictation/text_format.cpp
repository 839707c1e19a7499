/*
 * Turns a raw transcript into the text to deliver. Strings are decoded to one element per code
 * point, so the rules can index characters, and encoded back to UTF-8 at the end; case mapping
 * goes through UTF-16 because ICU works on it. clean_transcript fixes the order: unwanted
 * characters and phrases go first, then whitespace is normalised, listed words and repetitions are
 * removed, and sentences are formatted last. Later steps rely on the single spaces that the
 * earlier ones produce.
 */
#include "dictation/text_format.h"

#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace tavrik {
namespace {

using Chars = std::u32string;

// Malformed bytes become U+FFFD, so the result holds only valid code points, which append_utf8
// depends on. The byte count is an upper bound for the reserve.
Chars decode(std::string_view text) {
  Chars out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

// The ICU macro checks nothing: c must be a valid code point, not a surrogate. U+00E9 sets n to 2
// and appends the bytes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  std::array<std::uint8_t, U8_MAX_LENGTH> buffer{};
  std::int32_t n = 0;
  U8_APPEND_UNSAFE(buffer.data(), n, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
}

std::string encode(const Chars& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

std::u16string to_utf16(const Chars& chars) {
  std::u16string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    // Code points past the 16-bit range need a surrogate pair: U+1F600 becomes D83D DE00.
    if (c > 0xFFFF) {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

Chars from_utf16(const char16_t* s, std::int32_t length) {
  Chars out;
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U16_NEXT(s, i, length, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Characters from the service that would act on what shows the text instead of being shown:
// control characters would reach a terminal as escape sequences or bells, bidirectional
// overrides and isolates reorder what an editor or terminal displays, and zero-width spaces and
// byte-order marks hide inside words. Control characters that are whitespace (CR, VT, FF, NEL,
// ...) stay: the whitespace rule turns them into a space, where dropping them glued words.
bool is_unsafe_character(char32_t c) {
  const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
  // Tab (0x09) is a control character but also whitespace, so it stays; escape (0x1B) is dropped.
  if (control) return !is_white_space(c);
  const bool bidi_override = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  return bidi_override || c == 0x200B || c == 0xFEFF;
}

Chars drop_unsafe_characters(Chars chars) {
  std::erase_if(chars, is_unsafe_character);
  return chars;
}
bool is_letter(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }
bool is_uppercase(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }

// Decides word boundaries for remove_words_chars. Digits and signs such as ½ count as part of a
// word; apostrophes and hyphens do not.
bool is_alphanumeric(char32_t c) {
  if (is_letter(c)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

enum class Case { Upper, Lower };

// The full mapping of a whole text in the root locale (context such as the final sigma applies).
// With edits, each changed character is recorded on its own.
std::u16string map_case(const std::u16string& source, Case to, icu::Edits* edits) {
  // Full case mapping can turn one UTF-16 unit into three, so this normally fits at once. The
  // extra 4 keeps the buffer non-empty for an empty text.
  std::u16string out(source.size() * 3 + 4, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    // Positions recorded by an overflowed attempt must not mix with those of the retry.
    if (edits != nullptr) edits->reset();
    auto* dest = reinterpret_cast<UChar*>(out.data());
    const auto* src = reinterpret_cast<const UChar*>(source.data());
    const auto src_length = static_cast<std::int32_t>(source.size());
    const auto capacity = static_cast<std::int32_t>(out.size());
    const std::int32_t written =
        to == Case::Upper
            ? icu::CaseMap::toUpper("", 0, src, src_length, dest, capacity, edits, status)
            : icu::CaseMap::toLower("", 0, src, src_length, dest, capacity, edits, status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the full length needed. An exact fit has no room for a terminator,
      // which ICU reports as a warning that U_FAILURE ignores.
      out.assign(static_cast<std::size_t>(written), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return source;  // cannot happen with a valid buffer; keep the text
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return source;
}

Chars map_case(const Chars& text, Case to) {
  const std::u16string mapped = map_case(to_utf16(text), to, nullptr);
  return from_utf16(mapped.data(), static_cast<std::int32_t>(mapped.size()));
}

// The result can be longer than one character: ß gives SS.
Chars uppercase_of(char32_t c) { return map_case(Chars(1, c), Case::Upper); }

// D[k] for every character T[k]: its lowercase as lowercasing the whole text gives it, cut to the
// first character where the mapping has several, so that positions stay in step with the text.
Chars aligned_lowercase(const Chars& text) {
  const std::u16string source = to_utf16(text);
  icu::Edits edits;
  const std::u16string lower = map_case(source, Case::Lower, &edits);

  Chars aligned;
  aligned.reserve(text.size());
  UErrorCode status = U_ZERO_ERROR;
  // The fine iterator reports adjacent changed characters one by one, while an unchanged stretch
  // comes as a single span. Its indexes count UTF-16 units, not positions in `text`.
  auto it = edits.getFineIterator();
  while (it.next(status)) {
    const std::int32_t src_begin = it.sourceIndex();
    const std::int32_t src_end = src_begin + it.oldLength();
    const Chars original = from_utf16(reinterpret_cast<const char16_t*>(source.data()) + src_begin,
                                      src_end - src_begin);
    if (!it.hasChange()) {
      aligned.append(original);
      continue;
    }
    const Chars replaced = from_utf16(
        reinterpret_cast<const char16_t*>(lower.data()) + it.destinationIndex(), it.newLength());
    if (original.size() == 1 && !replaced.empty()) {
      // İ (U+0130) lowercases to i plus a combining dot; keeping just the i leaves one entry for
      // one character.
      aligned.push_back(replaced.front());
    } else {
      // Not expected from a case mapping; fall back to each character alone.
      for (char32_t c : original) aligned.push_back(map_case(Chars(1, c), Case::Lower).front());
    }
  }
  // Edits list nothing for an empty text, and a failure leaves the text as it is.
  if (U_FAILURE(status) || aligned.size() != text.size()) return text;
  return aligned;
}

Chars trim(const Chars& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_white_space(text[begin])) ++begin;
  while (end > begin && is_white_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::vector<Chars> split_whitespace(const Chars& text) {
  std::vector<Chars> words;
  Chars current;
  for (char32_t c : text) {
    if (is_white_space(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is emptied explicitly before the next
      // word.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

Chars join(const std::vector<Chars>& words) {
  Chars out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(U' ');
    out.append(words[i]);
  }
  return out;
}

// Works in one pass from left to right, so text that joins up around a removal is not searched
// again: erasing "ab" from "aabb" leaves "ab". The phrase must not be empty, or `from` would never
// advance.
void erase_all(std::string& text, std::string_view phrase) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, from)) {
    out.append(text, from, at - from);
    from = at + phrase.size();
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

// Merges only U+0020, so the line breaks that format_chars inserts survive.
Chars collapse_spaces(const Chars& text) {
  Chars out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c == U' ' && !out.empty() && out.back() == U' ') continue;
    out.push_back(c);
  }
  return out;
}

bool is_sentence_mark(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }

// Capitalises the first letter and each letter that opens a sentence. "done. next" becomes "Done.
// Next", or "Done.\nNext" with newlines on.
Chars format_chars(const Chars& input, bool newline_after_sentence) {
  const Chars text = trim(input);
  Chars out;
  out.reserve(text.size() + 8);
  // Stays set across characters that are not letters, so "(hi" becomes "(Hi".
  bool capitalise_next = true;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char32_t c = text[k];
    if (capitalise_next && is_letter(c)) {
      out.append(uppercase_of(c));
      capitalise_next = false;
    } else {
      out.push_back(c);
    }
    // Looks back in `text`, not in `out`, whose positions shift when an uppercase form has several
    // characters.
    if (c == U' ' && k >= 1 && is_sentence_mark(text[k - 1])) {
      // A capital or digit before the mark suggests an initial or a number, so "J. smith" and "3.
      // items" start no new sentence at the space. With nothing before the mark, the rule allows
      // one.
      const bool q_allows =
          k < 2 || !(is_uppercase(text[k - 2]) || (text[k - 2] >= U'0' && text[k - 2] <= U'9'));
      if (q_allows) {
        capitalise_next = true;
        if (newline_after_sentence) out.back() = U'\n';
      }
    }
  }
  return out;
}

// Each entry makes its own pass over what the previous one left, so the order of `words` can
// matter. An entry may contain spaces, which must match exactly.
Chars remove_words_chars(Chars text, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    const Chars entry = map_case(trim(decode(word)), Case::Lower);
    // A blank entry would have length zero and could match without moving `i` forward.
    if (entry.empty() || text.empty()) continue;
    const std::size_t n = entry.size();
    // Computed again for each entry because the last pass may have shortened the text. Matching
    // uses this copy, while the kept characters come from `text` with their case intact.
    const Chars lower = aligned_lowercase(text);
    const std::size_t length = text.size();

    Chars kept;
    kept.reserve(length);
    std::size_t i = 0;
    while (i < length) {
      const bool matches = i + n <= length && lower.compare(i, n, entry) == 0;
      // Both ends must lie on a word boundary: "um" is found in "so um yes" but not in "album".
      const bool starts_word = i == 0 || !is_alphanumeric(lower[i - 1]);
      const bool ends_word = i + n == length || (i + n < length && !is_alphanumeric(lower[i + n]));
      if (matches && starts_word && ends_word) {
        i += n;
        // Takes one following space along with the word, so "so um yes" becomes "so yes" without a
        // double gap.
        if (i < length && text[i] == U' ') ++i;
        continue;
      }
      kept.push_back(text[i]);
      ++i;
    }
    text = std::move(kept);
  }
  return text;
}

}  // namespace

std::string format_text(std::string_view text, bool newline_after_sentence) {
  return encode(format_chars(decode(text), newline_after_sentence));
}

std::string remove_words(std::string_view text, const std::vector<std::string>& words) {
  return encode(remove_words_chars(decode(text), words));
}

// Compares each word with the one directly before it, ignoring case, and keeps the first spelling:
// "The the cat" becomes "The cat". Punctuation belongs to the word, so "no, no" stays. Fewer than
// two words come back untouched; otherwise whitespace runs shrink to single spaces.
std::string remove_repetitions(std::string_view text) {
  const std::vector<Chars> words = split_whitespace(decode(text));
  if (words.size() < 2) return std::string(text);
  std::vector<Chars> kept{words.front()};
  Chars previous = map_case(words.front(), Case::Lower);
  for (std::size_t i = 1; i < words.size(); ++i) {
    Chars lower = map_case(words[i], Case::Lower);
    if (lower != previous) kept.push_back(words[i]);
    previous = std::move(lower);
  }
  return encode(join(kept));
}

std::string clean_transcript(std::string_view text, const TranscriptFormat& format) {
  // Comes before the phrase search, because an invisible character inside a phrase would prevent
  // the exact byte match.
  std::string step = encode(drop_unsafe_characters(decode(text)));
  erase_all(step, "Sous-titrage");
  erase_all(step, "Société Radio-Canada");

  // Line breaks and tabs become plain spaces here; format_chars recognises a sentence end only by
  // U+0020 after the mark.
  Chars chars = join(split_whitespace(decode(step)));
  if (!chars.empty()) {
    const Chars upper = uppercase_of(chars.front());
    if (!upper.empty()) chars.front() = upper.front();
  }

  // Runs before the repetition step, since removing a word can bring two equal ones together:
  // without "um", "the um the cat" becomes "the the cat", then "the cat".
  chars = remove_words_chars(std::move(chars), format.remove_words);
  std::string result = encode(chars);
  if (format.remove_repetitions) result = remove_repetitions(result);
  // Follows the removals because they can expose a new first word: "Um hello" without "um" leaves
  // "hello", which becomes "Hello" here.
  chars = format_chars(decode(result), format.newline_after_sentence);
  return encode(trim(collapse_spaces(chars)));
}

std::string clean_transcript(std::string_view text, Guarded<AppConfig>& app_config) {
  // Held until the cleaning returns, so the three settings belong to one state of the
  // configuration; other users of the lock wait meanwhile.
  auto config = app_config.lock();
  const TranscriptFormat format{config->format_remove_words, config->format_remove_repetitions,
                                config->format_newline_after_sentence};
  return clean_transcript(text, format);
}

}  // namespace tavrik
