#pragma once
// A platform::Shell double: records every emit and window call, keeps posted functions until the
// test runs them, and knows the windows it was given. Thread-safe: emits may come from any thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/shell.h"

namespace tavrik::testing {

struct EmittedEvent {
  std::string event;
  std::string payload_json;
  bool operator==(const EmittedEvent&) const = default;
};

struct WindowCall {
  std::string action;  // "show", "hide", "focus", "build", "move" or "topmost"
  std::string label;
  bool operator==(const WindowCall&) const = default;
};

class FakeShell : public platform::Shell {
 public:
  // The windows that exist, all hidden at first (the application's two by default).
  explicit FakeShell(std::vector<std::string> windows = {"overlay", "settings"});

  void post_to_main(std::function<void()> fn) override;
  Result<void, std::string> emit(std::string_view event, std::string payload_json) override;
  // Recorded as an emit of the value's JSON.
  void emit_each(const char* event, float value) override;
  // Runs fn when the test says the page listens (page_listens), or at once when it already does.
  void when_page_listens(std::string_view label, std::string_view event,
                         std::function<void()> fn) override;
  bool has_window(std::string_view label) const override;
  Result<void, std::string> show_window(std::string_view label) override;
  Result<void, std::string> hide_window(std::string_view label) override;
  Result<void, std::string> focus_window(std::string_view label) override;
  // Adds the window (shown when the builder says visible) and keeps the builder.
  Result<void, std::string> build_window(const platform::WindowBuilder& builder) override;
  bool is_window_visible(std::string_view label) const override;
  Result<void, std::string> set_window_position(std::string_view label,
                                                platform::PhysicalPoint top_left) override;
  Result<void, std::string> set_always_on_top(std::string_view label) override;
  std::optional<platform::MonitorInfo> primary_monitor() override;
  std::optional<platform::MonitorInfo> window_monitor(std::string_view label) override;
  std::optional<platform::MonitorInfo> monitor_at(platform::PhysicalPoint point) override;
  std::optional<platform::PhysicalPoint> cursor_position() override;
  void exit(int code) override;

  // Runs the functions posted to the main loop (and those they post) on this thread; answers how
  // many ran.
  std::size_t run_posted();

  std::vector<EmittedEvent> emits() const;
  // The payloads of one event, in emit order.
  std::vector<std::string> payloads(std::string_view event) const;
  // Waits (real time) until `count` emits of `event` were recorded; false on time-out (stretched
  // by the run's patience).
  bool wait_for_emits(std::string_view event, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::vector<WindowCall> window_calls() const;

  // The page of `label` now listens to `event`, as a loaded page does; what waited for that runs
  // here, on the caller's thread. No page listens to anything at first.
  void page_listens(std::string_view label, std::string_view event);
  // The page of `label` was loaded again: it listens to nothing until told.
  void page_reloaded(std::string_view label);
  // The payloads of `event` that reached the page of `label`: those emitted while it listened.
  std::vector<std::string> delivered(std::string_view label, std::string_view event) const;
  bool is_visible(std::string_view label) const;
  std::optional<int> exit_code() const;

  // The monitors, the first being the primary one (none: the shell knows no monitor). At first
  // one 1920 x 1080 monitor at the origin with a 40 px panel at the bottom.
  void set_monitors(std::vector<platform::MonitorInfo> monitors);
  // nullopt: the pointer cannot be read.
  void set_cursor(std::optional<platform::PhysicalPoint> cursor);
  // Where the window was last moved; nullopt before the first move.
  std::optional<platform::PhysicalPoint> window_position(std::string_view label) const;

  void remove_window(std::string_view label);
  // The builders of the windows built so far, in order.
  std::vector<platform::WindowBuilder> built_windows() const;
  // From now on build_window fails with this text (nullopt: succeeds again).
  void fail_builds(std::optional<std::string> error);
  // From now on emit fails with this text (nullopt: succeeds again), as when the shell is gone.
  void fail_emits(std::optional<std::string> error);
  void clear_records();

 private:
  Result<void, std::string> window_call(std::string_view action, std::string_view label,
                                        std::optional<bool> visible);

  mutable std::mutex mutex_;
  mutable std::condition_variable emitted_;
  std::map<std::string, bool, std::less<>> windows_;  // label -> visible
  std::map<std::string, platform::PhysicalPoint, std::less<>> positions_;
  std::vector<platform::MonitorInfo> monitors_;
  std::optional<platform::PhysicalPoint> cursor_;
  std::deque<std::function<void()>> posted_;
  std::vector<EmittedEvent> emits_;
  struct PageEvent {
    std::string label;
    std::string event;
    bool operator==(const PageEvent&) const = default;
  };
  std::vector<PageEvent> listening_;
  std::vector<std::pair<PageEvent, std::string>> delivered_;
  std::vector<std::pair<PageEvent, std::function<void()>>> awaited_listeners_;
  std::vector<WindowCall> window_calls_;
  std::optional<std::string> emit_error_;
  std::vector<platform::WindowBuilder> built_;
  std::optional<std::string> build_error_;
  std::optional<int> exit_code_;
};

}  // namespace tavrik::testing
