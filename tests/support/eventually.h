#pragma once
// Polls a condition another thread brings about, for up to about two seconds.
#include <chrono>
#include <thread>

namespace tavrik::testing {

template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 400; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace tavrik::testing
