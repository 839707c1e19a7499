#pragma once
// Waiting for a file that another process writes, on the file system's own change notices
// (inotify): no polling and no timer. A test that waits for something that never comes is ended
// by ctest's time-out.
#include <filesystem>
#include <functional>
#include <string>

namespace tavrik::testing {

// Watches the folder of `path` from construction on, so a change made right after it is seen.
class FileWatch {
 public:
  explicit FileWatch(std::filesystem::path path);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // The file's text (empty while it does not exist).
  std::string text() const;
  // Returns the text once `done(text)` holds, checking it again after every change to the
  // folder (a write, or a rename over the file, as atomic saves do).
  std::string wait_until(const std::function<bool(const std::string&)>& done);
  // Once the text holds `part`.
  std::string wait_for(const std::string& part);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace tavrik::testing
