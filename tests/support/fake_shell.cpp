/*
 * Plays the desktop shell in memory, with its windows, events, monitors and posted work behind one
 * mutex. Work posted to the main thread waits in a queue until the test calls run_posted. An
 * emitted event is logged and also delivered to the pages listening at that moment, and
 * page_listens releases the callbacks that waited for a page. Most window operations go through
 * window_call, which logs them and updates visibility. Callbacks run with the mutex released, so
 * they may call the shell again.
 */
#include "support/fake_shell.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "support/patience.h"

namespace tavrik::testing {

// Starts with one monitor, whose work area is 40 pixels shorter than its bounds, and with the
// given windows hidden.
FakeShell::FakeShell(std::vector<std::string> windows)
    : monitors_{{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .scale = 1}} {
  for (std::string& label : windows) windows_.emplace(std::move(label), false);
}

void FakeShell::post_to_main(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
}

// JSON has no NaN or infinity, so such a value is sent as null. The result is dropped: a planned
// emit error goes unnoticed by the caller.
void FakeShell::emit_each(const char* event, float value) {
  (void)emit(event, (std::isfinite(value) ? Json(value) : Json(nullptr)).dump());
}

Result<void, std::string> FakeShell::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  // A failed emit leaves no record and wakes no waiter.
  if (emit_error_) return std::unexpected(*emit_error_);
  for (const PageEvent& page : listening_) {
    // Copied for each listening page, as the payload is moved into the log after the loop. A page
    // that starts listening later does not get this event.
    if (page.event == event) delivered_.emplace_back(page, payload_json);
  }
  emits_.push_back({std::string(event), std::move(payload_json)});
  emitted_.notify_all();
  return {};
}

void FakeShell::when_page_listens(std::string_view label, std::string_view event,
                                  std::function<void()> fn) {
  const PageEvent page{std::string(label), std::string(event)};
  {
    std::lock_guard lock(mutex_);
    // The check and the queueing share one lock. Otherwise page_listens could run between them and
    // leave `fn` waiting for a call that has already happened.
    if (std::ranges::find(listening_, page) == listening_.end()) {
      awaited_listeners_.emplace_back(page, std::move(fn));
      return;
    }
  }
  fn();
}

void FakeShell::page_listens(std::string_view label, std::string_view event) {
  const PageEvent page{std::string(label), std::string(event)};
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    // Listed once even if announced twice, so that one emit gives a page one delivery.
    if (std::ranges::find(listening_, page) == listening_.end()) listening_.push_back(page);
    // Callbacks are moved out as they are dropped, so each runs once, even when the page reloads
    // and listens again.
    std::erase_if(awaited_listeners_, [&](auto& awaited) {
      if (awaited.first != page) return false;
      due.push_back(std::move(awaited.second));
      return true;
    });
  }
  for (auto& fn : due) fn();
}

void FakeShell::page_reloaded(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Forgets every event the page listened to, so later emits miss it until page_listens is called
  // again. What it received before stays on record.
  std::erase_if(listening_, [&](const PageEvent& page) { return page.label == label; });
}

std::vector<std::string> FakeShell::delivered(std::string_view label,
                                              std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [page, payload] : delivered_) {
    if (page.label == label && page.event == event) out.push_back(payload);
  }
  return out;
}

bool FakeShell::has_window(std::string_view label) const {
  verify_on_main_thread();
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

Result<void, std::string> FakeShell::window_call(std::string_view action, std::string_view label,
                                                 std::optional<bool> visible) {
  std::lock_guard lock(mutex_);
  auto window = windows_.find(label);
  // An unknown label fails before anything is logged, so window_calls lists just the calls that
  // found their window.
  if (window == windows_.end()) {
    return std::unexpected("window not found: " + std::string(label));
  }
  window_calls_.push_back({std::string(action), std::string(label)});
  // With nullopt the visibility stays as it is: focusing a hidden window is logged but does not
  // show it.
  if (visible) window->second = *visible;
  return {};
}

Result<void, std::string> FakeShell::show_window(std::string_view label) {
  verify_on_main_thread();
  return window_call("show", label, true);
}

Result<void, std::string> FakeShell::hide_window(std::string_view label) {
  verify_on_main_thread();
  return window_call("hide", label, false);
}

Result<void, std::string> FakeShell::focus_window(std::string_view label) {
  verify_on_main_thread();
  return window_call("focus", label, std::nullopt);
}

Result<void, std::string> FakeShell::build_window(const platform::WindowBuilder& builder) {
  verify_on_main_thread();
  std::lock_guard lock(mutex_);
  // The planned error wins over the duplicate check, and neither failure leaves a window or a
  // record.
  if (build_error_) return std::unexpected(*build_error_);
  if (windows_.contains(builder.label)) {
    return std::unexpected("a window labelled " + builder.label + " already exists");
  }
  windows_.emplace(builder.label, builder.visible);
  window_calls_.push_back({"build", builder.label});
  built_.push_back(builder);
  return {};
}

bool FakeShell::is_window_visible(std::string_view label) const {
  verify_on_main_thread();
  // Same answer as is_visible, which a test can call without the main-thread check.
  return is_visible(label);
}

Result<void, std::string> FakeShell::set_window_position(std::string_view label,
                                                         platform::PhysicalPoint top_left) {
  verify_on_main_thread();
  auto moved = window_call("move", label, std::nullopt);
  // window_call has released the mutex by now, so it is taken again. The position is kept only
  // when the window exists.
  if (moved) {
    std::lock_guard lock(mutex_);
    positions_.insert_or_assign(std::string(label), top_left);
  }
  return moved;
}

Result<void, std::string> FakeShell::set_always_on_top(std::string_view label) {
  verify_on_main_thread();
  return window_call("topmost", label, std::nullopt);
}

std::optional<platform::MonitorInfo> FakeShell::primary_monitor() {
  verify_on_main_thread();
  std::lock_guard lock(mutex_);
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front();
}

namespace {
// The right and bottom edges are outside. With monitors spanning 0 to 1920 and 1920 to 3840, x =
// 1920 belongs to the second alone.
bool contains(const platform::PhysicalRect& rect, platform::PhysicalPoint point) {
  return point.x >= rect.left && point.x < rect.right && point.y >= rect.top &&
         point.y < rect.bottom;
}
}  // namespace

std::optional<platform::MonitorInfo> FakeShell::window_monitor(std::string_view label) {
  verify_on_main_thread();
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label) || monitors_.empty()) return std::nullopt;
  auto position = positions_.find(label);
  // The window's top-left corner decides, not its area. A window never positioned, or placed off
  // every monitor, falls back to the first one.
  if (position != positions_.end()) {
    for (const platform::MonitorInfo& monitor : monitors_) {
      if (contains(monitor.bounds, position->second)) return monitor;
    }
  }
  return monitors_.front();
}

