/*
 * Runs queued tasks and timers on the calling thread, in a fixed order, against a clock that moves
 * only in advance(). Blocking tasks share the ordinary queue and are merely counted. The mutex
 * guards the queues, clock and thread list, but is released before a task runs or a thread is
 * joined, so that code can call back into the runtime.
 */
#include "support/manual_runtime.h"

#include <algorithm>
#include <iterator>

namespace tavrik::testing {

ManualRuntime::~ManualRuntime() {
  std::vector<NamedThread> threads;
  {
    std::lock_guard lock(mutex_);
    threads = std::move(threads_);
  }
  // Every thread is asked to stop before the first join, so they wind down together.
  for (auto& named : threads) named.thread.request_stop();
  threads.clear();  // joins
}

bool ManualRuntime::spawn_thread(std::string_view name, ThreadBody body) {
  std::lock_guard lock(mutex_);
  if (refuse_threads_) return false;
  threads_.push_back(
      {std::string(name),
       std::jthread([body = std::move(body)](std::stop_token stop) mutable { body(stop); })});
  return true;
}

std::size_t ManualRuntime::wait_for_threads(std::string_view name) {
  std::vector<NamedThread> threads;
  {
    std::lock_guard lock(mutex_);
    // Threads to keep move to the front and the returned tail is waited for; an empty name puts
    // all of them in the tail.
    auto waited = std::ranges::stable_partition(
        threads_, [&](const NamedThread& t) { return !name.empty() && t.name != name; });
    std::ranges::move(waited, std::back_inserter(threads));
    threads_.erase(waited.begin(), waited.end());
  }
  for (auto& named : threads) named.thread.join();
  return threads.size();
}

void ManualRuntime::refuse_threads(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_threads_ = refuse;
}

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
  // The sequence number keeps timers with equal due times apart and in the order they were set.
  timers_.emplace(std::pair{now_ + delay, timer_sequence_++}, std::move(task));
}

Timer ManualRuntime::start_timer(std::chrono::milliseconds delay, Task task) {
  std::lock_guard lock(mutex_);
  const auto key = std::pair{now_ + delay, timer_sequence_++};
  timers_.emplace(key, std::move(task));
  // Erasing by key does nothing once the timer has fired, and the liveness check covers a handle
  // that outlives the runtime.
  return Timer([alive = liveness_.ref(), key] {
    if (ManualRuntime* self = alive.get()) {
      std::lock_guard lock(self->mutex_);
      self->timers_.erase(key);
    }
  });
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
      if (!ready_.empty()) {
        task = std::move(ready_.front());
        ready_.pop_front();
      }
    }
    if (task) {
      task();
      ++ran;
      continue;
    }
    // Reached only with the queue empty; work done by other_ may have queued tasks, so the loop
    // ends only when it reports 0.
    const std::size_t others = other_ ? other_() : 0;
    if (others == 0) return ran;
    ran += others;
  }
}

void ManualRuntime::interleave(std::function<std::size_t()> other) { other_ = std::move(other); }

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
      // The clock moves before the task runs, so timers it sets count from its due time: in
      // advance(100 ms), a timer at 30 that sets another for 50 later sees that one run at 80.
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
