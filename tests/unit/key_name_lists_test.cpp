// The settings page offers as hotkeys only keys the native parser takes, and every key it takes:
// besides letters, digits, F1-F24 and Numpad0-9, each side names its keys in a list of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dictation/hotkey_text.h"

namespace tavrik {
namespace {

// TAVRIK_SOURCE_DIR has to be a string literal, because the two halves are joined at compile time;
// the list is read from the source tree when the test runs.
constexpr const char* kPageList = TAVRIK_SOURCE_DIR "/ui/src/views/settings/named_key_codes.json";

// Takes a copy, so the caller's list keeps its order; set_difference and adjacent_find below both
// need sorted input.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::ranges::sort(names);
  return names;
}

TEST(KeyNameLists, ThePageAndTheNativeParserNameTheSameKeys) {
  std::ifstream in(kPageList);
  ASSERT_TRUE(in) << kPageList;
  // With exceptions turned off, malformed JSON comes back as a discarded value, which is not an
  // array, so the next assertion reports it.
  const auto page = nlohmann::json::parse(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), nullptr,
      false);
  ASSERT_TRUE(page.is_array()) << kPageList << " is not a list";
  std::vector<std::string> page_names;
  for (const auto& name : page) {
    ASSERT_TRUE(name.is_string()) << name.dump();
    page_names.push_back(name.get<std::string>());
  }
  std::vector<std::string> native_names;
  for (std::string_view name : named_key_codes()) {
    native_names.emplace_back(name);
    EXPECT_EQ(parse_key_code(name), std::string(name)) << "the parser refuses its own name";
  }

  std::vector<std::string> page_only;
  std::vector<std::string> native_only;
  // One difference per direction: a page of {A, B} against a parser of {B, C} leaves A here and C
  // in the second call.
  std::ranges::set_difference(sorted(page_names), sorted(native_names),
                              std::back_inserter(page_only));
  std::ranges::set_difference(sorted(native_names), sorted(page_names),
                              std::back_inserter(native_only));
  EXPECT_EQ(page_only, std::vector<std::string>{}) << "offered by the page, refused by the parser";
  EXPECT_EQ(native_only, std::vector<std::string>{}) << "taken by the parser, never offered";
  // The differences match names one for one, so a name doubled in both lists would cancel out
  // there and has to be looked for separately.
  for (auto* names : {&page_names, &native_names}) {
    std::vector<std::string> each = sorted(*names);
    EXPECT_EQ(std::ranges::adjacent_find(each), each.end()) << "a name listed twice";
  }
}

}  // namespace
}  // namespace tavrik
