#pragma once
// Where the overlay goes and how it stays above other windows. The placement rules are pure
// functions on physical pixels; the rest talks to the shell on the main thread. The layout
// figures below (size, margins, offsets) are the toolkit's pixels: the window is 220 x 80 of
// them, so on a monitor at scale 2 it covers 440 x 160 physical pixels and every distance of the
// layout doubles with it.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "context/window_defs.h"
#include "core/app_handle.h"
#include "platform/shell.h"

namespace tavrik {

inline constexpr std::int32_t kOverlayWidth = 220;
inline constexpr std::int32_t kOverlayHeight = 80;
// Distance kept from the work area's edges and from the monitor's bottom.
inline constexpr std::int32_t kOverlayMargin = 60;
// Overlay heights handed to the cursor placement by its two callers.
inline constexpr std::uint32_t kStartCursorHeight = 80;
inline constexpr std::uint32_t kRepositionCursorHeight = 60;

// Top-left corner next to the pointer: 110 px left of and 30 px below it, kept 60 px inside the
// work area (the right and bottom limits win when the area is too small for both margins), each
// distance times the monitor's scale. Saturates instead of overflowing.
platform::PhysicalPoint near_cursor_position(platform::PhysicalPoint cursor,
                                             const platform::PhysicalRect& work_area,
                                             std::uint32_t overlay_height, std::int32_t scale);

// The placement on a monitor: "left", "right", anything else centred (exact, case-sensitive
// words), `bottom_offset` above the monitor's bottom, from the monitor's own top-left corner so a
// monitor away from the origin works too; distances times the monitor's scale. For "cursor",
// `cursor_point` is used when present (it is in screen coordinates already); without it "cursor"
// centres too.
platform::PhysicalPoint overlay_position_for(std::string_view position,
                                             const platform::MonitorInfo& monitor,
                                             std::int32_t bottom_offset,
                                             std::optional<platform::PhysicalPoint> cursor_point);

// Bottom offsets of the two callers: a recording start (140 = 80 + 60) and reposition_overlay
// (120).
inline constexpr std::int32_t kStartBottomOffset = kOverlayHeight + kOverlayMargin;
inline constexpr std::int32_t kRepositionBottomOffset = 120;

// Main thread. The pointer and its monitor's work area; nullopt when either cannot be read.
std::optional<platform::PhysicalPoint> overlay_position_near_cursor(platform::Shell& shell,
                                                                    std::uint32_t overlay_height);

// Main thread. Raises the window into the topmost band without activating it; failures ignored.
void force_topmost(platform::Shell& shell, std::string_view label);

// Main thread. Places the overlay on the primary monitor for a recording start (the setting
// `overlay_position`), shows it and forces it topmost. Does nothing without the window; without a
// known monitor the window is shown where it was. Every failure is ignored.
void show_overlay_for_recording(platform::Shell& shell, std::string_view overlay_position);

// Main thread (the page's reposition_overlay): moves the overlay to `position` on its current
// monitor without showing, hiding or raising it. Does nothing without the window or its monitor.
void reposition_overlay_to(platform::Shell& shell, std::string_view position);

// Re-asserts topmost every 200 ms (after a first 50 ms) until the phase is Idle, then clears
// AppState::keep_on_top_running. The caller swapped that flag from false to true; the task runs
// on the async runtime and touches the window only through the main thread.
void keep_overlay_on_top(const AppHandle& app);

}  // namespace tavrik
