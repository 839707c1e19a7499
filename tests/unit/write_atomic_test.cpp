#include "core/write_atomic.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_app_dir.h"

// Interposes fsync for the whole test binary so the durability of write_atomic can be observed:
// while `recording` is on, each call notes which file was flushed and what the target held then.
namespace {
std::atomic<bool> recording{false};
std::mutex synced_mutex;
std::vector<std::string> synced_paths;
}  // namespace

extern "C" int fsync(int fd) {
  if (recording) {
    char link[4096];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    std::lock_guard lock(synced_mutex);
    synced_paths.emplace_back(link, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace tavrik {
namespace {

using testing::TempAppDir;

TEST(TempPathFor, ReplacesOnlyTheLastExtension) {
  struct Case {
    const char* target;
    const char* temp;
  };
  const Case cases[] = {
      {"/data/config.json", "/data/config.tmp"},
      {"history.json", "history.tmp"},
      {"/data/archive.tar.gz", "/data/archive.tar.tmp"},
      {"/data/noext", "/data/noext.tmp"},
      {"/data/.hidden", "/data/.hidden.tmp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(temp_path_for(c.target), std::filesystem::path(c.temp)) << c.target;
  }
}

TEST(WriteAtomic, ReplacesTheFileWithExactlyTheBytesAndLeavesNoTemporaryFile) {
  TempAppDir dir;
  dir.write("config.json", "old content that is longer than the new one");
  const std::string cases[] = {"new", std::string("a\0b\xff", 4), ""};
  for (const std::string& bytes : cases) {
    ASSERT_TRUE(write_atomic(dir.file("config.json"), bytes).has_value());
    EXPECT_EQ(dir.read("config.json"), bytes);
    EXPECT_FALSE(dir.exists("config.tmp"));
  }
}

TEST(WriteAtomic, CreatesAMissingTarget) {
  TempAppDir dir;
  ASSERT_TRUE(write_atomic(dir.file("history.json"), "{}").has_value());
  EXPECT_EQ(dir.read("history.json"), "{}");
}

TEST(WriteAtomic, FlushesTheTemporaryFileBeforeItReplacesTheTarget) {
  TempAppDir dir;
  dir.write("config.json", "old");
  {
    std::lock_guard lock(synced_mutex);
    synced_paths.clear();
  }
  recording = true;
  auto written = write_atomic(dir.file("config.json"), "new");
  recording = false;
  ASSERT_TRUE(written.has_value());
  std::lock_guard lock(synced_mutex);
  // The data file is flushed under its temporary name, i.e. before the rename.
  ASSERT_FALSE(synced_paths.empty());
  EXPECT_EQ(synced_paths.front(), dir.file("config.tmp").string());
}

TEST(WriteAtomic, FailuresNameTheStepAndKeepTheOldFile) {
  TempAppDir dir;
  struct Case {
    const char* name;
    std::function<std::filesystem::path()> arrange;  // answers the target
    std::function<std::string(const std::filesystem::path&)> expected_error;
    bool temp_left_with_new_bytes;
  };
  const Case cases[] = {
      {"folder missing", [&] { return dir.file("missing") / "config.json"; },
       [&](const std::filesystem::path&) {
         return "Failed to write temp file " + (dir.file("missing") / "config.tmp").string() +
                ": No such file or directory";
       },
       false},
      {"temporary name taken by a folder",
       [&] {
         std::filesystem::create_directory(dir.file("blocked.tmp"));
         dir.write("blocked.json", "old");
         return dir.file("blocked.json");
       },
       [&](const std::filesystem::path&) {
         return "Failed to write temp file " + dir.file("blocked.tmp").string() +
                ": Is a directory";
       },
       false},
      {"target is a folder that is not empty",
       [&] {
         std::filesystem::create_directories(dir.file("busy.json") / "inside");
         return dir.file("busy.json");
       },
       [&](const std::filesystem::path& target) {
         return "Failed to rename " + dir.file("busy.tmp").string() + " → " + target.string() +
                ": Is a directory";
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path target = c.arrange();
    const bool had_file = std::filesystem::is_regular_file(target);
    auto written = write_atomic(target, "new");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), c.expected_error(target));
    if (had_file) {
      EXPECT_EQ(dir.read(target.filename().string()), "old");
    }
    const auto temp = temp_path_for(target);
    if (c.temp_left_with_new_bytes) {
      EXPECT_EQ(dir.read(temp.filename().string()), "new");
    }
  }
}

}  // namespace
}  // namespace tavrik
