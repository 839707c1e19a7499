#include "support/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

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
    if (done(current) || fd_ < 0) return current;
    // Any change in the folder: read the file again. The events themselves do not matter.
    char events[4096];
    const ssize_t got = ::read(fd_, events, sizeof events);
    if (got < 0 && errno != EINTR) return text();
  }
}

std::string FileWatch::wait_for(const std::string& part) {
  return wait_until([&](const std::string& t) { return t.find(part) != std::string::npos; });
}

}  // namespace tavrik::testing
