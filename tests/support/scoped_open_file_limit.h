#pragma once
// While the object lives, this process may hold at most `count` open descriptors (RLIMIT_NOFILE),
// so that code which needs one per level of a deep tree fails as it would on a deeper one.
#include <sys/resource.h>

#include <stdexcept>

namespace tavrik::testing {

class ScopedOpenFileLimit {
 public:
  explicit ScopedOpenFileLimit(rlim_t count) {
    if (::getrlimit(RLIMIT_NOFILE, &previous_) != 0) throw std::runtime_error("getrlimit failed");
    rlimit limited = previous_;
    limited.rlim_cur = count;
    if (::setrlimit(RLIMIT_NOFILE, &limited) != 0) throw std::runtime_error("setrlimit failed");
  }
  ~ScopedOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
  ScopedOpenFileLimit(const ScopedOpenFileLimit&) = delete;
  ScopedOpenFileLimit& operator=(const ScopedOpenFileLimit&) = delete;

 private:
  rlimit previous_{};
};

}  // namespace tavrik::testing
