#pragma once
// Machine identifiers chosen by the test, with a count of how often each was asked for.
#include <atomic>
#include <string>
#include <utility>

#include "platform/machine_identity.h"

namespace tavrik::testing {

class FakeMachineIdentity final : public platform::MachineIdentity {
 public:
  FakeMachineIdentity(std::string uuid, std::string processor_id, std::string machine_guid)
      : uuid_(std::move(uuid)),
        processor_id_(std::move(processor_id)),
        machine_guid_(std::move(machine_guid)) {}

  std::string system_uuid() override {
    ++reads;
    return uuid_;
  }
  std::string processor_id() override {
    ++reads;
    return processor_id_;
  }
  std::string machine_guid() override {
    ++reads;
    return machine_guid_;
  }

  std::atomic<int> reads{0};

 private:
  std::string uuid_, processor_id_, machine_guid_;
};

}  // namespace tavrik::testing
