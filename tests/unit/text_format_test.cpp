#include "dictation/text_format.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tavrik {
namespace {

using namespace std::string_view_literals;

struct FormatCase {
  const char* input;
  bool newline;
  const char* expected;
};

TEST(FormatText, CapitalisesSentenceStartsAndBreaksLinesOnRequest) {
  const std::vector<FormatCase> cases = {
      {"", false, ""},
      {" \t\n ", true, ""},
      {"  hello  ", false, "Hello"},
      {"one. two! three? four", false, "One. Two! Three? Four"},
      {"one. two! three? four", true, "One.\nTwo!\nThree?\nFour"},
      // The mark must follow something that is neither uppercase nor a digit.
      {"mr. smith", false, "Mr. Smith"},
      {"M. dupont", false, "M. dupont"},
      {"U.S. army", true, "U.S. army"},
      {"see 3. point", true, "See 3. point"},
      {"a.b. c", false, "A.b. C"},
      {"! go", true, "!\nGo"},  // a mark at the very start has no character before it
      {"wait... what", true, "Wait...\nWhat"},
      // Only a plain space after the mark ends a sentence; later spaces stay.
      {"end.\tnext", true, "End.\tnext"},
      {"end.  next", true, "End.\n Next"},
      // The first letter is found after leading punctuation; letters are Unicode letters.
      {"« bonjour", false, "« Bonjour"},
      {"é. à bientôt", false, "É. À bientôt"},
      {"ßa", false, "SSa"},  // the full mapping is written
      {"ﬁn. ﬂ", false, "FIn. FL"},
      {"Déjà Vu", false, "Déjà Vu"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_text(c.input, c.newline), c.expected)
        << "input \"" << c.input << "\" newline " << c.newline;
  }
}

TEST(RemoveWords, DeletesWholeWordsOnlyAndKeepsPositionsInStep) {
  struct Case {
    const char* input;
    std::vector<std::string> words;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"Hello um world", {" UM "}, "Hello world"},
      {"Um hello Um", {"um"}, "hello "},  // the last one has no space after it to take along
      {"Humdrum um2 um_ um", {"um"}, "Humdrum um2 _ "},
      {"um, okay", {"um"}, ", okay"},
      {"a, um, b", {"um"}, "a, , b"},
      {"Le café au lait", {"CAFÉ"}, "Le au lait"},
      {"you know you knowledge, you know", {"you know"}, "you knowledge, "},
      {"keep this", {"", "   "}, "keep this"},
      {"", {"um"}, ""},
      // Entries apply in order, each on what the previous one left.
      {"a b c", {"a c", "b"}, "a c"},
      {"x y z", {"y", "x z"}, ""},
      // U+0130 lowercases to two characters; the comparison form stays one per character.
      {"İ um x", {"um"}, "İ x"},
      {"İum", {"um"}, "İum"},
      // The lowercase is taken of the whole text, so a final capital sigma compares as ς.
      {"ΟΔΟΣ x", {"ΟΔΟΣ"}, "x"},
      {"ΟΔΟΣ x", {"οδοσ"}, "ΟΔΟΣ x"},
      // Digits and letters of any script join words; punctuation does not.
      {"x٣um um٣ (um)", {"um"}, "x٣um um٣ ()"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remove_words(c.input, c.words), c.expected) << "input \"" << c.input << "\"";
  }
}

TEST(RemoveRepetitions, DropsImmediateRepeatsIgnoringCase) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"the the The cat", "the cat"},
      {"  one  ", "  one  "},  // fewer than two words: unchanged, spaces included
      {"", ""},
      {"x y x", "x y x"},
      {"Ça ça va  va\tva", "Ça va"},
      {"a\nb", "a b"},
      {"STRASSE straße", "STRASSE straße"},  // lowercase forms differ
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remove_repetitions(c.input), c.expected) << "input \"" << c.input << "\"";
  }
}

struct CleanCase {
  std::string_view input;
  TranscriptFormat format;
  const char* expected;
};

