/*
 * Holds one optional list of files that set_files replaces as a whole. Setting goes through the
 * main-thread check, while files and fail_with need just the mutex.
 */
#include "support/fake_file_clipboard.h"

#include "base/main_thread.h"
#include "base/result.h"

namespace tavrik::testing {

Result<void, std::string> FakeFileClipboard::set_files(
    std::span<const std::filesystem::path> files) {
  verify_on_main_thread();
  std::lock_guard lock(mutex_);
  if (error_) return std::unexpected(*error_);
  // An empty span stores an empty list, which files() tells apart from nullopt.
  files_.emplace(files.begin(), files.end());
  return {};
}

std::optional<std::vector<std::filesystem::path>> FakeFileClipboard::files() const {
  std::lock_guard lock(mutex_);
  return files_;
}

void FakeFileClipboard::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

}  // namespace tavrik::testing
