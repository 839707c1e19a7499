#pragma once
// The one way the application writes its console lines: progress on standard output, failures and
// warnings on standard error. Each call writes one whole line and flushes it, so lines of several
// threads never interleave and reach a redirected log at once. A Logger puts its component's
// "[Name] " before each line. Never pass a secret; user text goes in as its length.
#include <fmt/format.h>

#include <cstdio>
#include <string_view>
#include <utility>

namespace tavrik::log {

// `prefix` then `text` and a line feed, in one write.
void write_line(std::FILE* stream, std::string_view prefix, std::string_view text);

template <class... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
  write_line(stdout, {}, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
  write_line(stderr, {}, fmt::format(format, std::forward<Args>(args)...));
}

class Logger {
 public:
  // The prefix is "[" + component + "] ".
  explicit Logger(std::string_view component) : prefix_(fmt::format("[{}] ", component)) {}

  template <class... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) const {
    write_line(stdout, prefix_, fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) const {
    write_line(stderr, prefix_, fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  std::string prefix_;
};

}  // namespace tavrik::log
