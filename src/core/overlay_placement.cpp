/*
 * Works out the overlay's top-left corner and has the shell move, show and raise the window. A
 * recording start and a reposition each pick a monitor, compute a pointer-based point only for
 * "cursor", and let overlay_position_for choose the final corner. Staying on top is a separate
 * loop of ticks, each scheduling the next until the phase is Idle.
 */
#include "core/overlay_placement.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/ignore.h"
#include "base/main_thread.h"
#include "core/app_state.h"
#include "platform/pixels.h"

namespace tavrik {

namespace {

using platform::PhysicalPoint;
using platform::PhysicalRect;
using namespace std::chrono_literals;

using platform::saturate_int32;

// Idle alone ends the loop; Done and Error keep it running. The window is looked up inside the
// posted task, because it may be gone by the time the main thread gets there. The next tick is
// scheduled without waiting for that task.
void keep_on_top_tick(AppHandle app) {
  if (current_phase(*app.state) == RecordingPhase::Idle) {
    app.state->keep_on_top_running.exchange(false);
    return;
  }
  platform::Shell& shell = app.shell();
  shell.post_to_main([&shell] {
    if (shell.has_window(kOverlayLabel)) force_topmost(shell, kOverlayLabel);
  });
  app.runtime.run_after(200ms, [app] { keep_on_top_tick(app); });
}

}  // namespace

PhysicalPoint near_cursor_position(PhysicalPoint cursor, const PhysicalRect& work_area,
                                   std::uint32_t overlay_height, std::int32_t scale) {
  // A scale below 1 counts as 1, so no distance becomes zero or negative. The sums are done in 64
  // bits and narrowed only on return.
  const std::int64_t s = std::max(scale, 1);
  // The maximum first, so that on a work area too small for both margins the right and bottom
  // limits win.
  const std::int64_t x = std::min<std::int64_t>(
      std::max<std::int64_t>(std::int64_t{cursor.x} - s * (kOverlayWidth / 2),
                             std::int64_t{work_area.left} + s * kOverlayMargin),
      std::int64_t{work_area.right} - s * (kOverlayWidth + kOverlayMargin));
  // With scale 1, a work area from 0 to 1040, height 80 and the pointer at y 1000, the wish is
  // 1030 but the limit is 1040 - 140, so y is 900.
  const std::int64_t y = std::min<std::int64_t>(
      std::max<std::int64_t>(std::int64_t{cursor.y} + s * 30,
                             std::int64_t{work_area.top} + s * kOverlayMargin),
      std::int64_t{work_area.bottom} - s * (std::int64_t{overlay_height} + kOverlayMargin));
  return {saturate_int32(x), saturate_int32(y)};
}

PhysicalPoint overlay_position_for(std::string_view position, const platform::MonitorInfo& monitor,
                                   std::int32_t bottom_offset,
                                   std::optional<PhysicalPoint> cursor_point) {
  // Returned as it is, without regard to `monitor`: the point comes from the monitor under the
  // pointer, which may be a different one.
  if (position == "cursor" && cursor_point) return *cursor_point;
  const PhysicalRect& bounds = monitor.bounds;
  const std::int64_t s = std::max(monitor.scale, 1);
  const std::int64_t width = bounds.width();
  // The offset reaches up to the window's top edge: on a 1080 px high monitor at top 0 and scale
  // 1, offset 140 gives y 940, leaving 60 px below the 80 px window.
  const std::int64_t y = std::int64_t{bounds.top} + bounds.height() - s * bottom_offset;
  // Relative to the monitor's left edge, which is added on return. For a width of 1920 at scale 1,
  // left gives 60, right 1640 and centred 850.
  std::int64_t x = 0;
  if (position == "left") {
    x = s * kOverlayMargin;
  } else if (position == "right") {
    x = width - s * (kOverlayWidth + kOverlayMargin);
  } else {
    // Truncates toward zero, also for a monitor narrower than the overlay.
    x = (width - s * kOverlayWidth) / 2;
  }
  return {saturate_int32(bounds.left + x), saturate_int32(y)};
}

std::optional<PhysicalPoint> overlay_position_near_cursor(platform::Shell& shell,
                                                          std::uint32_t overlay_height) {
  verify_on_main_thread();
  const std::optional<PhysicalPoint> cursor = shell.cursor_position();
  if (!cursor) return std::nullopt;
  const std::optional<platform::MonitorInfo> monitor = shell.monitor_at(*cursor);
  if (!monitor) return std::nullopt;
  return near_cursor_position(*cursor, monitor->work_area, overlay_height, monitor->scale);
}

void force_topmost(platform::Shell& shell, std::string_view label) {
  verify_on_main_thread();
  ignore_failure(shell.set_always_on_top(label), "the next tick tries again");
}

void show_overlay_for_recording(platform::Shell& shell, std::string_view overlay_position) {
  verify_on_main_thread();
  if (!shell.has_window(kOverlayLabel)) return;
  if (std::optional<platform::MonitorInfo> monitor = shell.primary_monitor()) {
    std::optional<PhysicalPoint> cursor_point;
    if (overlay_position == "cursor") {
      cursor_point = overlay_position_near_cursor(shell, kStartCursorHeight);
    }
    const PhysicalPoint at =
        overlay_position_for(overlay_position, *monitor, kStartBottomOffset, cursor_point);
    // Moved before it is shown, so that a hidden overlay does not first appear at its old place.
    ignore_failure(shell.set_window_position(kOverlayLabel, at), "it shows where it was");
  }
  ignore_failure(shell.show_window(kOverlayLabel), "the recording runs without it");
  force_topmost(shell, kOverlayLabel);
}

void reposition_overlay_to(platform::Shell& shell, std::string_view position) {
  verify_on_main_thread();
  if (!shell.has_window(kOverlayLabel)) return;
  const std::optional<platform::MonitorInfo> monitor = shell.window_monitor(kOverlayLabel);
  if (!monitor) return;
  std::optional<PhysicalPoint> cursor_point;
  if (position == "cursor") {
    // The height of 60 instead of 80 lets the corner sit 20 px, times the scale, lower at the
    // bottom edge than at a recording start.
    cursor_point = overlay_position_near_cursor(shell, kRepositionCursorHeight);
  }
  const PhysicalPoint at =
      overlay_position_for(position, *monitor, kRepositionBottomOffset, cursor_point);
  ignore_failure(shell.set_window_position(kOverlayLabel, at), "it stays where it was");
}

// Returns at once. If the phase is already Idle at the first tick, the loop ends without raising
// the window.
void keep_overlay_on_top(const AppHandle& app) {
  app.runtime.run_after(50ms, [app] { keep_on_top_tick(app); });
}

}  // namespace tavrik
