#pragma once
// Polls a condition another thread or process brings about, every `every`, for up to `timeout`
// (stretched by the run's patience): the wait of the tests with no main loop to run and no event
// to watch.
#include <chrono>
#include <thread>

#include "support/patience.h"

namespace tavrik::testing {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(2),
                std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + patient(timeout);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace tavrik::testing
