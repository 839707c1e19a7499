/*
 * Checks that write_atomic replaces a file whole or not at all, that temp_path_for derives the
 * temporary name, and that remove_stale_temporaries deletes only matching leftovers. Most tests
 * build a scratch folder with TempAppDir, make one call, then compare the contents and the full
 * list of names, so a stray file fails a test as surely as wrong bytes. The durability test also
 * relies on the fsync defined here, which logs paths into shared state while a flag is on and then
 * forwards to the real function. That test must clear the log, switch recording on around the
 * single write, and switch it off before reading the log.
 */
#include "infra/write_atomic.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "support/scoped_file_size_limit.h"
#include "support/temp_app_dir.h"

// Interposes fsync for the whole test binary so the durability of write_atomic can be observed:
// while `recording` is on, each call notes which file was flushed and what the target held then.
namespace {
std::atomic<bool> recording{false};
std::mutex synced_mutex;
// Guarded by synced_mutex, in flush order.
std::vector<std::string> synced_paths;
}  // namespace

// A definition in the executable is found before the C library's, so calls from the code under
// test land here. C linkage keeps the symbol name unmangled, which the match depends on.
extern "C" int fsync(int fd) {
  if (recording) {
    char link[4096];
    // The link in /proc gives the name the open file has at this moment, so a flush before a
    // rename shows the temporary name. readlink adds no terminating null, hence the string is
    // built from the returned length; a failed call logs an empty string.
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    std::lock_guard lock(synced_mutex);
    synced_paths.emplace_back(link, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  using Fsync = int (*)(int);
  // RTLD_NEXT skips this definition; a default lookup would find it again and recurse without end.
  // The static keeps the result after the first call.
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
  // Only the part after the last dot is swapped, so archive.tar.gz keeps its .tar. A leading dot
  // does not start an extension, so .hidden gets .tmp appended, just like a name with no dot.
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

// The mode bits of a file.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  // lstat does not follow links, so a link left in place of the file would show its own mode. The
  // mask drops the file type bits and keeps the permission and special bits.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(WriteAtomic, ReplacesTheFileWithExactlyTheBytesAndLeavesNoTemporaryFile) {
  TempAppDir dir;
  dir.write("config.json", "old content that is longer than the new one");
  // The explicit length of 4 keeps the bytes after the embedded null; without it the string would
  // end at "a". Each case overwrites the one before, so the empty string must also truncate
  // existing content.
  const std::string cases[] = {"new", std::string("a\0b\xff", 4), ""};
  for (const std::string& bytes : cases) {
    ASSERT_TRUE(write_atomic(dir.file("config.json"), bytes).has_value());
    EXPECT_EQ(dir.read("config.json"), bytes);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
  }
}

TEST(WriteAtomic, TheFileIsForTheUserAlone) {
  TempAppDir dir;
  ASSERT_TRUE(write_atomic(dir.file("history.json"), "{}").has_value());
  EXPECT_EQ(dir.read("history.json"), "{}");
  EXPECT_EQ(mode_of(dir.file("history.json")), 0600u);
  // A file an earlier version left readable by others is private after the next save.
  dir.write("config.json", "old");
  // Set explicitly so that the starting mode does not depend on the umask.
  std::filesystem::permissions(dir.file("config.json"), std::filesystem::perms(0644));
  ASSERT_TRUE(write_atomic(dir.file("config.json"), "new").has_value());
  EXPECT_EQ(mode_of(dir.file("config.json")), 0600u);
}

TEST(WriteAtomic, WhatOthersLeftUnderTheTemporaryNameIsNeitherUsedNorTouched) {
  struct Case {
    const char* name;
    std::function<void(const TempAppDir&)> plant;  // something at config.tmp
  };
  const Case cases[] = {
      // A link there once redirected the write to wherever it pointed.
      {"a link to another file",
       [](const TempAppDir& dir) {
         std::filesystem::create_symlink(dir.file("victim"), dir.file("config.tmp"));
       }},
      {"a link to nowhere",
       [](const TempAppDir& dir) {
         std::filesystem::create_symlink(dir.file("missing"), dir.file("config.tmp"));
       }},
      // Another writer's half-written file: both writes must stay whole.
      {"another writer's file", [](const TempAppDir& dir) { dir.write("config.tmp", "theirs"); }},
      {"a folder",
       [](const TempAppDir& dir) { std::filesystem::create_directory(dir.file("config.tmp")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempAppDir dir;
    dir.write("victim", "victim's bytes");
    dir.write("config.json", "old");
    c.plant(dir);
    // symlink_status looks at the entry itself; status would follow the link and report the
    // dangling one as not found.
    const auto planted = std::filesystem::symlink_status(dir.file("config.tmp")).type();

    ASSERT_TRUE(write_atomic(dir.file("config.json"), "new").has_value());
    EXPECT_EQ(dir.read("config.json"), "new");
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.file("config.json"))));
    EXPECT_EQ(dir.read("victim"), "victim's bytes");
    EXPECT_EQ(std::filesystem::symlink_status(dir.file("config.tmp")).type(), planted);
    if (planted == std::filesystem::file_type::regular) {
      EXPECT_EQ(dir.read("config.tmp"), "theirs");
    }
    // Opening the dangling link for creation would have made this file appear.
    EXPECT_FALSE(dir.exists("missing"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"config.json", "config.tmp", "victim"}));
  }
}

TEST(WriteAtomic, FlushesTheTemporaryFileBeforeItReplacesTheTarget) {
  TempAppDir dir;
  dir.write("config.json", "old");
  {
    // The lock must be released before write_atomic runs, because fsync takes the same mutex on
    // this thread.
    std::lock_guard lock(synced_mutex);
    synced_paths.clear();
  }
  recording = true;
  auto written = write_atomic(dir.file("config.json"), "new");
  // Switched off before the assertions, since a failing ASSERT returns early and would leave
  // recording on for later tests.
  recording = false;
  ASSERT_TRUE(written.has_value());
  std::lock_guard lock(synced_mutex);
  // The data file is flushed under its temporary name, i.e. before the rename.
  ASSERT_FALSE(synced_paths.empty());
  EXPECT_TRUE(synced_paths.front().starts_with(dir.file("config.tmp.").string()))
      << synced_paths.front();
}

TEST(WriteAtomic, FailuresNameTheStepKeepTheOldFileAndLeaveNoTemporaryFile) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const TempAppDir&)> arrange;  // answers the target
    std::function<std::string(const TempAppDir&)> error_start;
    std::string error_end;
    std::function<std::vector<std::string>()> names_after;
    bool disk_full = false;
  };
  // Suffixes are random once a temporary exists, so only the start and end of the message are
  // compared. When the folder is missing no file is created, and the name still shows its XXXXXX.
  const Case cases[] = {
      {"folder missing", [](const TempAppDir& dir) { return dir.file("missing") / "config.json"; },
       [](const TempAppDir& dir) {
         return "Failed to write temp file " + (dir.file("missing") / "config.tmp").string() +
                ".XXXXXX: ";
       },
       "No such file or directory", [] { return std::vector<std::string>{}; }},
      {"disk full",
       [](const TempAppDir& dir) {
         dir.write("full.json", "old");
         return dir.file("full.json");
       },
       [](const TempAppDir& dir) {
         return "Failed to write temp file " + dir.file("full.tmp.").string();
       },
       ": File too large", [] { return std::vector<std::string>{"full.json"}; }, true},
      {"target is a folder that is not empty",
       [](const TempAppDir& dir) {
         std::filesystem::create_directories(dir.file("busy.json") / "inside");
         return dir.file("busy.json");
       },
       [](const TempAppDir& dir) { return "Failed to rename " + dir.file("busy.tmp.").string(); },
       ": Is a directory", [] { return std::vector<std::string>{"busy.json"}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempAppDir dir;
    const std::filesystem::path target = c.arrange(dir);
    // Taken before the write, so the old content is checked only where a regular file existed:
    // true for the full disk, false for the other two cases.
    const bool had_file = std::filesystem::is_regular_file(target);
    Result<void, std::string> written;
    if (c.disk_full) {
      // The limit of 2 is below the 3 bytes of "new", so the write fails partway. The inner scope
      // lifts the limit before the checks run.
      testing::ScopedFileSizeLimit full(2);
      written = write_atomic(target, "new");
    } else {
      written = write_atomic(target, "new");
    }
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().starts_with(c.error_start(dir))) << written.error();
    EXPECT_TRUE(written.error().ends_with(c.error_end)) << written.error();
    if (had_file) {
      EXPECT_EQ(dir.read(target.filename().string()), "old");
    }
    EXPECT_EQ(dir.names(), c.names_after());
  }
}

