// Reading a file that may have been replaced by anything: only a regular file within the bound is
// read, and nothing found in its place makes the reader wait.
#include "base/file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>

#include "support/sync_point.h"
#include "support/temp_app_dir.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;

using Read = std::optional<Result<std::string, std::string>>;

TEST(ReadExistingFile, ReadsRegularFilesWithinTheBoundAndRefusesEverythingElse) {
  testing::TempAppDir dir;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    Read expected;
  };
  const Read not_regular = std::unexpected(std::string("not a regular file"));
  const Case cases[] = {
      {"regular file", [&](const fs::path&) { dir.write("it", "0123456789"); },
       std::string("0123456789")},
      {"file at the bound", [&](const fs::path&) { dir.write("it", std::string(16, 'a')); },
       std::string(16, 'a')},
      {"file past the bound", [&](const fs::path&) { dir.write("it", std::string(17, 'a')); },
       std::unexpected(std::string("larger than 16 bytes"))},
      {"link to a file",
       [&](const fs::path& p) {
         dir.write("target", "through");
         fs::create_symlink(dir.file("target"), p);
       },
       std::string("through")},
      {"nothing", [](const fs::path&) {}, std::nullopt},
      {"link to nothing", [&](const fs::path& p) { fs::create_symlink(dir.file("gone"), p); },
       std::nullopt},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, not_regular},
      {"pipe nobody writes to", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       not_regular},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       not_regular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    c.plant(dir.file("it"));
    // On a thread of its own: a reader that waited would fail here instead of hanging the suite.
    auto read = std::make_shared<Read>();
    auto returned = std::make_shared<std::binary_semaphore>(0);
    std::thread reader([read, returned, path = dir.file("it")] {
      *read = read_existing_file(path, 16);
      returned->release();
    });
    if (!testing::wait_at(*returned, "the read returning")) {
      reader.detach();
      continue;
    }
    reader.join();
    EXPECT_EQ(*read, c.expected);
  }
}

}  // namespace
}  // namespace tavrik
