#pragma once
// An AsyncRuntime double with a virtual clock: nothing runs until the test says so, on the test's
// thread. Tasks may be queued from any thread.
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "core/async_runtime.h"

namespace tavrik::testing {

class ManualRuntime : public AsyncRuntime {
 public:
  void spawn(Task task) override;
  void spawn_blocking(Task task) override;
  void run_after(std::chrono::milliseconds delay, Task task) override;
  Clock::time_point now() const override;

  // Runs queued tasks, and those they queue, until none is left; answers how many ran.
  std::size_t run_ready();
  // Moves the virtual clock forward by `by`, running each timer that comes due at its own moment
  // (now() reads its due time meanwhile) followed by the tasks it queued; then run_ready().
  std::size_t advance(std::chrono::milliseconds by);

  std::size_t ready_count() const;
  std::size_t timer_count() const;
  // How many tasks went to the blocking pool so far.
  std::size_t blocking_spawned() const;

 private:
  mutable std::mutex mutex_;
  Clock::time_point now_{};
  std::deque<Task> ready_;
  // Ordered by due time, then by the order they were set.
  std::map<std::pair<Clock::time_point, std::size_t>, Task> timers_;
  std::size_t timer_sequence_ = 0;
  std::size_t blocking_spawned_ = 0;
};

}  // namespace tavrik::testing
