#pragma once
// The application as the user's desktop knows it: a launcher entry named after the application id
// in the user's applications folder (so that menus list it, its windows belong to it and the
// desktop portal accepts the id), its icon in the user's hicolor theme, and the handler of the
// application's URL scheme (x-scheme-handler/<scheme> made this entry by default in the user's
// mimeapps.list). Installing again changes only what differs.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavrik::platform {

struct DesktopIdentity {
  std::string app_id;  // "com.tavrik.app": the entry is com.tavrik.app.desktop
  std::string name;    // what menus show
  std::filesystem::path executable;
  std::string url_scheme;  // "tavrik"
  struct Icon {
    std::uint32_t size;  // pixels, square
    std::span<const std::uint8_t> png;
  };
  std::vector<Icon> icons;
};

// The Exec value for `executable`: the path quoted as freedesktop desktop entries require
// (", `, $ and \ escaped inside the quotes, % doubled), then " %u".
std::string desktop_exec_line(const std::filesystem::path& executable);

// Blocking (files): run it off the main thread. Uses $XDG_DATA_HOME and $XDG_CONFIG_HOME (or
// their defaults under $HOME). Also writes the entries the desktop needs besides the launcher
// (hidden ones, for the desktop portal), and removes the entries earlier versions wrote.
Result<void, std::string> install_desktop_identity(const DesktopIdentity& identity);

}  // namespace tavrik::platform
