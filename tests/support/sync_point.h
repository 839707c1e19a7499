#pragma once
// Waiting at an explicit sync point that another thread reaches. Every wait is bounded, so a
// regression that never gets there fails the test naming what was awaited instead of hanging the
// suite until ctest's time limit. The bound is a safety net, never a measure of speed, and
// stretches with the run's patience.
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "support/patience.h"

namespace tavrik::testing {

inline constexpr std::chrono::seconds kSyncPointLimit{60};

// Takes `point`; past the limit, records a failure naming `what` and returns false, so that the
// waiting thread goes on and the test can end.
template <class Semaphore>
bool wait_at(Semaphore& point, std::string_view what) {
  if (point.try_acquire_for(patient(kSyncPointLimit))) return true;
  ADD_FAILURE() << "never reached: " << what;
  return false;
}

}  // namespace tavrik::testing
