/*
 * Waits for a file's text to meet a condition by alternating between reading the whole file and
 * blocking on inotify events from its folder. The watch is set up in the constructor, before the
 * first read, so a change that lands between a read and the following wait is already queued and
 * wakes it. The log helper builds on the timed wait.
 */
#include "support/file_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "support/patience.h"

namespace tavrik::testing {

FileWatch::FileWatch(std::filesystem::path path)
    : path_(std::move(path)), fd_(::inotify_init1(IN_CLOEXEC)) {
  if (fd_ >= 0) {
    ::inotify_add_watch(fd_, path_.parent_path().c_str(),
                        IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
  }
}

FileWatch::~FileWatch() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FileWatch::text() const {
  std::ifstream in(path_, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string FileWatch::wait_until(const std::function<bool(const std::string&)>& done) {
  for (;;) {
    std::string current = text();
    // Without an inotify descriptor nothing could wake the loop, so the text comes back even if
    // done(current) is false.
    if (done(current) || fd_ < 0) return current;
    // Any change in the folder: read the file again. The events themselves do not matter.
    char events[4096];
    const ssize_t got = ::read(fd_, events, sizeof events);
    if (got < 0 && errno != EINTR) return text();
  }
}

std::optional<std::string> FileWatch::wait_until(
    const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + patient(timeout);
  for (;;) {
    std::string current = text();
    if (done(current)) return current;
    // The cast drops fractions, so less than 1 ms left counts as timed out. An interrupted poll
    // comes back here and waits only for the remainder.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return std::nullopt;
    pollfd watched{.fd = fd_, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready > 0) {
      char events[4096];
      if (::read(fd_, events, sizeof events) < 0 && errno != EINTR) return std::nullopt;
    }
  }
}

std::string FileWatch::wait_for(const std::string& part) {
  return wait_until([&](const std::string& t) { return t.find(part) != std::string::npos; });
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  // Stepping by one finds overlaps: "aa" in "aaa" counts 2.
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

bool wait_for_log(const std::filesystem::path& log, std::string_view line, std::size_t count,
                  std::chrono::milliseconds timeout) {
  FileWatch watch(log);
  return watch
      .wait_until([&](const std::string& text) { return count_of(text, line) >= count; }, timeout)
      .has_value();
}

}  // namespace tavrik::testing
