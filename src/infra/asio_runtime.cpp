#include "infra/asio_runtime.h"

#include <pthread.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"

namespace tavrik {

namespace {

// A task that throws must not take a pool thread (and the process) down with it.
void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::error("WARNING: background task failed: {}", e.what());
  } catch (...) {
    log::error("WARNING: background task failed");
  }
}

struct DedicatedThread {
  std::jthread thread;
  std::shared_ptr<std::atomic<bool>> finished;
};

}  // namespace

struct AsioRuntime::Pools {
  Pools(unsigned workers, unsigned blocking) : tasks(workers), blocking_pool(blocking) {}
  asio::thread_pool tasks;
  asio::thread_pool blocking_pool;

  std::mutex threads_mutex;
  std::vector<DedicatedThread> threads;
  bool shut_down = false;
};

AsioRuntime::AsioRuntime(unsigned workers, unsigned blocking_threads)
    : pools_(std::make_unique<Pools>(workers, blocking_threads)) {}

AsioRuntime::~AsioRuntime() { shutdown(); }

void AsioRuntime::shutdown() {
  std::vector<DedicatedThread> threads;
  {
    std::lock_guard lock(pools_->threads_mutex);
    if (pools_->shut_down) return;
    pools_->shut_down = true;
    threads = std::move(pools_->threads);
  }
  for (DedicatedThread& t : threads) t.thread.request_stop();
  // Timers and queued tasks are dropped; the blocking pool runs out its queue, so a file write
  // queued just before the exit still reaches the disk.
  pools_->tasks.stop();
  pools_->tasks.join();
  pools_->blocking_pool.join();
  for (DedicatedThread& t : threads) t.thread.join();
}

void AsioRuntime::spawn(Task task) {
  asio::post(pools_->tasks, [task = std::move(task)] { run_guarded(task); });
}

void AsioRuntime::spawn_blocking(Task task) {
  asio::post(pools_->blocking_pool, [task = std::move(task)] { run_guarded(task); });
}

void AsioRuntime::run_after(std::chrono::milliseconds delay, Task task) {
  auto timer = std::make_shared<asio::steady_timer>(pools_->tasks, delay);
  timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
    if (!ec) run_guarded(task);
  });
}

Timer AsioRuntime::start_timer(std::chrono::milliseconds delay, Task task) {
  auto timer = std::make_shared<asio::steady_timer>(pools_->tasks, delay);
  // The flag stops a task whose wait has already completed but which has not begun yet.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  timer->async_wait([timer, cancelled, task = std::move(task)](const std::error_code& ec) {
    if (!ec && !cancelled->load()) run_guarded(task);
  });
  return Timer([weak = std::weak_ptr<asio::steady_timer>(timer), cancelled] {
    cancelled->store(true);
    // Frees the wait at once rather than when it would have come due.
    if (auto waiting = weak.lock()) waiting->cancel();
  });
}

AsyncRuntime::Clock::time_point AsioRuntime::now() const { return Clock::now(); }

bool AsioRuntime::spawn_thread(std::string_view name, ThreadBody body) {
  std::lock_guard lock(pools_->threads_mutex);
  if (pools_->shut_down) return false;
  // Threads that ended are joined here, so the list only holds the living ones.
  std::erase_if(pools_->threads, [](DedicatedThread& t) {
    if (!t.finished->load()) return false;
    t.thread.join();
    return true;
  });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::jthread thread([body = std::move(body), finished,
                         name = std::string(name.substr(0, 15))](std::stop_token stop) mutable {
      pthread_setname_np(pthread_self(), name.c_str());
      run_guarded([&] { body(stop); });
      finished->store(true);
    });
    pools_->threads.push_back({std::move(thread), std::move(finished)});
  } catch (const std::system_error& e) {
    log::error("Failed to start {} thread: {}", name, e.what());
    return false;
  }
  return true;
}

}  // namespace tavrik
