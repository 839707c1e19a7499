#pragma once
// The desktop shell as the core sees it: windows addressed by label, events to every page, and the
// main loop. The Linux implementation lives in platform/linux; tests use a double.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tavrik::platform {

class Shell {
 public:
  virtual ~Shell() = default;

  // Any thread. Queues fn on the main loop and returns at once; never waits for the main thread.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Any thread. Sends the event with its JSON payload text to the page of every window.
  // Delivery is queued on the main loop; the result only reports that the shell is gone.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string payload_json) = 0;

  // Main thread only. Window operations by label; an unknown label is an error.
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;

  // Any thread. Leaves the main loop; the process exits with code.
  virtual void exit(int code) = 0;
};

}  // namespace tavrik::platform
