// Updates: version precedence, the manifest, minisign verification, package installation and the
// three operations with their events, against the emulator's update endpoint and packages signed
// here with a throwaway key.
#include "account/updater.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "account/update_package.h"
#include "base/json.h"
#include "base/result.h"
#include "context/semantic_version.h"
#include "support/account_emulator.h"
#include "support/captured_output.h"
#include "support/temp_app_dir.h"
#include "support/update_signing.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;
using testing::PackageEntry;
using testing::SigningKey;

// Compares only neighbours, 12 pairs from 13 entries, so a new version must go in at its exact
// rank. The pairs that plain text comparison would get wrong are the important ones: beta.2 before
// beta.11, 1.2.0 before 1.10.0, and a pre-release such as 1.0.0-rc.1 before 1.0.0 itself.
TEST(SemanticVersionOrder, FollowsPrecedence) {
  const char* ascending[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",      "1.0.1",        "1.2.0",         "1.10.0",
                             "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = *parse_semantic_version(ascending[i]);
    auto b = *parse_semantic_version(ascending[i + 1]);
    // Both directions are checked, because a comparison that returned a negative number whatever
    // its arguments would pass the first check alone.
    EXPECT_LT(compare_precedence(a, b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_precedence(b, a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata after the plus sign takes no part in precedence, so two builds of one version
  // rank as equal and neither counts as newer.
  EXPECT_EQ(
      compare_precedence(*parse_semantic_version("1.0.0+a"), *parse_semantic_version("1.0.0+b")),
      0);
}

// A manifest is accepted only when it has a full version, an allowed download address and a
// signature given as text. One good body is followed by bodies that each break a single rule, so a
// wrongly accepted one points at the check that failed.
TEST(UpdateManifest, NeedsAVersionAnAddressAndASignature) {
  auto ok = parse_update_manifest(
      R"({"version":"1.0.1","url":"https://dl.example/t.tar.gz","signature":"s","notes":"n"})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->version, "1.0.1");
  // In order: no version, a version of two parts, plain http to an outside host, a loopback
  // address that is only the user name before the @ while the real host follows it, a file
  // address, a signature that is a number, and an array in place of the object.
  const char* bad[] = {
      R"({"url":"https://x/p","signature":"s"})",
      R"({"version":"1.0","url":"https://x/p","signature":"s"})",
      R"({"version":"1.0.1","url":"http://dl.example/p","signature":"s"})",
      R"({"version":"1.0.1","url":"http://127.0.0.1@evil.example/p","signature":"s"})",
      R"({"version":"1.0.1","url":"file:///tmp/p","signature":"s"})",
      R"({"version":"1.0.1","url":"https://x/p","signature":1})",
      R"([])",
  };
  for (const char* body : bad) EXPECT_FALSE(parse_update_manifest(body)) << body;
  // Plain http is allowed for the local machine only, with or without a port and in the bracketed
  // IPv6 form too. The operations tests further down depend on an address of the local test server
  // being accepted.
  EXPECT_TRUE(is_allowed_download_url("http://127.0.0.1:8080/p"));
  EXPECT_TRUE(is_allowed_download_url("http://localhost/p"));
  EXPECT_TRUE(is_allowed_download_url("http://[::1]:80/p"));
  // Only the version is passed in. The function fills the target and architecture placeholders
  // itself, so the expected text holds for a Linux build on x86_64.
  EXPECT_EQ(update_manifest_url("https://api/api/updates/{{target}}/{{arch}}/{{current_version}}",
                                "1.0.0"),
            "https://api/api/updates/linux/x86_64/1.0.0");
}

// Verification returns the trusted comment on success, not just a yes. The installer needs that
// text, since the signed version inside it is what gets compared with the announced one.
TEST(Minisign, AcceptsOnlyTheSignedDataAndComment) {
  const SigningKey key = SigningKey::generate();
  auto public_key = parse_minisign_public_key(key.public_key_base64());
  ASSERT_TRUE(public_key) << public_key.error();
  const std::string data = "package bytes";
  // Signatures over a hash of the data and signatures over the data itself must both verify. In
  // either form, changing one letter of the data has to make verification fail.
  for (bool prehashed : {true, false}) {
    const std::string sig = key.sign(data, "version:1.0.1", prehashed);
    EXPECT_EQ(verify_minisign(data, sig, *public_key), "version:1.0.1");
    EXPECT_FALSE(verify_minisign("package byteS", sig, *public_key));
  }
  const std::string sig = key.sign(data, "version:1.0.1");
  std::string other_comment = sig;
  // The number 13 is the length of "version:1.0.1", and the replacement is equally long, so only
  // the comment text changes. The signature over the data still matches here, which is why the
  // error names the trusted comment and not the data.
  other_comment.replace(other_comment.find("version:1.0.1"), 13, "version:9.9.9");
  EXPECT_EQ(verify_minisign(data, other_comment, *public_key).error(),
            "trusted comment verification failed");
  const SigningKey stranger = SigningKey::generate();
  // The signature is well formed and covers the same data, but it comes from a second generated
  // key, so it must fail against the first public key.
  EXPECT_FALSE(verify_minisign(data, stranger.sign(data, "version:1.0.1"), *public_key));
  EXPECT_FALSE(verify_minisign(data, "not a signature", *public_key));
  // The .pub file form is accepted too.
  EXPECT_TRUE(parse_minisign_public_key("untrusted comment: minisign public key\n" +
                                        key.public_key_base64() + "\n"));
  EXPECT_FALSE(parse_minisign_public_key("RWQ="));

  // The version is one tab-separated field among others and may stand last. Without such a field
  // the result is empty, which the installer reports as "(none)".
  EXPECT_EQ(trusted_comment_version("timestamp:1\tfile:x\tversion:1.2.3"), "1.2.3");
  EXPECT_FALSE(trusted_comment_version("timestamp:1 file:x"));
}

class PackageFolder : public ::testing::Test {
 protected:
  // create_directory returns false without throwing when the folder is already there, so calling
  // this twice in one test gives the same folder with whatever it then holds.
  fs::path staging() {
    const fs::path path = dir.path() / ".staging";
    fs::create_directory(path);
    return path;
  }
  testing::TempAppDir dir;
};

// The returned names are the top-level entries in archive order, with a leading "./" removed. The
// file inside models is unpacked but not listed, because swap_into moves a listed folder as a
// whole.
TEST_F(PackageFolder, ExtractsFilesFoldersAndInnerLinks) {
  const std::string package = testing::make_package({
      {"./tavrik", "#!/bin/sh\n", 0755},
      {"models", "", 0755, PackageEntry::Kind::Directory},
      {"models/silero_vad.onnx", "model"},
      {"libx.so.1", "", 0777, PackageEntry::Kind::Symlink, "models/silero_vad.onnx"},
  });
  const fs::path folder = staging();
  auto names = extract_package(package, folder);
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, (std::vector<std::string>{"tavrik", "models", "libx.so.1"}));
  EXPECT_EQ(dir.read(".staging/models/silero_vad.onnx"), "model");
  // Compares the full permission value, not only the execute bit, so the mode stored in the
  // package has to arrive on disk unchanged.
  EXPECT_TRUE(fs::status(folder / "tavrik").permissions() == fs::perms(0755));
  EXPECT_EQ(fs::read_symlink(folder / "libx.so.1"), "models/silero_vad.onnx");
}

TEST_F(PackageFolder, RefusesEntriesThatLeaveThePackage) {
  // Where the chains below would put their file, beside or above the application folder.
  const std::string escaped = "escaped-" + dir.path().filename().string();
  // Where the chains lead: x/d points to "..", which is the staging folder itself. From there
  // "d/.." is the application folder and "d/../.." is the folder above it. The third chain writes
  // no file through its links, so the link itself has to be refused. The hard link and the link to
  // "." are refused as well, although neither target lies outside.
  const std::vector<PackageEntry> bad[] = {
      {{"/etc/evil", "x"}},
      {{"../evil", "x"}},
      {{"a/../../evil", "x"}},
      {{"link", "", 0777, PackageEntry::Kind::Symlink, "/etc/passwd"}},
      {{"link", "", 0777, PackageEntry::Kind::Symlink, "../outside"}},
      {{"a", "", 0755, PackageEntry::Kind::Directory},
       {"a/link", "", 0777, PackageEntry::Kind::Symlink, "../../x"}},
      {{"f", "x"}, {"hard", "", 0644, PackageEntry::Kind::Hardlink, "f"}},
      {{"dir", "", 0777, PackageEntry::Kind::Symlink, "."}, {"dir/f", "x"}},
      // Chains: each target alone stays inside; followed one after the other they lead to the
      // application folder (d/..) or above it (d/../..).
      {{"x", "", 0755, PackageEntry::Kind::Directory},
       {"x/d", "", 0777, PackageEntry::Kind::Symlink, ".."},
       {"x/f", "", 0777, PackageEntry::Kind::Symlink, "d/../.."},
       {"x/f/" + escaped + "/file", "x"}},
      {{"x", "", 0755, PackageEntry::Kind::Directory},
       {"x/d", "", 0777, PackageEntry::Kind::Symlink, ".."},
       {"x/f", "", 0777, PackageEntry::Kind::Symlink, "d/.."},
       {"x/f/" + escaped + "/file", "x"}},
      {{"x", "", 0755, PackageEntry::Kind::Directory},
       {"x/d", "", 0777, PackageEntry::Kind::Symlink, ".."},
       {"x/f", "", 0777, PackageEntry::Kind::Symlink, "d/.."}},
      // A link planted after the folder it replaces was used.
      {{"a", "", 0755, PackageEntry::Kind::Directory},
       {"b", "", 0777, PackageEntry::Kind::Symlink, "a"},
       {"b/f", "x"}},
  };
  for (const auto& entries : bad) {
    // The index comes from the distance between the entry's address and the start of the array, so
    // the loop variable must stay a reference. A copy would have an unrelated address. A folder
    // per case keeps leftovers of one refusal from affecting the next.
    const fs::path folder = dir.path() / ("staging-" + std::to_string(&entries - bad));
    fs::create_directory(folder);
    auto names = extract_package(testing::make_package(entries), folder);
    EXPECT_FALSE(names) << entries.back().path;
  }
  // Refusing is not enough, since a file could have been written before the error. From staging-1,
  // "../evil" would land in the application folder. The chains would put their file there or one
  // level higher, which the next two checks cover.
  EXPECT_FALSE(dir.exists("evil"));
  EXPECT_FALSE(dir.exists(escaped));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / escaped));
}

TEST_F(PackageFolder, BrokenArchivesAreErrorsNeverExceptions) {
  // The gzip bytes are given with an explicit length of 15 because they contain zero bytes, and a
  // plain C string would end at the first one. The last case is a valid package cut down to its
  // first 40 bytes.
  const std::string broken[] = {
      "not an archive",
      // A gzip stream that ends inside its trailer: libarchive gives no message for it.
      std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00", 15),
      testing::make_package({{"tavrik", std::string(4096, 'x')}}).substr(0, 40),
  };
  for (const std::string& bytes : broken) {
    const fs::path folder = dir.path() / ("staging-" + std::to_string(&bytes - broken));
    fs::create_directory(folder);
    // Declared outside the macro because the assignment happens inside EXPECT_NO_THROW, while the
    // result is examined after it.
    Result<std::vector<std::string>, std::string> names;
    EXPECT_NO_THROW(names = extract_package(bytes, folder)) << bytes.size();
    ASSERT_FALSE(names) << bytes.size();
    // An error text is required even when the archive library supplies none, since callers show
    // this text to the user.
    EXPECT_FALSE(names.error().empty());
  }
}

// A tar header (ustar) that announces `size` bytes of file data, without the data.
std::string tar_header(std::string_view name, std::uint64_t size) {
  // The header starts as 512 zero bytes, so a field shorter than its slot is already ended by a
  // zero. The helper below overwrites in place with text of equal length, and the block keeps its
  // size as long as a field fits.
  std::string header(512, '\0');
  auto put = [&](std::size_t at, std::string_view text) { header.replace(at, text.size(), text); };
  put(0, name);
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  // The size field takes 11 octal digits. The 3 GiB used below is 3 times 8 to the power of 10,
  // written 30000000000, which fills the field exactly.
  put(124, fmt::format("{:011o}", size));
  put(136, "00000000000");
  // The checksum is computed as if its own eight bytes were spaces, so they have to be blank
  // before the sum is taken.
  put(148, "        ");
  put(156, "0");
  // The literal is split so that the zero byte and the digits "00" are not read together as one
  // octal escape. The length of 8 is explicit because the text contains that zero byte.
  put(257, std::string_view("ustar\0"
                            "00",
                            8));
  unsigned sum = 0;
  // The bytes are added as unsigned values. With a signed char, a name containing bytes above 127
  // would lower the sum and give a checksum a reader may reject.
  for (unsigned char c : header) sum += c;
  put(148, fmt::format("{:06o}", sum));
  // The field ends up as six digits, a zero byte and the space left over from the blanks. Six
  // digits are always enough: 512 bytes of 255 add up to 130560, or 377000 in octal.
  header[154] = '\0';
  return header;
}

// Walks each limit from both sides, exactly at it and just over it, so an off-by-one error in
// either direction shows up. The limits are given as unpacked bytes, number of entries and, where
// a case needs it, depth of a path.
TEST_F(PackageFolder, RefusesPackagesBeyondTheirLimits) {
  struct Case {
    const char* what;
    PackageLimits limits;
    std::vector<PackageEntry> entries;
    bool accepted;
  };
  const std::string half(600, 'x');
  // Two files of 600 bytes fit a limit of 1200 and fail at 1199, so the size is a running total
  // over files. For entries, "a/b/f" counts 3: a, a/b and the file. Across two paths, "a/b/f" and
  // "c/d/f" make 6 against a limit of 4, and the count must carry over from one to the next.
  const Case cases[] = {
      {"at the size limit", {1200, 10}, {{"a", half}, {"b", half}}, true},
      {"one byte over it", {1199, 10}, {{"a", half}, {"b", half}}, false},
      {"one large file", {500, 10}, {{"a", half}}, false},
      {"at the entry limit", {1 << 20, 3}, {{"a", "1"}, {"b", "2"}, {"c", "3"}}, true},
      {"one entry over it",
       {1 << 20, 3},
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "", 0755, PackageEntry::Kind::Directory}},
       false},
      // Folders a path makes without entries of their own count as entries.
      {"implied folders at the entry limit", {1 << 20, 3}, {{"a/b/f", "1"}}, true},
      {"implied folders over it", {1 << 20, 3}, {{"a/b/c/f", "1"}}, false},
      {"implied folders over it across entries",
       {1 << 20, 4},
       {{"a/b/f", "1"}, {"c/d/f", "2"}},
       false},
      {"at the depth limit", {1 << 20, 10, 3}, {{"a/b/f", "1"}}, true},
      {"one name deeper", {1 << 20, 10, 3}, {{"a/b/c/f", "1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir.path() / ("staging-" + std::to_string(&c - cases));
    fs::create_directory(folder);
    auto names = extract_package(testing::make_package(c.entries), folder, c.limits);
    EXPECT_EQ(names.has_value(), c.accepted);
    if (!c.accepted) {
      // Requires one of the three limit messages, so a case that failed for some other reason,
      // such as an unreadable archive, does not pass as a limit being enforced.
      EXPECT_TRUE(names.error().starts_with("package larger than ") ||
                  names.error().starts_with("package holds more than ") ||
                  names.error().starts_with("package path deeper than "))
          << names.error();
    }
  }
  // With the shipped limits: a file announced at 3 GiB is refused before a byte of it is written.
  const std::string huge = tar_header("zeros", 3ull << 30) + std::string(8192, '\0');
  auto names = extract_package(huge, staging());
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error(),
            fmt::format("package larger than {} bytes once unpacked", kMaxUnpackedPackageBytes));
  EXPECT_FALSE(dir.exists(".staging/zeros"));
}

// A few hundred bytes of package that would make 100,000 nested folders: refused before the first
// one, with an error text of ordinary length.
TEST_F(PackageFolder, APathOfAHundredThousandFoldersIsRefusedBeforeAnyIsMade) {
  std::string path;
  // Gives a path of 200001 characters with 100001 names. It stays tiny in the package because the
  // repetition compresses well, so the size of the download says nothing about the work it asks
  // for.
  for (int i = 0; i < 100000; ++i) path += "a/";
  path += "f";
  // The second entry would be refused as well, for its absolute path. The depth message expected
  // below therefore also shows that extraction stops at the first bad entry.
  const std::string package = testing::make_package({{path, "x"}, {"/etc/refused", "x"}});
  EXPECT_LT(package.size(), 8192u);
  const fs::path folder = staging();
  auto names = extract_package(package, folder);
  ASSERT_FALSE(names);
  EXPECT_TRUE(names.error().starts_with(
      fmt::format("package path deeper than {} names: a/a/", kMaxPackageDepth)))
      << names.error().substr(0, 200);
  // The message quotes the start of the path only. Quoting it whole would put some 200,000
  // characters into the log and the error event.
  EXPECT_LT(names.error().size(), 400u);
  EXPECT_TRUE(fs::is_empty(folder));
}

// A sparse entry stores only its data blocks and their offsets. The unpacked file must still have
// its full length, with zeros read back from the holes, including a hole after the last block that
// no write reaches.
TEST_F(PackageFolder, SparseFilesUnpackToTheirFullSize) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> data_at;
    std::uint64_t size;
  };
  const std::string block(4096, 'd');
  // In the third case the second block starts at 1048576 - 4096 = 1044480 and ends exactly at the
  // file size. The first case is the opposite: its data ends at 4096 and the remaining length has
  // to come from the size alone.
  const Case cases[] = {
      {"a hole at the end", {0}, 1 << 20},
      {"holes around the data", {256 * 1024}, 1 << 20},
      {"data at both ends", {0, (1 << 20) - 4096}, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir.path() / ("staging-" + std::to_string(&c - cases));
    fs::create_directory(folder);
    PackageEntry sparse{"sparse", block};
    sparse.data_at = c.data_at;
    sparse.size = c.size;
    auto names = extract_package(testing::make_package({sparse}), folder);
    ASSERT_TRUE(names) << names.error();
    std::string expected(c.size, '\0');
    for (std::uint64_t at : c.data_at) expected.replace(at, block.size(), block);
    std::ifstream in(folder / "sparse", std::ios::binary);
    const std::string unpacked{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(unpacked.size(), c.size);
    // Compared through a boolean, so that a mismatch does not print two texts of a mebibyte each.
    EXPECT_TRUE(unpacked == expected);
  }
}

// Shows the three results of a swap: listed entries are exchanged whole, entries not listed are
// left alone, and a failure halfway undoes the moves already made.
TEST_F(PackageFolder, SwapReplacesEntriesAndPutsThemBackOnFailure) {
  dir.write("tavrik", "old binary");
  fs::create_directory(dir.path() / "models");
  dir.write("models/old.onnx", "old model");
  dir.write("config.json", "{\"user\":1}");
  const fs::path folder = staging();
  ASSERT_TRUE(extract_package(
      testing::make_package({{"tavrik", "new binary", 0755}, {"models/new.onnx", "new model"}}),
      folder));
  // Since models is exchanged as a folder and not merged, old.onnx disappears from the
  // application. Only the two listed names are touched, so config.json keeps its content.
  ASSERT_TRUE(swap_into(dir.path(), folder, {"tavrik", "models"}));
  EXPECT_EQ(dir.read("tavrik"), "new binary");
  EXPECT_EQ(dir.read("models/new.onnx"), "new model");
  EXPECT_FALSE(dir.exists("models/old.onnx"));
  EXPECT_EQ(dir.read("config.json"), "{\"user\":1}");    // the user's files stay
  EXPECT_EQ(dir.read(".staging/tavrik"), "old binary");  // what was replaced is kept aside

  // A second swap whose last entry cannot move: the first is put back.
  const fs::path again = dir.path() / ".again";
  fs::create_directory(again);
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the swap moves the file.
  std::ofstream(again / "tavrik") << "newer binary";
  // The order of the names matters: tavrik can move and "missing" has no file behind it. The
  // failure therefore comes after a successful move, and the next check sees whether that move was
  // reversed.
  EXPECT_FALSE(swap_into(dir.path(), again, {"tavrik", "missing"}));
  EXPECT_EQ(dir.read("tavrik"), "new binary");
}

// Every file, folder and link below `root`, with its content or target.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The relative name is worked out from the text of the path alone. Resolving it on disk would
    // follow a link and record the target's name in place of the link's.
    const std::string name = entry.path().lexically_relative(root).string();
    // Links must be tested first, because is_directory follows them and would report a link to a
    // folder as a folder. The iterator does not descend into linked folders by default, so nothing
    // outside the root is listed.
    if (entry.is_symlink()) {
      out[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      out[name] = "folder";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      out[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

TEST_F(PackageFolder, AKillAtAnyStepOfASwapLeavesTheOldOrTheNewVersionAfterTheNextStart) {
  const std::string package = testing::make_package({
      {"tavrik", "new binary", 0755},
      {"models", "", 0755, PackageEntry::Kind::Directory},
      {"models/new.onnx", "new model"},
      {"libx.so", "", 0777, PackageEntry::Kind::Symlink, "models/new.onnx"},
      {"NEW", "only in the new version"},
  });
  auto plant_old = [](const fs::path& app) {
    fs::create_directories(app / "models");
    std::ofstream(app / "tavrik") << "old binary";
    std::ofstream(app / "models/old.onnx") << "old model";
    fs::create_symlink("models/old.onnx", app / "libx.so");
    std::ofstream(app / "config.json") << "{}";
  };
  const fs::path reference = dir.path() / "reference";
  plant_old(reference);
  // The expected old state is read from a planted copy, so it cannot drift from what plant_old
  // writes. It contains no staging folder or journal, so recovery has to remove those too for the
  // comparison to hold.
  const auto old_version = tree(reference);
  const std::map<std::string, std::string> new_version = {
      {"tavrik", "new binary"},           {"models", "folder"},
      {"models/new.onnx", "new model"},   {"libx.so", "-> models/new.onnx"},
      {"NEW", "only in the new version"}, {"config.json", "{}"},  // the user's file stays
  };
  int stop_at = 0;
  // Each round takes a new application folder and stops one step later than the round before. The
  // loop ends with the first round in which the swap finishes, so added steps are covered without
  // changing this code.
  for (bool stopped = true; stopped; ++stop_at) {
    SCOPED_TRACE("stopped after step " + std::to_string(stop_at));
    const fs::path app = dir.path() / ("app-" + std::to_string(stop_at));
    plant_old(app);
    std::string staging = (app / ".update-staging-XXXXXX").string();
    // mkdtemp replaces the six X characters inside the string itself, so afterwards staging holds
    // the real folder name. The prefix matters, since recovery finds leftover folders by name.
    ASSERT_NE(::mkdtemp(staging.data()), nullptr);
    auto names = extract_package(package, staging);
    ASSERT_TRUE(names) << names.error();

    int step = 0;
    stopped = false;
    // The callback runs after each step, and returning false makes swap_into leave everything as
    // it stands, without undoing, and still report success. With stop_at 2, the calls see step 0,
    // 1 and 2, and the third one stops.
    ASSERT_TRUE(swap_into(app, staging, *names, [&] {
      stopped = step++ == stop_at;
      return !stopped;
    }));
    // Killed here: the staging folder and, while the swap runs, its journal are left behind.
    // Until the next start has undone that swap, no other may begin.
    if (stopped) {
      // Beginning here would overwrite the record of the unfinished swap, and the old version
      // could no longer be restored from it.
      EXPECT_FALSE(swap_into(app, staging, *names));
    }
    testing::capture_output([&] { recover_interrupted_update(app); });

    const auto after = tree(app);
    // A stopped swap is always undone, even when it stopped after the last entry had moved. Only a
    // swap that ran to its end keeps the new version, and then recovery merely clears the staging
    // folder.
    if (stopped) {
      EXPECT_EQ(after, old_version);
    } else {
      EXPECT_EQ(after, new_version);
    }
  }
  // The journal, then one step per entry.
  EXPECT_EQ(stop_at, 6);
}

TEST_F(PackageFolder, TheNextStartRemovesStagingFoldersAndAnUnreadableJournal) {
  dir.write("tavrik", "binary");
  fs::create_directories(dir.file(".update-staging-a1B2c3/models"));
  dir.write(".update-staging-a1B2c3/models/half.onnx", "half");
  fs::create_directory(dir.file(".update-staging-Zz9yY8"));
  // The journal is cut off in the middle of its JSON. It cannot say what to undo, so it is dropped
  // with a warning and the installed files stay as they are.
  dir.write(".update-swap", "{\"staging\":");
  // Begins with the same letters as the updater's own names but matches neither the journal nor
  // the staging prefix, so a cleanup with too short a prefix would delete it.
  dir.write(".updates-of-the-user", "kept");
  testing::CapturedOutput printed =
      testing::capture_output([&] { recover_interrupted_update(dir.path()); });
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".updates-of-the-user", "tavrik"}));
  EXPECT_TRUE(printed.err.starts_with("WARNING: ")) << printed.err;
}

// A journal as a killed swap would have left it, naming `staging` and the entries of `app` as if
// they had been moved in.
std::string journal_naming(const fs::path& app, const std::string& staging,
                           const std::vector<std::pair<std::string, bool>>& entries) {
  Json listed = Json::array();
  for (const auto& [name, replaces] : entries) {
    struct stat info {};
    // lstat describes the entry itself and not what a link points to. Recording the device and
    // inode of the files now in the application makes the journal look true, so recovery cannot
    // dismiss it merely because the identities differ.
    EXPECT_EQ(::lstat((app / name).c_str(), &info), 0) << name;
    listed.push_back(Json{{"name", name},
                          {"replaces", replaces},
                          {"device", static_cast<std::uint64_t>(info.st_dev)},
                          {"inode", static_cast<std::uint64_t>(info.st_ino)}});
  }
  return Json{{"staging", staging}, {"entries", listed}}.dump();
}

// What someone may plant for the next start. Undoing it by path would move the application's
// files out through a staging folder that is a link (and others' files in); a journal that is a
// folder was never removed and refused every later update.
TEST_F(PackageFolder, APlantedJournalMovesNothingAndKeepsNoLaterUpdateOut) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& app, const fs::path& elsewhere)> plant;
  };
  const std::string staging_name = ".update-staging-Pl4nt3";
  auto write = [](const fs::path& path, const std::string& text) { std::ofstream(path) << text; };
  // The first and last cases give a believable journal whose staging folder leads elsewhere, the
  // second names a staging folder that is absent, and the third puts a non-empty folder where the
  // journal belongs, which a plain file removal cannot delete.
  const Case cases[] = {
      {"staging folder linked elsewhere",
       [&](const fs::path& app, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, app / staging_name);
         write(app / ".update-swap",
               journal_naming(app, staging_name, {{"tavrik", true}, {"models", false}}));
       }},
      {"staging folder missing",
       [&](const fs::path& app, const fs::path&) {
         write(app / ".update-swap",
               journal_naming(app, staging_name, {{"tavrik", true}, {"models", false}}));
       }},
      {"journal that is a folder",
       [&](const fs::path& app, const fs::path&) {
         fs::create_directory(app / ".update-swap");
         write(app / ".update-swap/inside", "x");
       }},
      {"journal that is a link to one elsewhere",
       [&](const fs::path& app, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, app / staging_name);
         write(elsewhere / "journal",
               journal_naming(app, staging_name, {{"tavrik", true}, {"models", false}}));
         fs::create_symlink(elsewhere / "journal", app / ".update-swap");
       }},
  };
  const std::string package = testing::make_package({{"tavrik", "new binary", 0755}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = std::to_string(&c - cases);
    const fs::path app = dir.path() / ("app-" + n);
    const fs::path elsewhere = dir.path() / ("elsewhere-" + n);
    fs::create_directories(app / "models");
    write(app / "tavrik", "old binary");
    write(app / "models/vad.onnx", "model");
    fs::create_directory(elsewhere);
    // Has the same name as the entry the journal claims to have replaced. An undo that went
    // through the link would move this file into the application, and the comparison below would
    // show it.
    write(elsewhere / "tavrik", "planted binary");
    write(elsewhere / "theirs", "theirs");
    c.plant(app, elsewhere);
    // Taken after planting, because the last case writes its journal into this folder. Recovery
    // may remove the link that leads there, but not the file behind it.
    const auto elsewhere_before = tree(elsewhere);

    testing::CapturedOutput printed =
        testing::capture_output([&] { recover_interrupted_update(app); });
    EXPECT_TRUE(printed.err.starts_with("WARNING: ")) << printed.err;
    // Names neither a journal nor a staging link, so recovery has to remove both as well as leave
    // the application's files alone.
    const std::map<std::string, std::string> untouched = {
        {"tavrik", "old binary"}, {"models", "folder"}, {"models/vad.onnx", "model"}};
    EXPECT_EQ(tree(app), untouched);
    EXPECT_EQ(tree(elsewhere), elsewhere_before);

    // The next update goes through.
    std::string staging = (app / ".update-staging-XXXXXX").string();
    ASSERT_NE(::mkdtemp(staging.data()), nullptr);
    auto names = extract_package(package, staging);
    ASSERT_TRUE(names) << names.error();
    auto swapped = swap_into(app, staging, *names);
    EXPECT_TRUE(swapped) << swapped.error();
    EXPECT_EQ(tree(app)["tavrik"], "new binary");
  }
}

