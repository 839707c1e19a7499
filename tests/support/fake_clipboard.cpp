/*
 * Keeps clipboard text in memory behind a mutex; set_text checks for the main thread, while the
 * other methods do not.
 */
#include "support/fake_clipboard.h"

#include "base/main_thread.h"
#include "base/result.h"

namespace tavrik::testing {

Result<void, std::string> FakeClipboard::set_text(std::string_view utf8) {
  verify_on_main_thread();
  std::lock_guard lock(mutex_);
  // Counted before the error check, so failed attempts are included in set_count().
  ++set_count_;
  if (error_) return std::unexpected(*error_);
  text_ = std::string(utf8);
  return {};
}

std::optional<std::string> FakeClipboard::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::size_t FakeClipboard::set_count() const {
  std::lock_guard lock(mutex_);
  return set_count_;
}

void FakeClipboard::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

}  // namespace tavrik::testing
