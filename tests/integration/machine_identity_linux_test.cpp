// The machine identifiers as this Linux machine gives them, and the fingerprint made of them.
#include "platform/linux/machine_identity_linux.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "account/hardware_id.h"
#include "support/temp_app_dir.h"

namespace tavrik::platform {
namespace {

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
  EXPECT_EQ(read_identifier_file(dir.file("missing")), "");
  EXPECT_EQ(read_identifier_file(dir.path()), "") << "a folder";
}

TEST(MachineIdentityLinuxTest, ReadsThisMachine) {
  LinuxMachineIdentity identity;
  std::ifstream machine_id("/etc/machine-id");
  if (machine_id) {
    std::string content{std::istreambuf_iterator<char>(machine_id), {}};
    if (!content.empty() && content.back() == '\n') content.pop_back();
    EXPECT_EQ(identity.machine_guid(), content);
  } else {
    EXPECT_EQ(identity.machine_guid(), "");
  }
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_TRUE(std::regex_match(identity.processor_id(), std::regex("[0-9A-F]{16}")))
      << identity.processor_id();
#endif
  // Unreadable for ordinary users on many machines: then empty, never an error.
  const std::string uuid = identity.system_uuid();
  EXPECT_EQ(uuid.find('\n'), std::string::npos);

  EXPECT_EQ(tavrik::compute_hardware_id(identity),
            tavrik::fingerprint_of({uuid, identity.processor_id(), identity.machine_guid()}));
}

TEST(MachineIdentityLinuxTest, MissingSourcesGiveEmptyParts) {
  LinuxMachineIdentity identity("/nonexistent/product_uuid", "/nonexistent/machine-id");
  EXPECT_EQ(identity.system_uuid(), "");
  EXPECT_EQ(identity.machine_guid(), "");
}

}  // namespace
}  // namespace tavrik::platform