// The updater and its operations against the emulator's endpoint.
class UpdaterOperations : public ::testing::Test {
 protected:
  // The hooks read the fixture when they are called, not when they are set. A test can therefore
  // change the release, the application folder or a hook after construction, and the next
  // operation uses the change.
  UpdaterOperations() {
    dir.write("tavrik", "installed 1.0.0");
    dir.write("config.json", "{}");
    env.current_version = "1.0.0";
    env.obtain = [this] { return Updater::obtain(settings()); };
    env.emit = [this](const std::string& payload) { events.push_back(Json::parse(payload)); };
    env.restart = [this] { ++restarts; };
  }
  UpdaterSettings settings() {
    UpdaterSettings s;
    s.endpoint_template =
        server.base_url() + "/api/updates/{{target}}/{{arch}}/{{current_version}}";
    s.public_key = key.public_key_base64();
    s.current_version = "1.0.0";
    s.app_folder = app_folder;
    return s;
  }
  // The announced version and the signed one are separate arguments, because the updater must
  // compare them. The content names the announced version, so a test can tell from the tavrik file
  // which package was installed.
  testing::Release release(std::string version, std::string signed_version) {
    const std::string package =
        testing::make_package({{"tavrik", "installed " + version, 0755}, {"NEW", version}});
    return {version, package, key.sign(package, testing::release_comment(signed_version))};
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const Json& e : events) out.push_back(e["status"].get<std::string>());
    return out;
  }

  testing::AccountEmulator server;
  testing::TempAppDir dir;
  // Initialised from dir, so it must stay declared after it: members are set up in order of
  // declaration.
  fs::path app_folder = dir.path();
  SigningKey key = SigningKey::generate();
  UpdateEnvironment env;
  std::vector<Json> events;
  int restarts = 0;
};

