#pragma once
// The application version: the package version of the application context, sent as
// "X-App-Version", compared with the remote configuration's minimum and with releases.
#include <string_view>

namespace tavrik {

inline constexpr std::string_view kAppVersion = "1.0.0";

}  // namespace tavrik
