#pragma once
// Verification of minisign signatures (Ed25519; "Ed" signs the data itself, "ED" its BLAKE2b-512
// digest), and the trusted comment that a signature carries: the comment is covered by the global
// signature, so the version written in it can be believed.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavrik {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The base64 key line ("RWQ…"), alone or as the second line of a .pub file.
Result<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Checks `signature_text` (the four lines of a .sig file) over `data` with `key`. Answers the
// trusted comment (without its "trusted comment: " prefix) once both the data signature and the
// global signature over signature and comment hold.
Result<std::string, std::string> verify_minisign(std::string_view data,
                                                 std::string_view signature_text,
                                                 const MinisignPublicKey& key);

// The value of the "version:" field of a trusted comment (fields separated by tabs or spaces).
std::optional<std::string> trusted_comment_version(std::string_view comment);

}  // namespace tavrik