// Goes through the outcomes of a check in turn: no release, the same version, a newer version and
// a server error. Events are cleared between them so that the last event belongs to the check just
// made.
TEST_F(UpdaterOperations, CheckReportsNoneAvailableOrError) {
  testing::CapturedOutput printed;
  Result<bool, std::string> found;
  printed = testing::capture_output([&] { found = check_for_updates(env); });
  // Comparing with false demands a successful check that found nothing. A failed check is not
  // equal to false, so an error cannot pass as being up to date.
  EXPECT_EQ(found, false);
  EXPECT_EQ(printed.out, "App is up to date (version 1.0.0)\n");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "up-to-date"}));
  EXPECT_EQ(
      events[0].dump(),
      R"({"status":"checking","version":null,"current_version":"1.0.0","progress":null,"error":null})");
  EXPECT_TRUE(server.wait_for("/api/updates/linux/x86_64/1.0.0", 1));

  server.cloud.set_release(release("1.0.0", "1.0.0"));  // not newer
  events.clear();
  printed = testing::capture_output([&] { found = check_for_updates(env); });
  EXPECT_EQ(found, false);

  server.cloud.set_release(release("1.0.1", "1.0.1"));
  events.clear();
  printed = testing::capture_output([&] { found = check_for_updates(env); });
  EXPECT_EQ(found, true);
  EXPECT_EQ(printed.out, "Update available: 1.0.0 -> 1.0.1\n");
  EXPECT_EQ(
      events.back().dump(),
      R"({"status":"available","version":"1.0.1","current_version":"1.0.0","progress":null,"error":null})");

  server.cloud.set_update_status(503);
  events.clear();
  printed = testing::capture_output([&] { found = check_for_updates(env); });
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with("Failed to check for updates: ")) << found.error();
  // The same text must reach the caller, the error output and the event, so that the log and the
  // window do not tell different stories.
  EXPECT_EQ(printed.err, found.error() + "\n");
  EXPECT_EQ(events.back()["status"], "error");
  EXPECT_EQ(events.back()["error"], found.error());
  EXPECT_EQ(events.back()["current_version"], "1.0.0");
}

