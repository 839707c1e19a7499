/*
 * Checks how a device fingerprint is derived: three identity strings are joined behind a fixed
 * prefix, hashed with SHA-256 and written as hex. The tests climb that path one step at a time,
 * from the joined input through the digest to the full computation over a fake identity. The last
 * one covers the holder that computes the value on first use and shares it between threads.
 */
#include "account/hardware_id.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "support/fake_machine_identity.h"

namespace tavrik {
namespace {

using testing::FakeMachineIdentity;

TEST(HardwareIdTest, SaltIsSixteenWordCharacters) {
  EXPECT_TRUE(std::regex_match(std::string(kFingerprintSalt), std::regex("[A-Za-z0-9_]{16}")));
}

// Three bars are written even for empty parts, so a lone value still shows which part it came
// from: "u" alone gives "|u||" and "p" alone gives "||p|".
TEST(HardwareIdTest, HashInputJoinsPartsWithBarsAndKeepsEmptyOnes) {
  struct Case {
    FingerprintParts parts;
    std::string input;
  };
  const Case cases[] = {
      {{"", "", ""}, "tavrik_device_v1|||"},
      {{"u", "p", "g"}, "tavrik_device_v1|u|p|g"},
      {{"", "", "g"}, "tavrik_device_v1|||g"},
      {{"u", "", ""}, "tavrik_device_v1|u||"},
      {{"", "p", ""}, "tavrik_device_v1||p|"},
      // Used exactly as given: no trimming, no case change, placeholders kept.
      {{" FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF ", "BFEBFBFF000906EA", "A|b\n"},
       "tavrik_device_v1| FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF |BFEBFBFF000906EA|A|b\n"},
      {{"00000000-0000-0000-0000-000000000000", "x", "é"},
       "tavrik_device_v1|00000000-0000-0000-0000-000000000000|x|é"},
  };
  for (const Case& c : cases) EXPECT_EQ(fingerprint_input(c.parts), c.input);
}

// These digests pin the whole derivation: a change to the prefix, the separator or the order of
// the parts gives another fingerprint for the same machine.
TEST(HardwareIdTest, FingerprintIsSha256InLowercaseHex) {
  struct Case {
    FingerprintParts parts;
    std::string digest;  // computed independently (Python hashlib)
  };
  const Case cases[] = {
      {{"", "", ""}, "ae991d849bdf3f80f6b97ecbfa05c5db6cfe6efba4383a0fd471da760565a250"},
      {{"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "BFEBFBFF000906EA",
        "0123456789abcdef0123456789abcdef"},
       "6e4fe32ab3a477b1c9af7011af506a63bda482b6421395449c3c2db7b0c7603c"},
  };
  for (const Case& c : cases) EXPECT_EQ(fingerprint_of(c.parts), c.digest);
}

TEST(HardwareIdTest, ComputeReadsEachPartOfTheIdentity) {
  FakeMachineIdentity identity("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "BFEBFBFF000906EA",
                               "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(compute_hardware_id(identity),
            "6e4fe32ab3a477b1c9af7011af506a63bda482b6421395449c3c2db7b0c7603c");
  // Moving a value to another part changes the fingerprint.
  FakeMachineIdentity swapped("BFEBFBFF000906EA", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
                              "0123456789abcdef0123456789abcdef");
  EXPECT_NE(compute_hardware_id(swapped), compute_hardware_id(identity));
}

TEST(HardwareIdTest, ValueIsComputedOnceAndSharedByConcurrentCallers) {
  FakeMachineIdentity identity("uuid", "proc", "guid");
  HardwareId hardware_id(identity);

  // Sized before the threads start, so each one writes its own element and the vector does not
  // reallocate under them.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, &hardware_id, i] { seen[i] = hardware_id.value(); });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()),
            std::set<std::string>{fingerprint_of({"uuid", "proc", "guid"})});
  // Three reads is one per part; eight callers computing separately would make 24.
  EXPECT_EQ(identity.reads, 3) << "each part read once, by the first caller only";
  EXPECT_EQ(hardware_id.value(), seen[0]);
  EXPECT_EQ(identity.reads, 3);
}

}  // namespace
}  // namespace tavrik
