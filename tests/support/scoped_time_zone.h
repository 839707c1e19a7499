#pragma once
// Sets TZ for the process while the object lives (local time, UTC offsets), then restores it.
// POSIX rule strings such as "CET-1CEST,M3.5.0,M10.5.0/3" need no time-zone database.
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace tavrik::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz) {
    if (const char* old = ::getenv("TZ")) previous_ = old;
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace tavrik::testing