// The two operations differ in order. A check announces itself before it asks for an updater, so
// "checking" is already sent when that fails, while an installation has sent nothing by then.
TEST_F(UpdaterOperations, WithoutAnUpdaterOnlyCheckingIsSent) {
  env.obtain = [] {
    return Result<std::unique_ptr<Updater>, std::string>(std::unexpected("no key"));
  };
  EXPECT_EQ(check_for_updates(env).error(), "Updater error: no key");
  EXPECT_EQ(statuses(), std::vector<std::string>{"checking"});
  events.clear();
  EXPECT_EQ(install_update(env).error(), "Updater error: no key");
  EXPECT_TRUE(events.empty());
  // An empty key and one too short to be a key both prevent an updater from being made. Without a
  // usable key there is nothing to verify a package against.
  EXPECT_FALSE(Updater::obtain(UpdaterSettings{"https://x/{{target}}", "", "1.0.0", "."}));
  EXPECT_FALSE(Updater::obtain(UpdaterSettings{"https://x/{{target}}", "RWQ=", "1.0.0", "."}));
}

TEST_F(UpdaterOperations, InstallsAVerifiedPackageAndRestarts) {
  server.cloud.set_release(release("1.0.1", "1.0.1"));
  testing::CapturedOutput printed =
      testing::capture_output([&] { EXPECT_TRUE(install_update(env)); });
  EXPECT_EQ(dir.read("tavrik"), "installed 1.0.1");
  EXPECT_EQ(dir.read("NEW"), "1.0.1");
  EXPECT_EQ(dir.read("config.json"), "{}");
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(printed.out,
            "Download finished, installing...\nUpdate installed successfully, restarting...\n");
  // Three is the minimum: the opening event at 0, at least one for received data, and "ready". It
  // is an assertion that stops the test because the index size() - 2 below would wrap around on a
  // shorter list.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["status"], "downloading");
  EXPECT_EQ(events.front()["progress"].dump(), "0.0");
  EXPECT_EQ(events[events.size() - 2]["progress"].dump(), "100.0");  // the last chunk
  EXPECT_EQ(
      events.back().dump(),
      R"({"status":"ready","version":"1.0.1","current_version":"1.0.0","progress":100.0,"error":null})");
  // Progress must not go backwards. The range leaves out the final "ready" event, so the pairs
  // compared are those of the download.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_LE(events[i - 1]["progress"].get<double>(), events[i]["progress"].get<double>());
  }
  // No staging folder is left behind.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".update-staging")) << entry.path();
  }
}

