/*
 * Parses, prints and orders semantic versions. Parsing cuts the build metadata and then the
 * pre-release off the text, checks their identifiers, and reads what is left as exactly three
 * numbers. compare_precedence relies on those checks: it compares numeric identifiers as digit
 * strings, which is right only without leading zeros and has no size limit.
 */
#include "context/semantic_version.h"

#include <charconv>
#include <vector>

#include "base/result.h"

namespace tavrik {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Also true for empty text, so parse_number and valid_identifiers rule that out themselves.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A numeric part: digits only, no leading zero unless it is "0", fits in 64 bits.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text.front() == '0')) return false;
  // from_chars reports a value above 18446744073709551615 as an error, so an oversized number is
  // refused and does not wrap.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; in a pre-release a numeric identifier must
// not have a leading zero.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  std::size_t at = 0;
  while (true) {
    std::size_t dot = text.find('.', at);
    // Without a further dot the count is npos, which takes the rest of the text. A leading,
    // trailing or doubled dot, as in "a..b", yields an empty part and fails.
    std::string_view part = text.substr(at, dot == std::string_view::npos ? dot : dot - at);
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
    }
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    at = dot + 1;
  }
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) text += "-" + pre;
  if (!build.empty()) text += "+" + build;
  return text;
}

Result<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  auto invalid = [&] {
    return std::unexpected("invalid semantic version \"" + std::string(text) + "\"");
  };
  SemanticVersion version;
  std::string_view rest = text;

  // The build is cut off first because it may contain '-': in "1.0.0+a-b" the dash belongs to the
  // build, not to a pre-release. A second '+' ends up inside the build and is refused there as an
  // invalid character.
  std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return invalid();
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates; "1.0.0-a-b" has the pre-release "a-b".
  std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    version.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre, true)) return invalid();
    rest = rest.substr(0, dash);
  }

  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return invalid();
    if (!parse_number(rest.substr(0, dot), *parts[i])) return invalid();
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return version;
}

int compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  auto three_way = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // true ranks above false, so the side without a pre-release wins: 1.0.0 is above 1.0.0-rc. Two
  // releases give 0.
  if (a.pre.empty() || b.pre.empty()) return three_way(a.pre.empty(), b.pre.empty());
  auto split = [](std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (true) {
      std::size_t dot = text.find('.', at);
      parts.push_back(text.substr(at, dot == std::string_view::npos ? dot : dot - at));
      if (dot == std::string_view::npos) return parts;
      at = dot + 1;
    }
  };
  const auto left = split(a.pre);
  const auto right = split(b.pre);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const bool ln = all_digits(left[i]);
    const bool rn = all_digits(right[i]);
    // The shorter digit string is the smaller number: "2" is below "11" by length, though as text
    // it would come after it.
    if (ln && rn) {
      // Equal-length digit strings without leading zeros compare as text.
      if (int c = three_way(left[i].size(), right[i].size())) return c;
      if (int c = three_way(left[i], right[i])) return c;
    } else if (ln != rn) {
      return ln ? -1 : 1;
    } else if (int c = three_way(left[i], right[i])) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list ranks higher: "alpha" is below
  // "alpha.1".
  return three_way(left.size(), right.size());
}

}  // namespace tavrik
