/*
 * Turns each open call into either a stored copy of the URL or the configured error, with one
 * mutex guarding both the list and the error.
 */
#include "support/fake_url_opener.h"

#include "base/result.h"

namespace tavrik::testing {

Result<void, std::string> FakeUrlOpener::open(std::string_view url) {
  std::lock_guard lock(mutex_);
  if (error_) return std::unexpected(*error_);
  opened_.emplace_back(url);
  return {};
}

std::vector<std::string> FakeUrlOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void FakeUrlOpener::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

}  // namespace tavrik::testing