// A release packed from a used folder carries that folder's settings and history; the user's own
// stay, and so do the update's journal and staging folders.
TEST_F(UpdaterOperations, APackageNeverReplacesTheUsersOwnFiles) {
  const std::vector<std::string> own = {"config.json", "history.json", "remote_config_cache.json",
                                        "key_permission", "auth_tokens.json"};
  env.obtain = [this, own] {
    UpdaterSettings s = settings();
    // These names tell the updater which entries of a package to leave out. The files that follow
    // exist both in the folder and in the package with different text, so the content shows which
    // side won.
    s.own_files = own;
    return Updater::obtain(s);
  };
  std::vector<PackageEntry> entries = {{"tavrik", "installed 1.0.1", 0755}};
  for (const std::string& name : own) {
    dir.write(name, "the user's " + name);
    entries.push_back({name, "the packer's " + name});
  }
  dir.write("config.json.bad", "the user's broken settings");
  // None of these names is in the list itself. The first three are built from a listed name plus a
  // suffix, and the other two are names the updater uses for its own work, so comparing whole
  // names with the list would let them through.
  const std::vector<PackageEntry> also = {
      {"config.json.bad", "the packer's broken settings"},
      {"history.tmp.Ab12Cd", "the packer's unfinished history"},
      {"key_permission.tmp.Ef34Gh", "the packer's unfinished permission"},
      {".update-swap", "{}"},
      {".update-staging-Ij56Kl/tavrik", "the packer's old binary"},
  };
  entries.insert(entries.end(), also.begin(), also.end());
  const std::string package = testing::make_package(entries);
  server.cloud.set_release(
      testing::Release{"1.0.1", package, key.sign(package, testing::release_comment("1.0.1"))});

  Result<void, std::string> installed;
  testing::capture_output([&] { installed = install_update(env); });
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(dir.read("tavrik"), "installed 1.0.1");
  for (const std::string& name : own) EXPECT_EQ(dir.read(name), "the user's " + name);
  std::vector<std::string> expected = own;
  // Beyond the user's five files only tavrik and the existing config.json.bad may remain. The
  // temporary files, the journal and the staging folder from the package must not appear, even
  // though nothing in the folder stood in their way.
  expected.insert(expected.end(), {"tavrik", "config.json.bad"});
  std::ranges::sort(expected);
  EXPECT_EQ(dir.names(), expected);
  EXPECT_EQ(dir.read("config.json.bad"), "the user's broken settings");
}

