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

// Where the desktop looks for the user's own entries and icons (`data`: $XDG_DATA_HOME) and for
// the user's default applications (`config`: $XDG_CONFIG_HOME, mimeapps.list).
struct DesktopFolders {
  std::filesystem::path data;
  std::filesystem::path config;
};
// The user's, from the environment (or their defaults under $HOME).
DesktopFolders user_desktop_folders();

// Blocking (files), never waiting on what it finds: run it off the main thread. Also writes the
// entries the desktop needs besides the launcher (hidden ones, for the desktop portal), and removes
// the entries earlier versions wrote. Each file is its own step: one that is not a regular file
// within a size bound (a folder, a pipe, a link into /dev), or cannot be read, is left as it is
// and the other steps go on; a link is written through to the file it names. mimeapps.list is
// rewritten only when it was missing or was read whole, so that none of the user's other default
// applications is lost. Answers one warning per file left as it was, naming it and why; empty
// when everything is in place.
std::vector<std::string> install_desktop_identity(const DesktopIdentity& identity,
                                                  const DesktopFolders& folders);
inline std::vector<std::string> install_desktop_identity(const DesktopIdentity& identity) {
  return install_desktop_identity(identity, user_desktop_folders());
}

}  // namespace tavrik::platform
