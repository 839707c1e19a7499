#pragma once
// The asynchronous runtime: worker threads for tasks and timers, and a separate pool for work that
// blocks (the end of a recording). Every member may be called from any thread and never waits for
// the task it queues.
#include <chrono>
#include <functional>

namespace tavrik {

class AsyncRuntime {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  virtual ~AsyncRuntime() = default;

  // Runs task on a worker thread.
  virtual void spawn(Task task) = 0;
  // Runs task on the blocking pool, so long waits do not starve the workers.
  virtual void spawn_blocking(Task task) = 0;
  // Runs task on a worker thread once delay has passed.
  virtual void run_after(std::chrono::milliseconds delay, Task task) = 0;
  // The runtime's clock; tests drive a virtual one.
  virtual Clock::time_point now() const = 0;
};

}  // namespace tavrik
