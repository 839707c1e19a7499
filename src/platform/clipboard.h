#pragma once
// The desktop clipboard, as Unicode text.
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavrik::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Main thread only. Puts `utf8` on the clipboard, replacing what was there; the empty text
  // leaves an empty text on it. The error text describes the platform failure.
  virtual Result<void, std::string> set_text(std::string_view utf8) = 0;
};

}  // namespace tavrik::platform
