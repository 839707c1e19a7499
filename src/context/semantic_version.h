#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-pre-release][+build]), parsed strictly.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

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
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

}  // namespace tavrik
