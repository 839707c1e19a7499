#pragma once
// A platform::Clock double: both clocks stand still until the test (or a pause) moves them, and a
// pause never waits: it is recorded, moves the clocks on and calls the test's hook, which may
// block the pausing thread as a sync point. Thread-safe.
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace tavrik::testing {

class FakeClock final : public platform::Clock {
 public:
  // 2026-01-15 09:30:00 UTC, an ordinary date.
  FakeClock();

  std::chrono::system_clock::time_point now() override;
  std::chrono::steady_clock::time_point steady_now() override;
  void sleep_for(std::chrono::milliseconds duration) override;

  void set_now(std::chrono::system_clock::time_point now);
  void advance(std::chrono::milliseconds by);
  // Every pause taken so far, in order.
  std::vector<std::chrono::milliseconds> sleeps() const;
  // Called by every pause after it was recorded, on the pausing thread (empty: none).
  void set_on_sleep(std::function<void(std::chrono::milliseconds)> hook);

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point steady_{};
  std::vector<std::chrono::milliseconds> sleeps_;
  std::function<void(std::chrono::milliseconds)> on_sleep_;
};

}  // namespace tavrik::testing
