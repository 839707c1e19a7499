#pragma once
// What the user of a Wayland desktop without the GlobalShortcuts portal binds a key to (GNOME
// before 48, sway and the other wlroots desktops), and the one sentence that says where.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/global_shortcuts.h"

namespace tavrik::platform {

// `current_desktop` is XDG_CURRENT_DESKTOP (names joined by ":", such as "ubuntu:GNOME"); the
// command is `executable` (quoted for a shell when it needs to be) with --toggle.
CommandBinding command_binding(std::string_view current_desktop,
                               const std::filesystem::path& executable);

// "to dictate, ..." with the command, in the desktop's own terms.
std::string binding_hint(const CommandBinding& binding);

}  // namespace tavrik::platform
