// The machine identifiers as this Linux machine gives them, and the fingerprint made of them.
#include "platform/linux/system/machine_identity_linux.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "account/hardware_id.h"
#include "support/temp_app_dir.h"

namespace tavrik::platform {
namespace {

// The signature is passed first but printed last: eax 0x000906EA with edx 0xBFEBFBFF gives
// "BFEBFBFF000906EA". Both halves are padded to eight digits, so edx 0x1 comes out as "00000001".
TEST(MachineIdentityLinuxTest, ProcessorIdIsFeatureFlagsThenSignatureInUppercaseHex) {
  struct Case {
    std::uint32_t eax, edx;
    std::string id;
  };
  const Case cases[] = {
      {0x000906EA, 0xBFEBFBFF, "BFEBFBFF000906EA"},
      {0x00A20F12, 0x178BFBFF, "178BFBFF00A20F12"},
      {0, 0, "0000000000000000"},
      {0xFFFFFFFF, 0x1, "00000001FFFFFFFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(processor_id_from_cpuid(c.eax, c.edx), c.id);
}

TEST(MachineIdentityLinuxTest, IdentifierFilesLoseOnlyTheirLineBreak) {
  tavrik::testing::TempAppDir dir;
  struct Case {
    const char* name;
    std::string content;
    std::string value;
  };
  // Exactly one trailing line break goes: " Abc \n\n" keeps its spaces and its first "\n". A file
  // of 5000 bytes gives an empty value, not a shortened one that could pass for an identifier.
  const Case cases[] = {
      {"line", "0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef"},
      {"no line break", "abc", "abc"},
      {"kept as written", " Abc \n\n", " Abc \n"},
      {"empty", "", ""},
      {"too large", std::string(5000, 'a'), ""},
  };
  for (const Case& c : cases) {
    dir.write(c.name, c.content);
    EXPECT_EQ(read_identifier_file(dir.file(c.name)), c.value) << c.name;
  }
  // A missing file and a folder read the same as an empty file, which lets a caller move on to its
  // next source without handling errors.
  EXPECT_EQ(read_identifier_file(dir.file("missing")), "");
  EXPECT_EQ(read_identifier_file(dir.path()), "") << "a folder";
}

TEST(MachineIdentityLinuxTest, ReadsThisMachine) {
  LinuxMachineIdentity identity;
  std::string expected_id;
  // The lookup is repeated here with plain streams. A file that cannot be opened leaves `content`
  // empty and the loop goes on; when neither path gives text, the identity must be empty too.
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream machine_id(path);
    std::string content{std::istreambuf_iterator<char>(machine_id), {}};
    if (!content.empty() && content.back() == '\n') content.pop_back();
    if (!content.empty()) {
      expected_id = content;
      break;
    }
  }
  EXPECT_EQ(identity.machine_guid(), expected_id);
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_TRUE(std::regex_match(identity.processor_id(), std::regex("[0-9A-F]{16}")))
      << identity.processor_id();
#endif
  // Unreadable for ordinary users on many machines: then empty, never an error.
  const std::string uuid = identity.system_uuid();
  EXPECT_EQ(uuid.find('\n'), std::string::npos);

  // The order is part of what is checked: system UUID, processor id, then machine id, with an
  // empty UUID passed along and not left out.
  EXPECT_EQ(tavrik::compute_hardware_id(identity),
            tavrik::fingerprint_of({uuid, identity.processor_id(), identity.machine_guid()}));
}

TEST(MachineIdentityLinuxTest, MachineIdIsTheFirstSourceThatGivesOne) {
  tavrik::testing::TempAppDir dir;
  dir.write("etc", "etc-id\n");
  dir.write("dbus", "dbus-id\n");
  dir.write("empty", "");
  struct Case {
    const char* name;
    std::vector<std::filesystem::path> files;
    std::string id;
  };
  const Case cases[] = {
      {"both present", {dir.file("etc"), dir.file("dbus")}, "etc-id"},
      {"first missing", {dir.file("missing"), dir.file("dbus")}, "dbus-id"},
      {"first empty", {dir.file("empty"), dir.file("dbus")}, "dbus-id"},
      {"none", {dir.file("missing"), dir.file("empty")}, ""},
  };
  for (const Case& c : cases) {
    // The UUID path points at a file that is never written, so the result does not depend on the
    // machine running the test.
    LinuxMachineIdentity identity(dir.file("missing-uuid"), c.files);
    EXPECT_EQ(identity.machine_guid(), c.id) << c.name;
    EXPECT_EQ(identity.system_uuid(), "") << c.name;
  }
}

}  // namespace
}  // namespace tavrik::platform