std::optional<platform::MonitorInfo> FakeShell::monitor_at(platform::PhysicalPoint point) {
  verify_on_main_thread();
  std::lock_guard lock(mutex_);
  for (const platform::MonitorInfo& monitor : monitors_) {
    if (contains(monitor.bounds, point)) return monitor;
  }
  // A point outside every monitor also gets the first one; nullopt means there are no monitors.
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front();
}

std::optional<platform::PhysicalPoint> FakeShell::cursor_position() {
  verify_on_main_thread();
  std::lock_guard lock(mutex_);
  return cursor_;
}

void FakeShell::set_monitors(std::vector<platform::MonitorInfo> monitors) {
  std::lock_guard lock(mutex_);
  // Order matters: the first monitor is the primary one and the fallback of the lookups.
  monitors_ = std::move(monitors);
}

void FakeShell::set_cursor(std::optional<platform::PhysicalPoint> cursor) {
  std::lock_guard lock(mutex_);
  cursor_ = cursor;
}

std::optional<platform::PhysicalPoint> FakeShell::window_position(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto position = positions_.find(label);
  if (position == positions_.end()) return std::nullopt;
  return position->second;
}

void FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  // Just notes the code for the test and returns; a later call overwrites it.
  exit_code_ = code;
}

std::size_t FakeShell::run_posted() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      // Taken off the queue and run without the lock, so it may post more work. That work runs in
      // this same call and is counted too, hence a task that keeps posting itself would keep the
      // loop from ending.
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    ++ran;
  }
}

std::vector<EmittedEvent> FakeShell::emits() const {
  std::lock_guard lock(mutex_);
  return emits_;
}

std::vector<std::string> FakeShell::payloads(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  for (const EmittedEvent& e : emits_) {
    if (e.event == event) found.push_back(e.payload_json);
  }
  return found;
}

bool FakeShell::wait_for_emits(std::string_view event, std::size_t count,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so events emitted earlier count as well. The wait
  // gives up the mutex, which lets emit add to the log, and false means the time ran out first.
  return emitted_.wait_for(lock, patient(timeout), [&] {
    return static_cast<std::size_t>(std::count_if(
               emits_.begin(), emits_.end(), [&](auto& e) { return e.event == event; })) >= count;
  });
}

std::vector<WindowCall> FakeShell::window_calls() const {
  std::lock_guard lock(mutex_);
  return window_calls_;
}

bool FakeShell::is_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto window = windows_.find(label);
  return window != windows_.end() && window->second;
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void FakeShell::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // A label without a window is ignored. The calls and builds already recorded for it stay.
  if (auto window = windows_.find(label); window != windows_.end()) windows_.erase(window);
}

std::vector<platform::WindowBuilder> FakeShell::built_windows() const {
  std::lock_guard lock(mutex_);
  return built_;
}

void FakeShell::fail_builds(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  build_error_ = std::move(error);
}

void FakeShell::fail_emits(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  emit_error_ = std::move(error);
}

void FakeShell::clear_records() {
  std::lock_guard lock(mutex_);
  // Clears the logs alone: windows, listeners, monitors, built_windows and planned errors stay.
  // payloads and wait_for_emits count from zero afterwards.
  emits_.clear();
  delivered_.clear();
  window_calls_.clear();
}

}  // namespace tavrik::testing
