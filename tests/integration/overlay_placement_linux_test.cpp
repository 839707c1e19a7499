// The GTK shell's monitor, pointer and placement operations under Xvfb, and the start placement
// of the overlay through them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

#include "base/result.h"
#include "core/overlay_placement.h"
#include "platform/linux/gtk/shell_linux.h"
#include "platform/pixels.h"
#include "support/desktop/gtk_shell_test.h"
#include "support/gtk_test_display.h"

namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;

using testing::pump_until;

// Opens the shell with one undecorated, unfocusable window labelled "overlay"; the tests below
// look at its geometry and visibility, not at its page.
class OverlayPlacementLinux : public testing::GtkShellTest {
 protected:
  GtkShellOptions shell_options() override {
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
    // The requested path is ignored: whatever is asked for, the same small page comes back. It has
    // no script, so the access and dispatch callbacks below can stay trivial.
    options.serve_asset = [](std::string_view) -> Result<AssetResponse, std::string> {
      return AssetResponse{"/index.html", "<!doctype html><p>overlay", "text/html",
                           "default-src 'self'"};
    };
    options.access = [](std::string_view, std::string_view,
                        std::string_view) -> Result<void, std::string> { return {}; };
    options.dispatch = [](CommandCall) { return false; };
    return options;
  }
};

TEST_F(OverlayPlacementLinux, MonitorsAndPointerAreReported) {
  std::optional<MonitorInfo> primary = shell_->primary_monitor();
  ASSERT_TRUE(primary.has_value());
  GdkScreen* screen = gdk_screen_get_default();
  // GDK gives the root window's size in toolkit pixels while the monitor's bounds are physical: a
  // root 640 wide at scale 2 must match bounds 1280 wide. The equality also needs the primary
  // monitor to span the whole screen.
  EXPECT_EQ(primary->bounds.width(),
            gdk_window_get_width(gdk_screen_get_root_window(screen)) * primary->scale);
  EXPECT_EQ(primary->bounds.height(),
            gdk_window_get_height(gdk_screen_get_root_window(screen)) * primary->scale);
  EXPECT_GE(primary->scale, 1);
  EXPECT_GE(primary->work_area.left, primary->bounds.left);
  EXPECT_LE(primary->work_area.right, primary->bounds.right);

  std::optional<PhysicalPoint> cursor = shell_->cursor_position();
  ASSERT_TRUE(cursor.has_value());
  // The whole MonitorInfo is compared, so looking a monitor up by point, by window or as primary
  // must give identical bounds, work area and scale. An unknown label gives no monitor.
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
  // In the toolkit's pixels, where the window's own size is given.
  const PhysicalPoint expected = {kOverlayMargin,
                                  primary.bounds.height() / primary.scale - kStartBottomOffset};
  // Moving a window under X11 is a request, and its new position becomes known as events are
  // handled. The position is therefore polled while the main loop runs; reading it once right
  // after the call could see the old one.
  ASSERT_TRUE(pump_until([&] {
    int x = -1;
    int y = -1;
    gtk_window_get_position(overlay, &x, &y);
    return x == expected.x && y == expected.y;
  }));

  // An unknown label is reported by a false result from these three calls, not by a crash.
  EXPECT_FALSE(shell_->set_window_position("nothing", {0, 0}));
  EXPECT_FALSE(shell_->set_always_on_top("nothing"));
  EXPECT_FALSE(shell_->is_window_visible("nothing"));
}

// Where the X server has the window, not where the toolkit last asked for it.
std::optional<PhysicalPoint> mapped_origin(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // No value means the window is not realized or not shown. The test below relies on this to tell
  // when hiding has taken effect.
  if (surface == nullptr || !gdk_window_is_visible(surface)) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(surface, &x, &y);
  return PhysicalPoint{x, y};
}

