#include "support/manual_runtime.h"

namespace tavrik::testing {

void ManualRuntime::spawn(Task task) {
  std::lock_guard lock(mutex_);
  ready_.push_back(std::move(task));
}

void ManualRuntime::spawn_blocking(Task task) {
  std::lock_guard lock(mutex_);
  ++blocking_spawned_;
  ready_.push_back(std::move(task));
}

void ManualRuntime::run_after(std::chrono::milliseconds delay, Task task) {
  std::lock_guard lock(mutex_);
  timers_.emplace(std::pair{now_ + delay, timer_sequence_++}, std::move(task));
}

AsyncRuntime::Clock::time_point ManualRuntime::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::size_t ManualRuntime::run_ready() {
  std::size_t ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (ready_.empty()) return ran;
      task = std::move(ready_.front());
      ready_.pop_front();
    }
    task();
    ++ran;
  }
}

std::size_t ManualRuntime::advance(std::chrono::milliseconds by) {
  std::size_t ran = run_ready();
  Clock::time_point target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + by;
  }
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      auto first = timers_.begin();
      if (first == timers_.end() || first->first.first > target) {
        now_ = target;
        break;
      }
      now_ = first->first.first;
      task = std::move(first->second);
      timers_.erase(first);
    }
    task();
    ran += 1 + run_ready();
  }
  return ran + run_ready();
}

std::size_t ManualRuntime::ready_count() const {
  std::lock_guard lock(mutex_);
  return ready_.size();
}

std::size_t ManualRuntime::timer_count() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

std::size_t ManualRuntime::blocking_spawned() const {
  std::lock_guard lock(mutex_);
  return blocking_spawned_;
}

}  // namespace tavrik::testing
