// The real binary whose web process is killed, as a crash would end it: it starts a new one for
// both windows instead of leaving them blank until the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/settings_store.h"
#include "support/account_emulator.h"
#include "support/app_process.h"
#include "support/desktop/web_processes.h"
#include "support/eventually.h"
#include "support/skip_or_fail.h"
#include "support/temp_app_dir.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;

// The application's log paces the test: each step waits for a line that proves the one before it
// finished, so the kill cannot land while the pages are still loading.
TEST(WebProcessEndToEnd, AKilledWebProcessIsStartedAgainForBothWindows) {
  if (!std::getenv("DISPLAY")) TAVRIK_SKIP_OR_FAIL("needs a display (run under xvfb-run)");
  testing::TempAppDir folder;
  testing::TempAppDir home;
  AppConfig config;
  config.ui_language = "en";
  config.notification_sound = "none";
  folder.write("config.json", *serialize_config(config));
  ::mkdir(home.file("runtime").c_str(), 0700);
  // The two temporary folders are declared first and so outlive the process that uses them. The
  // API address points to a port on which nothing listens, so no request reaches a real server.
  testing::AppProcess app(
      folder.path(), {{"XDG_RUNTIME_DIR", home.file("runtime").string()},
                      {"XDG_DATA_HOME", home.file("data").string()},
                      {"XDG_CONFIG_HOME", home.file("config").string()},
                      {"TAVRIK_API_BASE_URL",
                       "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port())}});
  ASSERT_TRUE(app.wait_for_log("Pages loaded in ")) << app.log();

  // Exactly one process must die: both windows share it, which is why this single kill yields one
  // error line for each window below.
  ASSERT_EQ(testing::kill_web_processes_of(app.pid()), 1u) << app.log();
  ASSERT_TRUE(app.wait_for_log("Web process started again for overlay, settings")) << app.log();
  EXPECT_EQ(app.log_count("ERROR: the web process of window overlay ended (crashed)"), 1u);
  EXPECT_EQ(app.log_count("ERROR: the web process of window settings ended (crashed)"), 1u);
  // Polled, as the process count may take a moment to settle. One new process per window would
  // leave it at 2 and fail here.
  EXPECT_TRUE(testing::eventually([&] { return testing::web_processes_of(app.pid()).size() == 1; },
                                  60s, 50ms))
      << app.log();
}

}  // namespace
}  // namespace tavrik
