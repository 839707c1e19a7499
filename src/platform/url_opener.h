#pragma once
// Hands a URL to the desktop's default handler for its scheme (the browser for https). The
// Linux implementation is platform/linux/url_opener_linux.h; tests use
// tests/support/fake_url_opener.h.
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavrik::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;

  // Any thread but the main one: it waits until the handler was started. The URL reaches the
  // handler as one unchanged argument, never through a shell. The error text is the system's.
  virtual Result<void, std::string> open(std::string_view url) = 0;
};

}  // namespace tavrik::platform
