#pragma once
// Counts the requests to give free heap pages back; the process's heap is left alone.
#include <atomic>
#include <functional>

#include "platform/heap.h"

namespace tavrik::testing {

class FakeHeap final : public platform::Heap {
 public:
  void release_free_memory() override {
    releases.fetch_add(1);
    if (on_release) on_release();
  }

  std::atomic<int> releases{0};
  // Called on the releasing thread, to see what was done by then.
  std::function<void()> on_release;
};

}  // namespace tavrik::testing
