#pragma once
// Opens URLs with the desktop's default handler through GIO (the same lookup xdg-open uses).
#include "base/result.h"
#include "platform/url_opener.h"

namespace tavrik::platform {

class GioUrlOpener final : public UrlOpener {
 public:
  Result<void, std::string> open(std::string_view url) override;
};

}  // namespace tavrik::platform
