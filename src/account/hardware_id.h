#pragma once
// The device fingerprint: identifies an installation without an account. A salted SHA-256 over
// the machine's system UUID, processor id and installation id, computed once on first use and
// never written anywhere.
#include <mutex>
#include <string>
#include <string_view>

#include "platform/machine_identity.h"

namespace tavrik {

// Starts the hash input. A constant of the fingerprint's format, the same in every install:
// changing it changes every device id the service knows. It is not a secret.
inline constexpr std::string_view kFingerprintSalt = "tavrik_device_v1";

struct FingerprintParts {
  std::string uuid;
  std::string processor_id;
  std::string machine_guid;
};

// salt|uuid|processor_id|machine_guid; empty parts keep their separators.
std::string fingerprint_input(const FingerprintParts& parts);

// 64 lowercase hex characters: SHA-256 of fingerprint_input(parts).
std::string fingerprint_of(const FingerprintParts& parts);

// Reads the three parts from `identity` and hashes them. Never fails.
std::string compute_hardware_id(platform::MachineIdentity& identity);

// The fingerprint of the running application (Components::hardware_id), made of `identity`'s parts.
// The first caller computes it on its own thread; concurrent callers wait for that and all get
// the same value, which never changes afterwards. Never fails.
class HardwareId {
 public:
  // `identity` outlives the object.
  explicit HardwareId(platform::MachineIdentity& identity) : identity_(identity) {}

  std::string value();

 private:
  platform::MachineIdentity& identity_;
  std::once_flag once_;
  std::string value_;
};

}  // namespace tavrik
