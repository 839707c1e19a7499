#pragma once
// Names the desktop-entry installer and the portal code share.
#include <string>
#include <string_view>

namespace tavrik::platform {

// The id of the application's second shortcut group, the cancel hotkey's: a desktop that keeps
// one shortcut set per application id and replaces it whole at each change (KDE, GNOME) could not
// otherwise hold the cancel hotkey only while a recording runs. A hidden desktop entry carries it.
inline std::string cancel_shortcuts_app_id(std::string_view app_id) {
  return std::string(app_id) + ".cancel";
}

}  // namespace tavrik::platform
