#include "account/hardware_id.h"

#include <sodium.h>

#include <array>
#include <mutex>
#include <utility>

namespace tavrik {

std::string fingerprint_input(const FingerprintParts& parts) {
  std::string input(kFingerprintSalt);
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

namespace {

std::mutex& installed_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<platform::MachineIdentity>& installed_identity() {
  static std::shared_ptr<platform::MachineIdentity> identity;
  return identity;
}

}  // namespace

void install_machine_identity(std::shared_ptr<platform::MachineIdentity> identity) {
  std::lock_guard<std::mutex> lock(installed_mutex());
  installed_identity() = std::move(identity);
}

std::string hardware_id() {
  // A function-local static is the once-only cell: concurrent first callers wait for the one
  // computation, later ones only copy.
  static const std::string value = [] {
    std::shared_ptr<platform::MachineIdentity> identity;
    {
      std::lock_guard<std::mutex> lock(installed_mutex());
      identity = installed_identity();
    }
    if (!identity) identity = platform::unknown_machine_identity();
    return compute_hardware_id(*identity);
  }();
  return value;
}

}  // namespace tavrik
