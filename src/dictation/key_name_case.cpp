/*
 * Walks the UTF-8 bytes once, shifting ASCII letters by arithmetic and matching a small table of
 * multi-byte characters by prefix, which needs no locale.
 */
#include "dictation/key_name_case.h"

namespace tavrik {

std::string upper_case_for_names(std::string_view text) {
  struct Special {
    std::string_view utf8;
    std::string_view upper;
  };
  static constexpr Special kSpecials[] = {
      {"\u0131", "I"},   {"\u017F", "S"},   {"\uFB00", "FF"}, {"\uFB01", "FI"}, {"\uFB02", "FL"},
      {"\uFB03", "FFI"}, {"\uFB04", "FFL"}, {"\uFB05", "ST"}, {"\uFB06", "ST"},
  };
  std::string upper;
  // No replacement is longer than its UTF-8 form (U+FB03 takes three bytes and gives "FFI"), so
  // this reservation is enough.
  upper.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c >= 'a' && c <= 'z') {
      upper += static_cast<char>(c - 'a' + 'A');
      ++i;
      continue;
    }
    bool replaced = false;
    for (const Special& special : kSpecials) {
      if (text.substr(i).starts_with(special.utf8)) {
        upper += special.upper;
        i += special.utf8.size();
        replaced = true;
        break;
      }
    }
    // Bytes of other multi-byte characters pass through one at a time; none of them lies in a..z.
    if (!replaced) upper += text[i++];
  }
  return upper;
}

}  // namespace tavrik
