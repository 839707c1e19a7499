// The real binary started with something other than a file where its launcher entry, an icon or
// the user's mimeapps.list goes: it starts all the same, says which file it left alone, and
// leaves it as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/settings_store.h"
#include "support/account_emulator.h"
#include "support/app_process.h"
#include "support/skip_or_fail.h"
#include "support/temp_app_dir.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;

class DesktopIdentityEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) TAVRIK_SKIP_OR_FAIL("needs a display (run under xvfb-run)");
    fs::create_directories(home_.file("runtime"));
    ::chmod(home_.file("runtime").c_str(), 0700);
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"XDG_RUNTIME_DIR", home_.file("runtime").string()},
            {"XDG_DATA_HOME", home_.file("data").string()},
            {"XDG_CONFIG_HOME", home_.file("config").string()},
            {"TAVRIK_API_BASE_URL",
             "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port())}};
  }

  // A folder of its own for each run of the application, which keeps its log there.
  static std::unique_ptr<testing::TempAppDir> application_folder() {
    auto folder = std::make_unique<testing::TempAppDir>();
    AppConfig config;
    config.ui_language = "en";
    config.notification_sound = "none";
    folder->write("config.json", *serialize_config(config));
    return folder;
  }

  testing::TempAppDir home_;
};

// One row per kind of thing planted; the unit table covers every file with every kind.
TEST_F(DesktopIdentityEndToEnd, StartsPastAFolderAPipeOrADeviceInPlaceOfItsFiles) {
  struct Row {
    const char* name;
    fs::path path;
    std::function<void(const fs::path&)> plant;
    std::function<bool(const fs::path&)> still_there;
  };
  const Row rows[] = {
      {"a pipe nobody writes to at the launcher entry",
       home_.file("data") / "applications/com.tavrik.app.desktop",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const fs::path& p) { return fs::is_fifo(p); }},
      {"a link to /dev/zero at an icon",
       home_.file("data") / "icons/hicolor/32x32/apps/com.tavrik.app.png",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       [](const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }},
      {"a folder at mimeapps.list", home_.file("config") / "mimeapps.list",
       [](const fs::path& p) { fs::create_directories(p / "inside"); },
       [](const fs::path& p) { return fs::is_directory(p / "inside"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove_all(home_.file("data"), ec);
    fs::remove_all(home_.file("config"), ec);
    fs::create_directories(row.path.parent_path());
    row.plant(row.path);

    const auto folder = application_folder();
    testing::AppProcess app(folder->path(), env());
    ASSERT_TRUE(app.wait_for_log("Registered hotkey")) << app.log();
    EXPECT_EQ(app.log_count("Warning: " + row.path.string() + " left as it is"), 1u) << app.log();
    EXPECT_TRUE(row.still_there(row.path));
    EXPECT_TRUE(
        fs::is_regular_file(home_.file("data") / "applications/com.tavrik.app.cancel.desktop"));
  }
}

}  // namespace
}  // namespace tavrik
