#pragma once
// How often something that keeps failing is started again: at most `limit` restarts within any
// `window`, so that a process that dies at once is not restarted in a loop. Not thread-safe: one
// owner, on one thread.
#include <chrono>
#include <cstddef>
#include <deque>

namespace tavrik {

class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;

  RestartBudget(std::size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

  // Whether a restart at `now` stays within the budget; one that does counts against it.
  bool take(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
    if (recent_.size() >= limit_) return false;
    recent_.push_back(now);
    return true;
  }
  // Restarts counted within the window that ended at the last take().
  std::size_t taken() const { return recent_.size(); }

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> recent_;
};

}  // namespace tavrik