// Two installations at once swapped into one folder: both failed, or both installed and
// restarted. A second one, while the first runs, is answered at once and sends nothing.
TEST_F(UpdaterOperations, OneInstallationAtATime) {
  std::optional<Result<void, std::string>> second;
  std::size_t events_before_second = 0;
  // Starts the second installation from inside an event of the first, so the two overlap for
  // certain without threads or waiting. The second variable is filled only once the nested call
  // returns, so if that call sent an event, this function would enter itself again.
  env.emit = [&](const std::string& payload) {
    events.push_back(Json::parse(payload));
    if (!second) {
      events_before_second = events.size();
      second = install_update(env);
      EXPECT_EQ(events.size(), events_before_second);
    }
  };
  testing::Release tampered = release("1.0.1", "1.0.1");
  // Flips one bit and keeps the size, so the download completes and the installation fails only at
  // the signature, after it has claimed its turn.
  tampered.package[tampered.package.size() / 2] ^= 0x01;
  server.cloud.set_release(tampered);
  Result<void, std::string> first;
  testing::capture_output([&] { first = install_update(env); });
  ASSERT_TRUE(second && !*second);
  EXPECT_EQ(second->error(), kInstallRunning);
  ASSERT_FALSE(first);

  // The failed one let go: the next installation runs, and once it has installed, no other may
  // start before the restart.
  second.reset();
  server.cloud.set_release(release("1.0.1", "1.0.1"));
  testing::capture_output([&] { first = install_update(env); });
  EXPECT_TRUE(first) << first.error();
  ASSERT_TRUE(second && !*second);
  EXPECT_EQ(second->error(), kInstallRunning);
  EXPECT_EQ(restarts, 1);
  // The first call has returned by now, yet a further one is still refused. A success keeps its
  // claim because the new files are in place and the running program is due to restart, whereas
  // the failure above gave it up.
  EXPECT_EQ(install_update(env).error(), kInstallRunning);
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(dir.read("tavrik"), "installed 1.0.1");
}

