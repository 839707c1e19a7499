/*
 * Supplies three identifiers of the machine, two from small system files and one from the
 * processor itself. The paths are fixed at construction and the files are read again at each call,
 * with nothing cached. A failure yields an empty string, not an error, so callers must treat empty
 * as "not known".
 */
#include "platform/linux/system/machine_identity_linux.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tavrik::platform {

namespace {

// Identifier files hold one short line; anything bigger is not what we are looking for.
constexpr std::size_t kMaxIdentifierBytes = 4096;

}  // namespace

LinuxMachineIdentity::LinuxMachineIdentity()
    : LinuxMachineIdentity("/sys/class/dmi/id/product_uuid",
                           {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {}

LinuxMachineIdentity::LinuxMachineIdentity(std::filesystem::path product_uuid_file,
                                           std::vector<std::filesystem::path> machine_id_files)
    : product_uuid_file_(std::move(product_uuid_file)),
      machine_id_files_(std::move(machine_id_files)) {}

std::string LinuxMachineIdentity::system_uuid() { return read_identifier_file(product_uuid_file_); }

std::string LinuxMachineIdentity::processor_id() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Zero means the processor does not offer leaf 1, and the registers then hold nothing to use.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return {};
  return processor_id_from_cpuid(eax, edx);
#else
  return {};
#endif
}

std::string LinuxMachineIdentity::machine_guid() {
  for (const std::filesystem::path& file : machine_id_files_) {
    // An empty or unreadable file does not end the search, so the order of the list is the order
    // of preference.
    if (std::string id = read_identifier_file(file); !id.empty()) return id;
  }
  return {};
}

std::string processor_id_from_cpuid(std::uint32_t eax, std::uint32_t edx) {
  // EDX comes first although EAX is the first parameter: eax 0x000906EA and edx 0xBFEBFBFF give
  // "BFEBFBFF000906EA". The zero padding keeps the length at 16.
  return fmt::format("{:08X}{:08X}", edx, eax);
}

std::string read_identifier_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string content;
  // One byte over the limit, so that a file of exactly 4096 bytes can be told from a longer one.
  content.resize(kMaxIdentifierBytes + 1);
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here; bad()
  // reports only real read errors.
  if (in.bad()) return {};
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > kMaxIdentifierBytes) return {};
  // The line break ends the file's one line; it is not part of the value.
  if (!content.empty() && content.back() == '\n') content.pop_back();
  return content;
}

}  // namespace tavrik::platform
