#pragma once
// An AsyncRuntime double with a virtual clock: no task or timer runs until the test says so, on the
// test's thread. Tasks may be queued from any thread. Dedicated threads (spawn_thread) are real
// threads; the runtime asks them to stop and joins them when it goes, and wait_for_threads() is the
// test's sync point for their end.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/liveness.h"
#include "infra/async_runtime.h"

namespace tavrik::testing {

class ManualRuntime : public AsyncRuntime {
 public:
  ManualRuntime() = default;
  ManualRuntime(const ManualRuntime&) = delete;
  ManualRuntime& operator=(const ManualRuntime&) = delete;
  // Requests every dedicated thread's stop and joins it.
  ~ManualRuntime() override;

  void spawn(Task task) override;
  void spawn_blocking(Task task) override;
  void run_after(std::chrono::milliseconds delay, Task task) override;
  // Dropping the handle takes the timer out of the queue.
  Timer start_timer(std::chrono::milliseconds delay, Task task) override;
  Clock::time_point now() const override;
  bool spawn_thread(std::string_view name, ThreadBody body) override;

  // Runs queued tasks, and those they queue, until none is left; answers how many ran.
  std::size_t run_ready();
  // From now on run_ready (and so advance, at each moment it stops at) also runs `other` until
  // neither has anything left: the main loop's queued calls (FakeShell::run_posted) then run at
  // the same virtual moment as the tasks that posted them. `other` answers how many it ran.
  void interleave(std::function<std::size_t()> other);
  // Moves the virtual clock forward by `by`, running each timer that comes due at its own moment
  // (now() reads its due time meanwhile) followed by the tasks it queued; then run_ready().
  std::size_t advance(std::chrono::milliseconds by);

  std::size_t ready_count() const;
  std::size_t timer_count() const;
  // How many tasks went to the blocking pool so far.
  std::size_t blocking_spawned() const;

  // Waits (without a time limit) until every dedicated thread started so far, or only those of
  // `name`, has ended, without asking them to stop; answers how many there were. A component's
  // own long-lived thread (the sound thread of every application) is left out by naming the one
  // the test waits for.
  std::size_t wait_for_threads(std::string_view name = {});
  // Makes spawn_thread refuse from now on (a system out of threads).
  void refuse_threads(bool refuse);

 private:
  mutable std::mutex mutex_;
  Clock::time_point now_{};
  std::deque<Task> ready_;
  // Ordered by due time, then by the order they were set.
  std::map<std::pair<Clock::time_point, std::size_t>, Task> timers_;
  std::size_t timer_sequence_ = 0;
  std::size_t blocking_spawned_ = 0;
  std::function<std::size_t()> other_;
  struct NamedThread {
    std::string name;
    std::jthread thread;
  };
  std::vector<NamedThread> threads_;
  bool refuse_threads_ = false;
  Liveness<ManualRuntime> liveness_{this};
};

}  // namespace tavrik::testing
