// The GTK shell's monitor, pointer and placement operations under Xvfb, and the start placement
// of the overlay through them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "core/overlay_placement.h"
#include "platform/linux/gtk_shell.h"
#include "platform/pixels.h"
#include "support/gtk_test_display.h"

namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  return testing::pump_main_loop_until(done, timeout);
}

class OverlayPlacementLinux : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    display_ok_ = testing::open_gtk_display();
  }

  void SetUp() override {
    if (!display_ok_) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    GtkShellOptions options;
    options.windows = {WindowSpec{.label = "overlay",
                                  .title = "Overlay",
                                  .url = "index.html",
                                  .width = 220,
                                  .height = 80,
                                  .resizable = false,
                                  .decorations = false,
                                  .always_on_top = true,
                                  .skip_taskbar = true,
                                  .focusable = false}};
    options.serve_asset = [](std::string_view) -> std::expected<AssetResponse, std::string> {
      return AssetResponse{"/index.html", "<!doctype html><p>overlay", "text/html",
                           "default-src 'self'"};
    };
    options.access = [](std::string_view, std::string_view,
                        std::string_view) -> std::expected<void, std::string> { return {}; };
    options.dispatch = [](CommandCall) { return false; };
    shell_ = std::make_unique<GtkShell>(std::move(options));
    shell_->create_windows();
  }

  void TearDown() override {
    shell_.reset();
    pump_until([] { return false; }, 50ms);
  }

  static inline bool display_ok_ = false;
  std::unique_ptr<GtkShell> shell_;
};

TEST_F(OverlayPlacementLinux, MonitorsAndPointerAreReported) {
  std::optional<MonitorInfo> primary = shell_->primary_monitor();
  ASSERT_TRUE(primary.has_value());
  GdkScreen* screen = gdk_screen_get_default();
  EXPECT_EQ(primary->bounds.width(), gdk_screen_get_width(screen) * primary->scale);
  EXPECT_EQ(primary->bounds.height(), gdk_screen_get_height(screen) * primary->scale);
  EXPECT_GE(primary->scale, 1);
  EXPECT_GE(primary->work_area.left, primary->bounds.left);
  EXPECT_LE(primary->work_area.right, primary->bounds.right);

  std::optional<PhysicalPoint> cursor = shell_->cursor_position();
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(shell_->monitor_at(*cursor), primary);
  EXPECT_EQ(shell_->window_monitor("overlay"), primary);
  EXPECT_FALSE(shell_->window_monitor("nothing").has_value());
}

TEST_F(OverlayPlacementLinux, StartPlacementMovesAndShows) {
  const MonitorInfo primary = *shell_->primary_monitor();
  EXPECT_FALSE(shell_->is_window_visible("overlay"));
  show_overlay_for_recording(*shell_, "left");
  EXPECT_TRUE(shell_->is_window_visible("overlay"));
  GtkWindow* overlay = shell_->window("overlay");
  const PhysicalPoint expected =
      unscale_point({OVERLAY_MARGIN, primary.bounds.height() - START_BOTTOM_OFFSET}, primary.scale);
  ASSERT_TRUE(pump_until([&] {
    int x = -1;
    int y = -1;
    gtk_window_get_position(overlay, &x, &y);
    return x == expected.x && y == expected.y;
  }));

  EXPECT_FALSE(shell_->set_window_position("nothing", {0, 0}));
  EXPECT_FALSE(shell_->set_always_on_top("nothing"));
  EXPECT_FALSE(shell_->is_window_visible("nothing"));
}

}  // namespace
}  // namespace tavrik::platform
