#pragma once
// A platform::FileClipboard double: keeps the last list of files, or fails with a given error.
// Thread-safe.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/file_clipboard.h"

namespace tavrik::testing {

class FakeFileClipboard : public platform::FileClipboard {
 public:
  Result<void, std::string> set_files(std::span<const std::filesystem::path> files) override;

  // nullopt until files were set.
  std::optional<std::vector<std::filesystem::path>> files() const;
  // From now on set_files fails with this error and leaves the clipboard as it was.
  void fail_with(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::filesystem::path>> files_;
  std::optional<std::string> error_;
};

}  // namespace tavrik::testing
