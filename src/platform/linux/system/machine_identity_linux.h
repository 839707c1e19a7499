#pragma once
// The machine identifiers on Linux: the firmware UUID from /sys/class/dmi/id/product_uuid (often
// readable by root only: then empty), the processor id from CPUID leaf 1, and the machine id from
// /etc/machine-id or, when that gives nothing, the older /var/lib/dbus/machine-id.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine_identity.h"

namespace tavrik::platform {

class LinuxMachineIdentity final : public MachineIdentity {
 public:
  LinuxMachineIdentity();
  // Reads the files from other places (tests); the machine id is the first non-empty one.
  LinuxMachineIdentity(std::filesystem::path product_uuid_file,
                       std::vector<std::filesystem::path> machine_id_files);

  std::string system_uuid() override;
  std::string processor_id() override;
  std::string machine_guid() override;

 private:
  std::filesystem::path product_uuid_file_;
  std::vector<std::filesystem::path> machine_id_files_;
};

// The Windows processor id from CPUID leaf 1: EDX (feature flags) then EAX (signature), each as
// 8 uppercase hex digits.
std::string processor_id_from_cpuid(std::uint32_t eax, std::uint32_t edx);

// A one-line identifier file's value: its content without the final line break; empty when the
// file is missing, unreadable or implausibly large.
std::string read_identifier_file(const std::filesystem::path& path);

}  // namespace tavrik::platform
