#pragma once
// The asynchronous runtime: worker threads for tasks and timers, a separate pool for work that
// blocks (disk writes, device queries, the end of a recording), and the dedicated threads of
// long-lived loops. Every member may be called from any thread and never waits for the task it
// queues.
#include <chrono>
#include <functional>
#include <stop_token>
#include <string_view>
#include <utility>

namespace tavrik {

// A timer that AsyncRuntime::start_timer set, owned: dropping the handle (or cancel()) stops its
// task unless the task has already begun. Whoever keeps the handle decides how long the timer
// applies, so its task needs no check of whether it still does. Move-only; an empty handle
// holds nothing.
class [[nodiscard]] Timer {
 public:
  Timer() = default;
  // `cancel` stops the task; the runtime that set the timer supplies it.
  explicit Timer(std::move_only_function<void()> cancel) : cancel_(std::move(cancel)) {}
  Timer(Timer&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  void cancel() {
    if (auto stop = std::exchange(cancel_, nullptr)) stop();
  }
  // Whether the handle still holds a timer (which may have run already).
  explicit operator bool() const { return static_cast<bool>(cancel_); }

 private:
  std::move_only_function<void()> cancel_;
};

class AsyncRuntime {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;
  using ThreadBody = std::move_only_function<void(std::stop_token)>;

  virtual ~AsyncRuntime() = default;

  // Runs task on a worker thread.
  virtual void spawn(Task task) = 0;
  // Runs task on the blocking pool, so long waits do not starve the workers.
  virtual void spawn_blocking(Task task) = 0;
  // Runs task on a worker thread once delay has passed, whatever happens meanwhile: for a step
  // that always applies (the next step of a running operation).
  virtual void run_after(std::chrono::milliseconds delay, Task task) = 0;
  // The same, for a task that applies only as long as its owner keeps the returned handle.
  virtual Timer start_timer(std::chrono::milliseconds delay, Task task) = 0;
  // The runtime's clock; tests drive a virtual one.
  virtual Clock::time_point now() const = 0;
  // Runs body on a thread of its own, for a loop that lives long or waits long (capture, encoding,
  // warm capture, sounds). When the runtime shuts down it requests the stop token and joins the
  // thread, so no thread outlives start-up's scope. False when the thread could not be started.
  virtual bool spawn_thread(std::string_view name, ThreadBody body) = 0;
};

}  // namespace tavrik
