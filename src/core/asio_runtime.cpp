/*
 * Runs tasks on two Asio thread pools, one for ordinary tasks and timers and one for blocking
 * work. Whichever way a task is queued, it runs through run_guarded, so an exception ends in a
 * warning on stderr.
 */
#include "core/asio_runtime.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <exception>

namespace tavrik {

namespace {
// A task that throws must not take a pool thread (and the process) down with it.
void run_guarded(const AsyncRuntime::Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "WARNING: background task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "WARNING: background task failed\n");
  }
}
}  // namespace

struct AsioRuntime::Pools {
  Pools(unsigned workers, unsigned blocking) : tasks(workers), blocking_pool(blocking) {}
  asio::thread_pool tasks;
  asio::thread_pool blocking_pool;
};

AsioRuntime::AsioRuntime(unsigned workers, unsigned blocking_threads)
    : pools_(std::make_unique<Pools>(workers, blocking_threads)) {}

// Both pools are stopped before either is joined, so neither starts more queued work during the
// wait. join still waits for tasks already running, so a task that never returns would hold up the
// destructor.
AsioRuntime::~AsioRuntime() {
  pools_->tasks.stop();
  pools_->blocking_pool.stop();
  pools_->tasks.join();
  pools_->blocking_pool.join();
}

void AsioRuntime::spawn(Task task) {
  asio::post(pools_->tasks, [task = std::move(task)] { run_guarded(task); });
}

void AsioRuntime::spawn_blocking(Task task) {
  asio::post(pools_->blocking_pool, [task = std::move(task)] { run_guarded(task); });
}

void AsioRuntime::run_after(std::chrono::milliseconds delay, Task task) {
  // The handler holds a shared pointer to its own timer, because destroying the timer when this
  // function returns would cancel the wait.
  auto timer = std::make_shared<asio::steady_timer>(pools_->tasks, delay);
  timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
    if (!ec) run_guarded(task);
  });
}

AsyncRuntime::Clock::time_point AsioRuntime::now() const { return Clock::now(); }

}  // namespace tavrik
