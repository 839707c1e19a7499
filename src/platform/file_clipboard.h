#pragma once
// Files on the desktop clipboard, as a file manager would put them there (a paste in a file
// manager or a mail composer receives the files themselves).
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tavrik::platform {

class FileClipboard {
 public:
  virtual ~FileClipboard() = default;

  // Any thread. Puts the absolute paths on the clipboard, replacing what was there. Off the main
  // thread the work is done on the main thread and this call waits for it, so never call it while
  // holding a lock the main thread may take. The error text describes the platform failure.
  virtual std::expected<void, std::string> set_files(
      std::span<const std::filesystem::path> files) = 0;
};

}  // namespace tavrik::platform
