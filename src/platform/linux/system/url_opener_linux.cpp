#include "platform/linux/system/url_opener_linux.h"

#include <gio/gio.h>

#include <string>

#include "base/result.h"
#include "platform/linux/common/gobject_ptr.h"

namespace tavrik::platform {

Result<void, std::string> GioUrlOpener::open(std::string_view url) {
  const std::string text(url);
  GError* raw_error = nullptr;
  // GIO resolves the handler from the scheme and starts it with the URL as a single argument.
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    return std::unexpected(std::string(error ? error->message : "unknown error"));
  }
  return {};
}

}  // namespace tavrik::platform