TEST(RemoveStaleTemporaries, RemovesOnlyWhatOurKilledWritersLeft) {
  TempAppDir dir;
  // A real leftover: the temporary of a write that never reached its rename.
  const std::string pattern = temp_path_for(dir.file("config.json")).string() + ".XXXXXX";
  std::string left = pattern;
  // mkostemp overwrites the six X characters in place, so left ends up holding the real name.
  ASSERT_GE(::mkostemp(left.data(), 0), 0);
  dir.write("history.tmp.x9Y8z7", "half a history");
  const char* kept[] = {
      "config.json",        "history.json",
      "config.tmp",          // another writer's name, never ours
      "config.tmp.abc",      // not a suffix of ours
      "config.tmp.abcdefg",  //
      "config.tmp.ab-def",   //
      "notes.tmp.Ab12Cd",    // a temporary of somebody else's file
      "config.json.bad",     //
  };
  for (const char* name : kept) dir.write(name, name);
  // Both names carry a valid six-character suffix, so only their type, folder or link, keeps them
  // from being removed.
  std::filesystem::create_directory(dir.file("history.tmp.Folder"));
  std::filesystem::create_symlink(dir.file("config.json"), dir.file("config.tmp.Linked"));

  // No target here maps to notes.tmp, which is why notes.tmp.Ab12Cd survives despite its
  // well-formed suffix.
  remove_stale_temporaries({dir.file("config.json"), dir.file("history.json")});

  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  expected.push_back("history.tmp.Folder");
  expected.push_back("config.tmp.Linked");
  std::ranges::sort(expected);
  EXPECT_EQ(dir.names(), expected);
  // Each kept file holds its own name as content, so a file that was emptied or swapped would show
  // up here.
  for (const char* name : kept) EXPECT_EQ(dir.read(name), name);
}

}  // namespace
}  // namespace tavrik
