#pragma once
// Runs tasks one at a time, in the order they were posted, on the runtime's blocking pool: the
// writes of one file keep the order of the changes they save, and no thread waits for another's
// write to start its own. Any thread may post; the queue never blocks the poster.
#include <deque>
#include <memory>
#include <mutex>

#include "infra/async_runtime.h"

namespace tavrik {

class SerialQueue {
 public:
  void post(AsyncRuntime& runtime, AsyncRuntime::Task task);

 private:
  struct Shared {
    std::mutex mutex;
    std::deque<AsyncRuntime::Task> tasks;
    bool draining = false;
  };
  static void drain(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tavrik
