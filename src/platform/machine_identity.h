#pragma once
// The machine identifiers the device fingerprint is made of. Each answers the empty text when its
// source gives nothing; values are passed on exactly as the system gives them. Calls are cheap
// file reads and processor queries, safe from any thread. The Linux implementation is
// platform/linux/machine_identity_linux.h.
#include <memory>
#include <string>

namespace tavrik::platform {

class MachineIdentity {
 public:
  virtual ~MachineIdentity() = default;

  // The system (firmware) UUID.
  virtual std::string system_uuid() = 0;
  // The first processor's id, in the form the Windows processor id takes: the 16 uppercase hex
  // digits of the processor's feature flags followed by its signature.
  virtual std::string processor_id() = 0;
  // The identifier the operating system gave this installation.
  virtual std::string machine_guid() = 0;
};

}  // namespace tavrik::platform