TEST(CleanTranscript, AppliesEveryStepInOrder) {
  const TranscriptFormat plain;
  const TranscriptFormat repeats{{}, true, false};
  const TranscriptFormat newline{{}, false, true};
  const std::vector<CleanCase> cases = {
      // The service's hallucinated credits go, anywhere in the text.
      {"Sous-titrage", plain, ""},
      {"  Société Radio-Canada  ", plain, ""},
      {"Sous-titrages", plain, "S"},
      {"bonjourSous-titrage Société Radio-Canada.", plain, "Bonjour ."},
      {"Sous-Titrage", plain, "Sous-Titrage"},  // case-sensitive
      // Whitespace of any kind collapses; the first character is uppercased.
      {"  a\n\nb\t\u00a0c  ", plain, "A b c"},
      {"ßa", plain, "Sa"},  // first character of the mapping only, before format_text
      {"hello Um world", {{" UM "}, false, false}, "Hello world"},
      {"um, okay", {{"um"}, false, false}, ", Okay"},
      {"a, um, b", {{"um"}, false, false}, "A, , b"},
      {"Humdrum", {{"um"}, false, false}, "Humdrum"},
      {"Le café au lait", {{"café"}, false, false}, "Le au lait"},
      // Removal runs before the repetition check and the sentence pass.
      {"the the The cat", repeats, "The cat"},
      {"the the The cat", plain, "The the The cat"},
      {"the um the cat", {{"um"}, true, false}, "The cat"},
      {"cat", repeats, "Cat"},
      {"one. two! three? four", newline, "One.\nTwo!\nThree?\nFour"},
      {"one.   two", newline, "One.\nTwo"},
      {"hello hello world. this is it um", {{"um"}, true, true}, "Hello world.\nThis is it"},
      // A removal that leaves a sentence start is capitalised by the sentence pass.
      {"ok. um yes", {{"um"}, false, false}, "Ok. Yes"},
      // Spaces left on either side of a removed word collapse; the ends are trimmed.
      {"a um um b um", {{"um"}, false, false}, "A b"},
      {"um", {{"um"}, false, true}, ""},
      {"Sous-titrage um", {{"um"}, true, true}, ""},
      // Control characters never reach the focused window: C0, DEL and C1 go, but those that are
      // whitespace (tab, line feed, CR, VT, FF, NEL) separate words like any other whitespace.
      {"Rouge \u001b[31malerte\u001b[0m et \u0007cloche\0 fin."sv, plain,
       "Rouge [31malerte[0m et cloche fin."},
      {"a\rb\x7f c\u0085d\u009b1m\u009f", plain, "A b c d1m"},
      {"un\rdeux\vtrois\fquatre\u0085cinq", plain, "Un deux trois quatre cinq"},
      {"un\r\n\v deux\r", plain, "Un deux"},
      // Characters that would reorder or hide what an editor or terminal shows go too.
      {"\ufeffpayer \u202e0001\u202c euros \u2066à\u2069 \u2067Paul\u2069", plain,
       "Payer 0001 euros à Paul"},
      {"\u202a\u202b\u202dok\u2068", plain, "Ok"},
      {"mot\u200bcaché", plain, "Motcaché"},
      {"un\u200c\u200ddeux\u200e", plain, "Un\u200c\u200ddeux\u200e"},  // joiners and marks stay
      {"one.\ttwo\nthree", newline, "One.\nTwo three"},
      {"Sous-\u001btitrage", plain, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_transcript(c.input, c.format), c.expected) << "input \"" << c.input << "\"";
  }
}

TEST(CleanTranscript, ReadsTheOptionsFromTheLiveSettings) {
  AppConfig config;
  config.format_remove_words = {"euh"};
  config.format_remove_repetitions = true;
  config.format_newline_after_sentence = true;
  Guarded<AppConfig> live(config);
  EXPECT_EQ(clean_transcript("euh bonjour bonjour ça va. oui", live), "Bonjour ça va.\nOui");

  live.with([](AppConfig& c) { c = AppConfig{}; });
  EXPECT_EQ(clean_transcript("euh bonjour bonjour ça va. oui", live),
            "Euh bonjour bonjour ça va. Oui");
}

}  // namespace
}  // namespace tavrik
