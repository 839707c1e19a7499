#pragma once
#include <memory>

#include "core/async_runtime.h"

namespace tavrik {

// The production runtime on standalone Asio thread pools. Destroying it stops the pools and joins
// their threads; tasks still queued are dropped.
class AsioRuntime final : public AsyncRuntime {
 public:
  explicit AsioRuntime(unsigned workers = 4, unsigned blocking_threads = 4);
  ~AsioRuntime() override;

  void spawn(Task task) override;
  void spawn_blocking(Task task) override;
  void run_after(std::chrono::milliseconds delay, Task task) override;
  Clock::time_point now() const override;

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace tavrik
