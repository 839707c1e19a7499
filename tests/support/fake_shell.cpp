#include "support/fake_shell.h"

#include <algorithm>

namespace tavrik::testing {

FakeShell::FakeShell(std::vector<std::string> windows) {
  for (std::string& label : windows) windows_.emplace(std::move(label), false);
}

void FakeShell::post_to_main(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
}

std::expected<void, std::string> FakeShell::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  if (emit_error_) return std::unexpected(*emit_error_);
  emits_.push_back({std::string(event), std::move(payload_json)});
  emitted_.notify_all();
  return {};
}

bool FakeShell::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::expected<void, std::string> FakeShell::window_call(std::string_view action,
                                                        std::string_view label,
                                                        std::optional<bool> visible) {
  std::lock_guard lock(mutex_);
  auto window = windows_.find(label);
  if (window == windows_.end()) {
    return std::unexpected("window not found: " + std::string(label));
  }
  window_calls_.push_back({std::string(action), std::string(label)});
  if (visible) window->second = *visible;
  return {};
}

std::expected<void, std::string> FakeShell::show_window(std::string_view label) {
  return window_call("show", label, true);
}

std::expected<void, std::string> FakeShell::hide_window(std::string_view label) {
  return window_call("hide", label, false);
}

std::expected<void, std::string> FakeShell::focus_window(std::string_view label) {
  return window_call("focus", label, std::nullopt);
}

void FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

std::size_t FakeShell::run_posted() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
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
  return emitted_.wait_for(lock, timeout, [&] {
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
  if (auto window = windows_.find(label); window != windows_.end()) windows_.erase(window);
}

void FakeShell::fail_emits(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  emit_error_ = std::move(error);
}

void FakeShell::clear_records() {
  std::lock_guard lock(mutex_);
  emits_.clear();
  window_calls_.clear();
}

}  // namespace tavrik::testing
