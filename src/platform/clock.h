#pragma once
// Time as the application reads it and waits for it: the wall clock (dates, token expiry), a
// monotonic clock (deadlines) and pauses of the calling thread. The system's own comes from
// make_system_clock(); tests pass a virtual one, so that dates and waits are under their control.
#include <chrono>
#include <memory>

namespace tavrik::platform {

class Clock {
 public:
  virtual ~Clock() = default;

  // Any thread.
  virtual std::chrono::system_clock::time_point now() = 0;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  // Any thread but the main one, which never waits.
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

std::unique_ptr<Clock> make_system_clock();

}  // namespace tavrik::platform
