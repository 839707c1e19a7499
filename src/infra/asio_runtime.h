#pragma once
#include <memory>

#include "infra/async_runtime.h"

namespace tavrik {

// The production runtime on standalone Asio thread pools plus its dedicated threads. shutdown()
// (or the destructor) asks every dedicated thread to stop, drops the timers and the tasks still
// queued on the workers, lets the blocking pool finish its queue (file writes), and joins every
// thread it started.
class AsioRuntime final : public AsyncRuntime {
 public:
  explicit AsioRuntime(unsigned workers = 4, unsigned blocking_threads = 4);
  ~AsioRuntime() override;

  void spawn(Task task) override;
  void spawn_blocking(Task task) override;
  void run_after(std::chrono::milliseconds delay, Task task) override;
  Timer start_timer(std::chrono::milliseconds delay, Task task) override;
  Clock::time_point now() const override;
  bool spawn_thread(std::string_view name, ThreadBody body) override;

  // Idempotent. Afterwards nothing runs and spawn_thread refuses.
  void shutdown();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace tavrik
