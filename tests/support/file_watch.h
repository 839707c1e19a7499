#pragma once
// Waiting for a file that another process writes, on the file system's own change notices
// (inotify): no polling and no timer. A test that waits for something that never comes is ended
// by ctest's time-out.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
  // The same for at most `timeout` (stretched by the run's patience): nullopt when done(text)
  // still does not hold by then.
  std::optional<std::string> wait_until(const std::function<bool(const std::string&)>& done,
                                        std::chrono::milliseconds timeout);
  // Once the text holds `part`.
  std::string wait_for(const std::string& part);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// How many times `part` stands in `text` (counted from each place it starts, overlaps included).
std::size_t count_of(std::string_view text, std::string_view part);

// Waits until the log a program writes to `log` holds `line` `count` times, for at most
// `timeout` (stretched by the run's patience); false when it does not by then. The shared wait of
// the tests that run the real binary.
bool wait_for_log(const std::filesystem::path& log, std::string_view line, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace tavrik::testing
