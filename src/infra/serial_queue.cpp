/*
 * Queues tasks under a mutex and lets a single drain run them in order, outside the lock, so
 * posting goes on meanwhile.
 */
#include "infra/serial_queue.h"

#include <exception>
#include <utility>

#include "base/log.h"

namespace tavrik {

void SerialQueue::post(AsyncRuntime& runtime, AsyncRuntime::Task task) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->tasks.push_back(std::move(task));
    if (shared_->draining) return;
    shared_->draining = true;
  }
  // The lambda shares ownership of the state, so queued tasks still run after the queue object is
  // gone.
  runtime.spawn_blocking([shared = shared_] { drain(shared); });
}

void SerialQueue::drain(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    AsyncRuntime::Task task;
    {
      std::lock_guard lock(shared->mutex);
      // Checking and clearing under one lock leaves no gap where a posted task finds `draining`
      // set but no drain left.
      if (shared->tasks.empty()) {
        shared->draining = false;
        return;
      }
      task = std::move(shared->tasks.front());
      shared->tasks.pop_front();
    }
    // One failing write must not stop the ones queued behind it.
    try {
      task();
    } catch (const std::exception& e) {
      log::error("WARNING: queued write failed: {}", e.what());
    } catch (...) {
      log::error("WARNING: queued write failed");
    }
  }
}

}  // namespace tavrik