// Without an announced size no percentage can be worked out, so progress stays at 0 during the
// download. The last event is left out of the loop because "ready" does not depend on the size.
TEST_F(UpdaterOperations, WithoutASizeProgressStaysZero) {
  testing::Release r = release("1.0.1", "1.0.1");
  r.announce_size = false;
  server.cloud.set_release(r);
  testing::capture_output([&] { EXPECT_TRUE(install_update(env)); });
  ASSERT_GE(events.size(), 3u);
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["progress"], 0.0);
  EXPECT_EQ(events.back()["status"], "ready");
}

// Each release is wrong in one way, and the exact error text shows which check caught it. The
// folder is examined after each case, so a package that was refused only after files had moved
// would fail here.
TEST_F(UpdaterOperations, NothingIsReplacedUnlessThePackageIsTheSignedAnnouncedOne) {
  struct Case {
    const char* what;
    testing::Release release;
    std::string error;
  };
  testing::Release tampered = release("1.0.1", "1.0.1");
  tampered.package[tampered.package.size() / 2] ^= 0x01;
  testing::Release replayed = release("1.0.1", "1.0.1");
  // Data and signature are both genuine in this case. Only comparing the announced 1.0.2 with the
  // signed 1.0.1 reveals the mismatch, which is why the version has to be part of the signed
  // comment.
  replayed.version = "1.0.2";  // an older signed package announced as newer
  testing::Release foreign = release("1.0.1", "1.0.1");
  foreign.signature =
      SigningKey::generate().sign(foreign.package, testing::release_comment("1.0.1"));
  testing::Release unsigned_comment = release("1.0.1", "1.0.1");
  // Signed with the right key, but its comment has no version field. That must count as a mismatch
  // and not as permission to skip the comparison.
  unsigned_comment.signature = key.sign(unsigned_comment.package, "timestamp:1\tfile:t.tar.gz");
  const Case cases[] = {
      {"tampered", tampered, "Failed to install update: signature verification failed"},
      {"replayed", replayed,
       "Failed to install update: the package is signed for version 1.0.1, not 1.0.2"},
      {"foreign key", foreign, "Failed to install update: signature made with another key"},
      {"no version", unsigned_comment,
       "Failed to install update: the package is signed for version (none), not 1.0.1"},
  };
  for (const Case& c : cases) {
    server.cloud.set_release(c.release);
    events.clear();
    testing::CapturedOutput printed;
    Result<void, std::string> result;
    printed = testing::capture_output([&] { result = install_update(env); });
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_TRUE(printed.err.ends_with(c.error + "\n")) << c.what;
    EXPECT_EQ(events.back()["status"], "error") << c.what;
    EXPECT_EQ(events.back()["version"], nullptr) << c.what;
    EXPECT_EQ(dir.read("tavrik"), "installed 1.0.0") << c.what;
    EXPECT_FALSE(dir.exists("NEW")) << c.what;
  }
  EXPECT_EQ(restarts, 0);
}

