// The launcher entry, its icons and the link handler written into the user's folders, whatever
// those folders hold already: nothing found there may hold the installation, and none of the
// user's own default applications may be lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_entry.h"
#include "support/sync_point.h"
#include "support/temp_app_dir.h"

namespace tavrik::platform {
namespace {

namespace fs = std::filesystem;

const std::vector<std::uint8_t> kIcon = {0x89, 'P', 'N', 'G', 1, 2, 3};

DesktopIdentity identity() {
  return DesktopIdentity{.app_id = "com.tavrik.app",
                         .name = "Tavrik",
                         .executable = "/opt/tavrik/tavrik",
                         .url_scheme = "tavrik",
                         .icons = {{32, kIcon}}};
}

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

class DesktopEntryInstall : public ::testing::Test {
 protected:
  fs::path data() const { return home_.file("data"); }
  fs::path config() const { return home_.file("config"); }
  fs::path launcher() const { return data() / "applications/com.tavrik.app.desktop"; }
  fs::path cancel_entry() const { return data() / "applications/com.tavrik.app.cancel.desktop"; }
  fs::path icon() const { return data() / "icons/hicolor/32x32/apps/com.tavrik.app.png"; }
  fs::path mimeapps() const { return config() / "mimeapps.list"; }

  // Installs on a thread of its own: a pipe or a device that held the installation must fail the
  // test at the sync point instead of hanging the suite. nullopt when it never returned.
  std::optional<std::vector<std::string>> install() {
    auto result = std::make_shared<std::vector<std::string>>();
    auto returned = std::make_shared<std::binary_semaphore>(0);
    std::thread installing([result, returned, folders = DesktopFolders{data(), config()}] {
      *result = install_desktop_identity(identity(), folders);
      returned->release();
    });
    if (!testing::wait_at(*returned, "the installation returning")) {
      installing.detach();
      return std::nullopt;
    }
    installing.join();
    return *result;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write(const fs::path& path, std::string_view bytes) const {
    fs::create_directories(path.parent_path());
    home_.write(fs::relative(path, home_.path()).string(), bytes);
  }

  testing::TempAppDir home_;
};

TEST_F(DesktopEntryInstall, WritesTheEntriesTheIconAndTheLinkHandler) {
  ASSERT_EQ(install(), std::vector<std::string>{});
  const std::string entry = read(launcher());
  EXPECT_NE(entry.find("Exec=\"/opt/tavrik/tavrik\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/tavrik;\n"), std::string::npos) << entry;
  EXPECT_NE(read(cancel_entry()).find("NoDisplay=true\n"), std::string::npos);
  EXPECT_EQ(read(icon()), std::string(kIcon.begin(), kIcon.end()));
  EXPECT_EQ(read(mimeapps()),
            "[Default Applications]\nx-scheme-handler/tavrik=com.tavrik.app.desktop\n");
}

// A folder, a pipe nobody writes to, or a link into /dev in place of one of the files: that file
// is left as it is with one warning naming it, and every other one is installed.
TEST_F(DesktopEntryInstall, WhatIsNotARegularFileIsLeftAloneAndTheRestIsInstalled) {
  struct Target {
    const char* name;
    fs::path path;
  };
  const Target targets[] = {{"launcher entry", launcher()},
                            {"cancel entry", cancel_entry()},
                            {"icon", icon()},
                            {"mimeapps.list", mimeapps()}};
  struct Planted {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::function<bool(const fs::path&)> still_there;
  };
  const Planted planted[] = {
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); },
       [](const fs::path& p) { return fs::is_directory(p / "inside"); }},
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const fs::path& p) { return fs::is_fifo(p); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       [](const fs::path& p) { return is_link(p) && fs::read_symlink(p) == "/dev/zero"; }},
  };
  for (const Target& target : targets) {
    for (const Planted& plant : planted) {
      SCOPED_TRACE(std::string(plant.name) + " at the " + target.name);
      std::error_code ec;
      fs::remove_all(data(), ec);
      fs::remove_all(config(), ec);
      const fs::path& bad = target.path;
      fs::create_directories(bad.parent_path());
      plant.plant(bad);

      const auto warnings = install();
      ASSERT_TRUE(warnings.has_value());
      ASSERT_EQ(warnings->size(), 1u) << ::testing::PrintToString(*warnings);
      EXPECT_TRUE(warnings->front().starts_with(bad.string() + " left as it is"))
          << warnings->front();
      EXPECT_TRUE(plant.still_there(bad));
      for (const Target& other : targets) {
        const fs::path& path = other.path;
        if (path == bad) continue;
        EXPECT_TRUE(fs::is_regular_file(path)) << other.name;
      }
    }
  }
}

