// The system's clocks; the same on every platform.
#include <thread>

#include "platform/clock.h"

namespace tavrik::platform {

namespace {

// Answers the Clock interface straight from the standard library and keeps no state: now() follows
// the wall clock, which jumps when the system time is set, steady_now() never goes back, and
// sleep_for() blocks the calling thread.
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

std::unique_ptr<Clock> make_system_clock() { return std::make_unique<SystemClock>(); }

}  // namespace tavrik::platform
