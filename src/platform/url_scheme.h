#pragma once
// The `tavrik` URL scheme for this user: a desktop entry in the user's applications folder that
// starts this executable with the link as its one argument, made the default handler of
// x-scheme-handler/tavrik in the user's mimeapps.list. Idempotent.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavrik::platform {

inline constexpr std::string_view kUrlHandlerDesktopId = "tavrik-url-handler.desktop";

// The Exec value for `executable`: the path quoted as freedesktop desktop entries require
// (", `, $ and \ escaped inside the quotes, % doubled), then " %u".
std::string desktop_exec_line(const std::filesystem::path& executable);

// Blocking (files): run it off the main thread. Uses $XDG_DATA_HOME and $XDG_CONFIG_HOME (or
// their defaults under $HOME).
Result<void, std::string> register_url_scheme(std::string_view scheme,
                                              const std::filesystem::path& executable);

}  // namespace tavrik::platform
