/*
 * Keeps a wall clock and a steady clock as plain values behind one mutex. A pause or an advance
 * moves both by the same amount, while set_now shifts the wall clock alone, so a test can make the
 * two drift apart.
 */
#include "support/fake_clock.h"

#include <thread>

namespace tavrik::testing {

using namespace std::chrono;

FakeClock::FakeClock() : wall_(sys_days{year{2026} / 1 / 15} + 9h + 30min) {}

system_clock::time_point FakeClock::now() {
  std::lock_guard lock(mutex_);
  return wall_;
}

steady_clock::time_point FakeClock::steady_now() {
  std::lock_guard lock(mutex_);
  return steady_;
}

void FakeClock::sleep_for(milliseconds duration) {
  std::function<void(milliseconds)> hook;
  {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    wall_ += duration;
    steady_ += duration;
    hook = on_sleep_;
  }
  // Runs on a copy taken under the lock, after the lock is gone, so the hook may block or use this
  // clock without deadlock.
  if (hook) hook(duration);
  // A loop pausing on this clock must not starve the thread that will end it.
  std::this_thread::yield();
}

void FakeClock::set_on_sleep(std::function<void(milliseconds)> hook) {
  std::lock_guard lock(mutex_);
  on_sleep_ = std::move(hook);
}

void FakeClock::set_now(system_clock::time_point now) {
  std::lock_guard lock(mutex_);
  wall_ = now;
}

void FakeClock::advance(milliseconds by) {
  std::lock_guard lock(mutex_);
  wall_ += by;
  steady_ += by;
}

std::vector<milliseconds> FakeClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace tavrik::testing
