// The real tavrik binary and its tray, driven over the real D-Bus protocol as a desktop panel
// drives it: a watcher of our own on the test session's bus sees the item register and reads it,
// the menu's "settings" item shows the settings window (seen on the X server), and "quit" ends
// the process with exit code 0.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <optional>
#include <string>

#include "support/app_process.h"
#include "support/desktop/bus_calls.h"
#include "support/desktop/status_notifier_watcher.h"
#include "support/desktop/tray_menu.h"
#include "support/desktop/window_map_watch.h"
#include "support/temp_app_dir.h"

namespace tavrik {
namespace {

using testing::call_method;
using testing::get_property;
using testing::iterate_until;

// The exit of a child, learnt from the main context.
class ChildExit {
 public:
  explicit ChildExit(testing::AppProcess& process) : process_(process) {
    g_child_watch_add(
        process.pid(),
        [](GPid, gint status, gpointer self) {
          auto* watch = static_cast<ChildExit*>(self);
          watch->status_ = status;
          watch->process_.reaped();
        },
        this);
  }
  bool exited() const { return status_.has_value(); }
  int status() const { return *status_; }

 private:
  testing::AppProcess& process_;
  std::optional<int> status_;
};

TEST(TrayEndToEnd, TheMenuShowsTheSettingsWindowAndQuitEndsTheProcessWithCodeZero) {
  testing::Connection bus = testing::connect_session_bus();
  ASSERT_TRUE(bus) << "needs the test session's D-Bus";
  testing::StatusNotifierWatcher watcher;
  iterate_until([&] { return watcher.owns_name() || watcher.lost_name(); });
  ASSERT_TRUE(watcher.owns_name()) << "another StatusNotifierWatcher is on the bus";
  testing::WindowMapWatch windows;
  ASSERT_TRUE(windows.connected()) << "needs the test session's X display";

  testing::TempAppDir folder;
  testing::AppProcess app(folder.path(), {});
  ASSERT_TRUE(app.started());
  const long pid = app.pid();
  ChildExit exit(app);

  // Other processes of the session may register too; ours is the one with its pid.
  const testing::StatusNotifierWatcher::Item* item = nullptr;
  iterate_until([&] {
    for (const auto& each : watcher.items()) {
      if (each.pid == pid) item = &each;
    }
    return item != nullptr || exit.exited();
  });
  ASSERT_TRUE(item) << "the application ended before registering:\n" << app.log();
  const std::string service = item->bus_name;
  const std::string path = item->path;

  const char* kItem = "org.kde.StatusNotifierItem";
  auto tooltip = get_property(bus.get(), service, path, kItem, "ToolTip");
  ASSERT_TRUE(tooltip) << tooltip.error();
  const char* title = nullptr;
  g_variant_get(tooltip->get(), "(&sa(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
  EXPECT_STREQ(title, "Tavrik");

  // The test display has one monitor at 96 DPI: the 16 px image, as it is.
  auto pixmaps = get_property(bus.get(), service, path, kItem, "IconPixmap");
  ASSERT_TRUE(pixmaps) << pixmaps.error();
  ASSERT_EQ(g_variant_n_children(pixmaps->get()), 1u);
  gint32 width = 0;
  gint32 height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps->get(), 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 16);
  EXPECT_EQ(height, 16);
  EXPECT_EQ(g_variant_n_children(bytes), 16u * 16u * 4u);
  g_variant_unref(bytes);
  EXPECT_EQ(app.log_count("[TRAY] DPI 1.00 -> expected 16px, using 16px PNG\n"), 1u);

  auto menu = get_property(bus.get(), service, path, kItem, "Menu");
  ASSERT_TRUE(menu) << menu.error();
  const std::string menu_path = g_variant_get_string(menu->get(), nullptr);
  const std::map<std::string, gint32> ids = testing::menu_item_ids(bus.get(), service, menu_path);
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_TRUE(ids.contains("Paramètres") && ids.contains("Quitter"));
  EXPECT_LT(ids.at("Paramètres"), ids.at("Quitter"));

  auto click = [&](gint32 id) {
    return testing::click_menu_item(bus.get(), service, menu_path, id);
  };
  ASSERT_TRUE(click(ids.at("Paramètres")));
  iterate_until([&] {
    windows.drain();
    return windows.saw_mapped("Tavrik - Paramètres") || exit.exited();
  });
  EXPECT_TRUE(windows.saw_mapped("Tavrik - Paramètres")) << app.log();

  ASSERT_TRUE(click(ids.at("Quitter")));
  iterate_until([&] { return exit.exited(); });
  ASSERT_TRUE(WIFEXITED(exit.status())) << "status " << exit.status() << "\n" << app.log();
  EXPECT_EQ(WEXITSTATUS(exit.status()), 0) << app.log();
}

}  // namespace
}  // namespace tavrik