// The user's mimeapps.list holds every other default application: it is rewritten only when GLib,
// which the desktop reads it with, reads it whole, and otherwise left byte for byte.
TEST_F(DesktopEntryInstall, AMimeappsListThatDoesNotParseIsLeftByteForByte) {
  const std::string unparsable[] = {
      "\xEF\xBB\xBF[Default Applications]\ntext/plain=editor.desktop\n",
      "[Default Applications]\ntext/plain=editor.desktop\nwritten by hand\n"
      "text/html=browser.desktop\n",
  };
  for (const std::string& text : unparsable) {
    SCOPED_TRACE(text);
    write(mimeapps(), text);
    const auto warnings = install();
    ASSERT_TRUE(warnings.has_value());
    ASSERT_EQ(warnings->size(), 1u);
    EXPECT_TRUE(warnings->front().starts_with(mimeapps().string() + " left as it is ("))
        << warnings->front();
    EXPECT_TRUE(warnings->front().ends_with("so tavrik:// links do not open this application"))
        << warnings->front();
    EXPECT_EQ(read(mimeapps()), text);
    EXPECT_TRUE(fs::is_regular_file(launcher()));
  }
}

TEST_F(DesktopEntryInstall, OurDefaultJoinsEveryAssociationOfTheUserAndIsWrittenOnce) {
  const std::string users =
      "# kept by hand\n"
      "[Default Applications]\n"
      "x-scheme-handler/tavrik=tavrik-url-handler.desktop\n"
      "text/plain=editor.desktop;other.desktop;\n"
      "\n"
      "[Added Associations]\n"
      "image/png=viewer.desktop;\n"
      "Name[fr]=Associations\n";
  write(mimeapps(), users);
  ASSERT_EQ(install(), std::vector<std::string>{});
  const std::string now = read(mimeapps());
  for (const char* line : {"# kept by hand\n", "x-scheme-handler/tavrik=com.tavrik.app.desktop\n",
                           "text/plain=editor.desktop;other.desktop;\n", "[Added Associations]\n",
                           "image/png=viewer.desktop;\n", "Name[fr]=Associations\n"}) {
    EXPECT_NE(now.find(line), std::string::npos) << line << "\n" << now;
  }
  EXPECT_EQ(now.find("tavrik-url-handler"), std::string::npos) << now;

  // Already ours, however the user laid the file out: not written again.
  const std::string laid_out =
      "[Default Applications]\nx-scheme-handler/tavrik = com.tavrik.app.desktop\n";
  write(mimeapps(), laid_out);
  const auto written = fs::last_write_time(mimeapps());
  ASSERT_EQ(install(), std::vector<std::string>{});
  EXPECT_EQ(read(mimeapps()), laid_out);
  EXPECT_EQ(fs::last_write_time(mimeapps()), written);
}

// Dotfile managers keep the user's files in a folder of their own and link them into place: the
// link stays, and the file it names is the one that changes.
TEST_F(DesktopEntryInstall, ALinkIsWrittenThroughAndStaysALink) {
  const fs::path kept = home_.file("dotfiles");
  write(kept / "mimeapps.list", "[Default Applications]\ntext/plain=editor.desktop\n");
  write(kept / "tavrik.desktop", "[Desktop Entry]\nName=Old\n");
  fs::create_directories(config());
  fs::create_symlink(kept / "mimeapps.list", mimeapps());
  fs::create_directories(launcher().parent_path());
  fs::create_symlink(kept / "tavrik.desktop", launcher());

  ASSERT_EQ(install(), std::vector<std::string>{});
  ASSERT_TRUE(is_link(mimeapps()));
  ASSERT_TRUE(is_link(launcher()));
  const std::string defaults = read(kept / "mimeapps.list");
  EXPECT_NE(defaults.find("text/plain=editor.desktop\n"), std::string::npos) << defaults;
  EXPECT_NE(defaults.find("x-scheme-handler/tavrik=com.tavrik.app.desktop\n"), std::string::npos)
      << defaults;
  EXPECT_NE(read(kept / "tavrik.desktop").find("Exec=\"/opt/tavrik/tavrik\" %u\n"),
            std::string::npos);

  // A link to nothing is not followed into a file of our making.
  fs::remove(kept / "mimeapps.list");
  const auto warnings = install();
  ASSERT_TRUE(warnings.has_value());
  ASSERT_EQ(warnings->size(), 1u);
  EXPECT_TRUE(warnings->front().starts_with(mimeapps().string() + " left as it is (a link to"))
      << warnings->front();
  EXPECT_FALSE(fs::exists(kept / "mimeapps.list"));
}

}  // namespace
}  // namespace tavrik::platform
