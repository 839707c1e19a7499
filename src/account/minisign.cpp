/*
 * Parses minisign keys and signature files and checks them with libsodium. A signature is accepted
 * in two stages: the first signature must match the data, then the global one must match that
 * signature joined with the trusted comment. The comment is returned only after both hold, so
 * trusted_comment_version should be given that result and not text read straight from a file. The
 * line helpers return views into their input, which must outlive them.
 */
#include "account/minisign.h"

#include <sodium.h>

#include <vector>

#include "base/result.h"

namespace tavrik {

namespace {

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  std::vector<unsigned char> bytes(text.size() * 3 / 4 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// A final newline adds no empty line, but blank lines in the middle are kept, so the line
// positions used below stay true to the file.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

}  // namespace

Result<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  std::string_view line = trim(text);
  const auto lines = lines_of(text);
  if (lines.size() >= 2 && lines[0].starts_with("untrusted comment:")) line = trim(lines[1]);
  auto bytes = base64_decode(line);
  // 42 bytes are 2 of algorithm tag, 8 of key id and 32 of key. The size test comes first and
  // makes the indexing and the copies below valid.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected("invalid public key");
  }
  MinisignPublicKey key;
  std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
  return key;
}

Result<std::string, std::string> verify_minisign(std::string_view data,
                                                 std::string_view signature_text,
                                                 const MinisignPublicKey& key) {
  if (sodium_init() < 0) return std::unexpected("signature check unavailable");
  const auto lines = lines_of(signature_text);
  // The text of the first line is covered by neither signature, so only its prefix is looked at.
  // Lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected("malformed signature");
  }
  auto signature = base64_decode(trim(lines[1]));
  // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte Ed25519 signature, which
  // therefore starts at offset 10.
  if (!signature || signature->size() != 74) return std::unexpected("malformed signature");
  const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
  if (!prehashed && !((*signature)[0] == 'E' && (*signature)[1] == 'd')) {
    return std::unexpected("unsupported signature algorithm");
  }
  // The id only gives a clearer error for the wrong key; the proof is the signature check below.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) {
    return std::unexpected("signature made with another key");
  }
  const unsigned char* sig = signature->data() + 10;

  int verified = 0;
  if (prehashed) {
    // The signature covers the full 64-byte digest, so the buffer has the maximum size and not
    // libsodium's default of 32.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    verified = crypto_sign_verify_detached(sig, digest.data(), digest.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(data.data()),
                                           data.size(), key.key.data());
  }
  if (verified != 0) return std::unexpected("signature verification failed");

  // Not trimmed, unlike the base64 lines: the global signature covers the exact bytes, so a
  // dropped trailing space would make it fail.
  const std::string comment(lines[2].substr(kTrustedPrefix.size()));
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES) return std::unexpected("malformed signature");
  // Including the first signature ties the comment to this data; a comment taken from another
  // signature file does not verify.
  std::string signed_part(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
  signed_part += comment;
  if (crypto_sign_verify_detached(global->data(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0) {
    return std::unexpected("trusted comment verification failed");
  }
  return comment;
}

std::optional<std::string> trusted_comment_version(std::string_view comment) {
  std::size_t at = 0;
  while (at < comment.size()) {
    std::size_t end = comment.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view field = comment.substr(at, end - at);
    // Only a field that begins with the prefix counts, and the first one wins: "a:1 version:2.0"
    // gives "2.0". A bare "version:" gives an empty string, not nullopt.
    if (field.starts_with("version:")) return std::string(field.substr(8));
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace tavrik
