// The machine identity of a platform without any of its sources: every part is empty.
#include "platform/machine_identity.h"

namespace tavrik::platform {

namespace {

class UnavailableMachineIdentity final : public MachineIdentity {
 public:
  std::string system_uuid() override { return {}; }
  std::string processor_id() override { return {}; }
  std::string machine_guid() override { return {}; }
};

}  // namespace

std::unique_ptr<MachineIdentity> unavailable_machine_identity() {
  return std::make_unique<UnavailableMachineIdentity>();
}

}  // namespace tavrik::platform
