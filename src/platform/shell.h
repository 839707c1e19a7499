#pragma once
// The desktop shell as the core sees it: windows addressed by label, events to every page, and the
// main loop. The Linux implementation lives in platform/linux; tests use a double.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/window_builder.h"

namespace tavrik::platform {

// Screen geometry in physical (device) pixels on the virtual screen; the shell converts from and to
// its toolkit's own units.
struct PhysicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

// Right and bottom are exclusive.
struct PhysicalRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool operator==(const PhysicalRect&) const = default;
};

struct MonitorInfo {
  PhysicalRect bounds;
  PhysicalRect work_area;  // bounds without panels and docks
  std::int32_t scale = 1;  // physical pixels per toolkit pixel
  // The desktop's DPI / 96: `scale` times any text scaling the desktop applies on top; may be
  // fractional (1.25 at 120 DPI). Only as sound as the desktop's settings.
  double dpi_scale = 1.0;
  bool operator==(const MonitorInfo&) const = default;
};

// What the window-event hook is asked about, and what it answers.
enum class WindowEvent { CloseRequested };
enum class WindowEventOutcome { Proceed, Prevent };

class Shell {
 public:
  virtual ~Shell() = default;

  // Any thread. Queues fn on the main loop and returns at once; never waits for the main thread.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Any thread. Sends the event with its JSON payload text to the page of every window.
  // Delivery is queued on the main loop; the result only reports that the shell is gone.
  virtual Result<void, std::string> emit(std::string_view event, std::string payload_json) = 0;

  // Any thread, the real-time audio callback included: allocates nothing and takes no lock. Sends
  // a numeric event every value of which matters, in order (the microphone level, which the page
  // smooths value by value), to the pages that listen, its payload the value as a JSON number
  // (null when not finite). Values wait for a page that reads them at its own pace, up to about
  // 30 s of them at 33 a second. One event name at most goes this way (the first one sent);
  // `event` is kept, not copied: a string literal.
  virtual void emit_each(const char* event, float value) = 0;

  // Main thread only. Runs `fn` once, on the main thread, when the page of the window `label`
  // listens to `event`: at once when it already does, else as soon as it asks to. An event
  // emitted before a page listens reaches nobody there, so a message the page must not miss is
  // sent from here.
  virtual void when_page_listens(std::string_view label, std::string_view event,
                                 std::function<void()> fn) = 0;

  // Main thread only. Window operations by label; an unknown label is an error.
  virtual bool has_window(std::string_view label) const = 0;
  virtual Result<void, std::string> show_window(std::string_view label) = 0;
  virtual Result<void, std::string> hide_window(std::string_view label) = 0;
  virtual Result<void, std::string> focus_window(std::string_view label) = 0;
  // Main thread only. Builds a window that does not exist (any more); an error when the label is
  // taken or the toolkit refuses. The new window loads its page at once.
  virtual Result<void, std::string> build_window(const WindowBuilder& builder) = 0;

  // Main thread only. Whether the window is mapped on screen; false for an unknown label.
  virtual bool is_window_visible(std::string_view label) const = 0;
  // Main thread only. Moves the window's top-left corner to `top_left`; size, visibility and focus
  // stay as they are.
  virtual Result<void, std::string> set_window_position(std::string_view label,
                                                        PhysicalPoint top_left) = 0;
  // Main thread only. Puts the window in the always-on-top band and raises it there, without
  // giving it the focus.
  virtual Result<void, std::string> set_always_on_top(std::string_view label) = 0;

  // Main thread only. Monitors and the pointer; nullopt when the shell cannot tell.
  virtual std::optional<MonitorInfo> primary_monitor() = 0;
  // The monitor showing most of the window.
  virtual std::optional<MonitorInfo> window_monitor(std::string_view label) = 0;
  // The monitor containing the point, or the nearest one.
  virtual std::optional<MonitorInfo> monitor_at(PhysicalPoint point) = 0;
  virtual std::optional<PhysicalPoint> cursor_position() = 0;

  // Any thread. Leaves the main loop; the process exits with code.
  virtual void exit(int code) = 0;
};

}  // namespace tavrik::platform
