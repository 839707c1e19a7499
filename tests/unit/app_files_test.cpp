// The settings and history files when something other than a small regular file stands in their
// place: each counts as unreadable, is set aside, and start-up goes on with the defaults.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/settings_store.h"
#include "dictation/history.h"
#include "support/temp_app_dir.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;
using testing::TempAppDir;

// Valid as settings (an unknown member) and as a history (no entries).
constexpr std::string_view kValidText = R"({"entries": []})";

// kValidText padded with spaces to exactly `size` bytes.
void write_padded(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out << kValidText << std::string(size - kValidText.size(), ' ');
}

struct OwnFile {
  const char* name;
  std::size_t cap;
  std::function<bool()> loads_defaults;  // loads it; true when that gave the defaults
};

const OwnFile kOwnFiles[] = {
    {"config.json", kMaxConfigFileBytes, [] { return load_config() == AppConfig{}; }},
    {"history.json", kMaxHistoryFileBytes, [] { return load_history() == History{}; }},
};

TEST(OwnFiles, APipeADeviceOrAnOversizedFileIsSetAsideWithoutWaiting) {
  struct Plant {
    const char* what;
    std::function<void(const fs::path&, std::size_t cap)> plant;
  };
  const Plant plants[] = {
      // Reading one used to wait for a writer that never comes: no window, no log line.
      {"a pipe", [](const fs::path& p, std::size_t) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      // Reading one used to fill the memory.
      {"a link to an endless device",
       [](const fs::path& p, std::size_t) { fs::create_symlink("/dev/zero", p); }},
      {"a valid text beyond the cap",
       [](const fs::path& p, std::size_t cap) { write_padded(p, cap + 1); }},
  };
  for (const OwnFile& file : kOwnFiles) {
    for (const Plant& plant : plants) {
      SCOPED_TRACE(std::string(file.name) + ": " + plant.what);
      TempAppDir dir;
      plant.plant(dir.file(file.name), file.cap);
      const auto planted = fs::symlink_status(dir.file(file.name)).type();
      ::testing::internal::CaptureStderr();
      EXPECT_TRUE(file.loads_defaults());
      const std::string warning = ::testing::internal::GetCapturedStderr();
      EXPECT_TRUE(warning.starts_with("WARNING: " + dir.file(file.name).string())) << warning;
      EXPECT_FALSE(dir.exists(file.name));
      EXPECT_EQ(fs::symlink_status(dir.file(std::string(file.name) + ".bad")).type(), planted);
    }
  }
}

TEST(OwnFiles, AFileAtTheCapStillLoads) {
  for (const OwnFile& file : kOwnFiles) {
    SCOPED_TRACE(file.name);
    TempAppDir dir;
    write_padded(dir.file(file.name), file.cap);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(file.loads_defaults());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{file.name});
  }
}

}  // namespace
}  // namespace tavrik