TEST_F(UpdaterOperations, AStalledDownloadEndsInAnError) {
  testing::Release stalled = release("1.0.1", "1.0.1");
  // The server sends 100 bytes and then pauses for 1.5 seconds. The updater tolerates less than
  // 1024 bytes per second for 1 second only, so it gives up before the pause ends. Changing one of
  // these times means keeping the pause longer than the tolerance.
  stalled.stall_after = 100;
  stalled.stall_for = std::chrono::milliseconds(1500);
  server.cloud.set_release(stalled);
  env.obtain = [this] {
    UpdaterSettings s = settings();
    s.min_bytes_per_second = 1024;
    s.stall_time = std::chrono::seconds(1);
    return Updater::obtain(s);
  };
  Result<void, std::string> result;
  testing::capture_output([&] { result = install_update(env); });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to install update: download failed: "))
      << result.error();
  EXPECT_EQ(events.back()["status"], "error");
  EXPECT_EQ(dir.read("tavrik"), "installed 1.0.0");
  EXPECT_TRUE(server.wait_for("/downloads/tavrik.tar.gz", 1));  // the stalled answer ends
}

// Neither having no update nor a failed look-up reaches the download, so no event is sent and the
// caller learns the reason from the returned error alone.
TEST_F(UpdaterOperations, InstallRefusalsSendNoEvent) {
  EXPECT_EQ(install_update(env).error(), "No update available");
  server.cloud.set_update_status(500);
  EXPECT_TRUE(install_update(env).error().starts_with("Failed to check for updates: "));
  EXPECT_TRUE(events.empty());
}

TEST_F(UpdaterOperations, AnUnwritableFolderIsAnInstallError) {
  dir.write("plain-file", "");
  // A plain file in place of the folder makes creating anything below it fail for every user.
  // Removed write permission would not do, because root ignores it. The change takes effect
  // because settings() reads this member when the updater is made.
  app_folder = dir.file("plain-file");
  server.cloud.set_release(release("1.0.1", "1.0.1"));
  Result<void, std::string> result;
  testing::capture_output([&] { result = install_update(env); });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to install update: the application folder "))
      << result.error();
  EXPECT_EQ(events.back()["status"], "error");
}

// The check at start-up prints what it finds but sends an event only when an update exists. Being
// up to date or failing leaves the window alone, and nothing is downloaded or replaced.
TEST_F(UpdaterOperations, TheStartUpCheckOnlyAnnouncesAnUpdate) {
  testing::CapturedOutput printed = testing::capture_output([&] { auto_check_for_updates(env); });
  EXPECT_EQ(printed.out, "Auto-checking for updates...\nApp is up to date\n");
  EXPECT_TRUE(events.empty());

  server.cloud.set_update_status(500);
  printed = testing::capture_output([&] { auto_check_for_updates(env); });
  EXPECT_TRUE(printed.err.starts_with("Auto-update check failed (silently): ")) << printed.err;
  EXPECT_TRUE(events.empty());

  // Clears the forced status so that the server answers from its release again. Without this the
  // 500 from above would still apply.
  server.cloud.set_update_status(std::nullopt);
  server.cloud.set_release(release("1.0.1", "1.0.1"));
  printed = testing::capture_output([&] { auto_check_for_updates(env); });
  EXPECT_EQ(printed.out, "Auto-checking for updates...\nUpdate available: 1.0.0 -> 1.0.1\n");
  EXPECT_EQ(statuses(), std::vector<std::string>{"available"});
  EXPECT_EQ(dir.read("tavrik"), "installed 1.0.0");
}

TEST(UpdateStatusJson, ProgressIsADoubleOrNull) {
  EXPECT_EQ(
      serialize_update_status({"downloading", "1.0.1", "1.0.0", 37.5, std::nullopt}),
      R"({"status":"downloading","version":"1.0.1","current_version":"1.0.0","progress":37.5,"error":null})");
  // JSON has no way to write "not a number", so such a progress value must come out as null and
  // leave the text parseable.
  EXPECT_EQ(
      Json::parse(serialize_update_status({"downloading", "1", "1", std::nan(""), {}}))["progress"],
      nullptr);
}

}  // namespace
}  // namespace tavrik
