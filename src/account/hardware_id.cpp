/*
 * Gathers three machine identifiers, joins them behind a fixed salt and hashes the result into a
 * hex string, which HardwareId computes on first use and then keeps.
 */
#include "account/hardware_id.h"

#include <sodium.h>

#include <array>

namespace tavrik {

std::string fingerprint_input(const FingerprintParts& parts) {
  std::string input(kFingerprintSalt);
  // Part order and separators are part of the hashed format; the "|" keeps "ab", "c" distinct from
  // "a", "bc".
  for (const std::string* part : {&parts.uuid, &parts.processor_id, &parts.machine_guid}) {
    input += '|';
    input += *part;
  }
  return input;
}

std::string fingerprint_of(const FingerprintParts& parts) {
  std::string input = fingerprint_input(parts);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(input.data()),
                     input.size());
  // The extra byte holds the NUL that sodium_bin2hex writes; the returned string leaves it out.
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data(), crypto_hash_sha256_BYTES * 2);
}

std::string compute_hardware_id(platform::MachineIdentity& identity) {
  FingerprintParts parts;
  parts.uuid = identity.system_uuid();
  parts.processor_id = identity.processor_id();
  parts.machine_guid = identity.machine_guid();
  return fingerprint_of(parts);
}

std::string HardwareId::value() {
  // call_once also orders the write of value_ before every later read, so the return needs no
  // lock.
  std::call_once(once_, [this] { value_ = compute_hardware_id(identity_); });
  return value_;
}

}  // namespace tavrik