// The two targets differ in x, so a position left over from the move made while visible would show
// up as the second start landing at `left` instead of `centre`.
TEST_F(OverlayPlacementLinux, AMoveWhileHiddenHoldsAfterAMoveWhileVisible) {
  GtkWindow* overlay = shell_->window("overlay");
  const MonitorInfo primary = *shell_->primary_monitor();
  const int height = primary.bounds.height() / primary.scale;
  const int width = primary.bounds.width() / primary.scale;
  const PhysicalPoint centre = {(width - kOverlayWidth) / 2, height - kStartBottomOffset};
  const PhysicalPoint left = {kOverlayMargin, height - kRepositionBottomOffset};
  // Takes toolkit pixels, as mapped_origin returns them. An empty position never equals the
  // target, so a window still hidden keeps the wait going; on a timeout the last position is
  // reported if there was one.
  auto lands_at = [&](PhysicalPoint expected) {
    std::optional<PhysicalPoint> at;
    const bool landed = pump_until([&] {
      at = mapped_origin(overlay);
      return at == expected;
    });
    if (!landed && at) ADD_FAILURE() << "at " << at->x << "," << at->y;
    return landed;
  };

  // A recording start, a reposition to "left" while it shows, a cancel, a new start.
  show_overlay_for_recording(*shell_, "center");
  ASSERT_TRUE(lands_at(centre));
  // set_window_position takes physical pixels, so the toolkit point is scaled up first: at scale
  // 2, a toolkit y of 300 is passed as 600, and the window is then expected back at 300.
  ASSERT_TRUE(shell_->set_window_position("overlay", scale_point(left, primary.scale)));
  ASSERT_TRUE(lands_at(left));
  ASSERT_TRUE(shell_->hide_window("overlay"));
  // Waits for the window to be really gone from the screen. Starting again earlier could move it
  // while it is still visible, and the case of a move while hidden would not be tested.
  ASSERT_TRUE(pump_until([&] { return !mapped_origin(overlay); }));
  show_overlay_for_recording(*shell_, "center");
  EXPECT_TRUE(lands_at(centre));
}

// The same screen at scale 2. Each test runs in a process of its own under ctest, so the scale
// set here takes effect; run together with the others in one process, the display is already
// open at scale 1 and the checks hold all the same.
class OverlayPlacementLinuxAtScale2 : public OverlayPlacementLinux {
 protected:
  static void SetUpTestSuite() {
    // Must be read before the base set-up, which may open the display. GDK_SCALE has to be in the
    // environment before that opening too, since GDK takes its scale from there.
    first_to_open_ = gdk_display_get_default() == nullptr;
    setenv("GDK_SCALE", "2", 1);
    OverlayPlacementLinux::SetUpTestSuite();
  }
  static inline bool first_to_open_ = false;
};

TEST_F(OverlayPlacementLinuxAtScale2, EveryPlacementKeepsTheWholeOverlayOnScreen) {
  const MonitorInfo primary = *shell_->primary_monitor();
  // With a display opened earlier the scale may be 1, so this check is skipped; the placements
  // below divide by the reported scale and hold either way.
  if (first_to_open_) {
    EXPECT_EQ(primary.scale, 2);
  }
  GtkWindow* overlay = shell_->window("overlay");
  const int screen_width = primary.bounds.width() / primary.scale;
  const int screen_height = primary.bounds.height() / primary.scale;
  struct Case {
    const char* position;
    PhysicalPoint expected;  // toolkit pixels
  };
  const Case cases[] = {
      {"left", {kOverlayMargin, screen_height - kStartBottomOffset}},
      {"center", {(screen_width - kOverlayWidth) / 2, screen_height - kStartBottomOffset}},
      {"right",
       {screen_width - kOverlayWidth - kOverlayMargin, screen_height - kStartBottomOffset}},
  };
  // The overlay is not hidden between cases, so "center" and "right" also check moving a window
  // that already shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    show_overlay_for_recording(*shell_, c.position);
    int x = -1;
    int y = -1;
    // The message is built after the wait ends, so on failure x and y hold the last position
    // polled.
    EXPECT_TRUE(pump_until([&] {
      gtk_window_get_position(overlay, &x, &y);
      return x == c.expected.x && y == c.expected.y;
    })) << "at "
        << x << "," << y;
    int width = 0;
    int height = 0;
    // The size is in toolkit pixels and must not grow with the scale. For "right", x plus
    // kOverlayWidth is the screen width less kOverlayMargin, so a window of twice the width could
    // run off the edge even at the correct position.
    gtk_window_get_size(overlay, &width, &height);
    EXPECT_EQ(width, kOverlayWidth);
    EXPECT_EQ(height, kOverlayHeight);
  }
}

}  // namespace
}  // namespace tavrik::platform
