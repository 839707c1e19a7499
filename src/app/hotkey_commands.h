#pragma once
// The hotkey commands: the page switches the toggle hotkey off while it listens for a new one and
// on again afterwards, and asks how to bind the toggle where the desktop gives no global shortcut;
// update_hotkey and detect_hotkey are served for callers outside the page.
#include <vector>

#include "app/command_table.h"

namespace tavrik {

std::vector<CommandSpec> hotkey_commands();

}  // namespace tavrik
