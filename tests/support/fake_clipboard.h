#pragma once
// A platform::Clipboard double: keeps the last text, or fails with a given error. Thread-safe.
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/clipboard.h"

namespace tavrik::testing {

class FakeClipboard : public platform::Clipboard {
 public:
  Result<void, std::string> set_text(std::string_view utf8) override;

  // nullopt until a text was set.
  std::optional<std::string> text() const;
  std::size_t set_count() const;
  // From now on set_text fails with this error and leaves the clipboard as it was.
  void fail_with(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::optional<std::string> error_;
  std::size_t set_count_ = 0;
};

}  // namespace tavrik::testing
