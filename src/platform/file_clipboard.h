#pragma once
// Files on the desktop clipboard, as a file manager would put them there (a paste in a file
// manager or a mail composer receives the files themselves).
#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"

namespace tavrik::platform {

class FileClipboard {
 public:
  virtual ~FileClipboard() = default;

  // Main thread only. Puts the absolute paths on the clipboard, replacing what was there. The
  // error text describes the platform failure.
  virtual Result<void, std::string> set_files(std::span<const std::filesystem::path> files) = 0;
};

}  // namespace tavrik::platform
