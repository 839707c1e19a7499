#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-pre-release][+build]), parsed strictly.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavrik {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers after "-", empty when absent
  std::string build;  // dot-separated identifiers after "+", empty when absent

  bool operator==(const SemanticVersion&) const = default;
  std::string to_string() const;
};

// Fails with a message naming the text when it is not a semantic version.
Result<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Precedence: numbers first, then a pre-release ranks below its release, pre-release identifiers
// compared one by one (numeric ones as numbers and below alphanumeric ones); build metadata is
// ignored. Negative, zero or positive like a three-way comparison.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace tavrik
