#pragma once
// Hands work to the GTK main thread from any thread and waits for it: the clipboard and the X11
// display connection may only be used there.
#include <glib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace tavrik::platform {

class MainThread {
 public:
  // Construct on the main thread.
  MainThread() : id_(std::this_thread::get_id()) {}

  bool is_current() const { return std::this_thread::get_id() == id_; }

  // Runs fn on the main thread (at once when called there) and answers its result, or nullopt
  // when the main loop did not run it within `timeout` (it may still run later).
  template <class T>
  std::optional<T> call(std::function<T()> fn,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    if (is_current()) return fn();
    struct Job {
      std::function<T()> fn;
      std::promise<T> promise;
    };
    auto* job = new Job{std::move(fn), {}};
    std::future<T> answer = job->promise.get_future();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Job> job(static_cast<Job*>(data));
          job->promise.set_value(job->fn());
          return G_SOURCE_REMOVE;
        },
        job, nullptr);
    if (answer.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

 private:
  std::thread::id id_;
};

}  // namespace tavrik::platform
