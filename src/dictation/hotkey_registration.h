#pragma once
// The toggle hotkey as the rest of the application registers it: the hotkey layer of the
// application's dictation services, with the controller's press handler.
#include <expected>
#include <string>
#include <string_view>

#include "core/app_handle.h"

namespace tavrik {

// Makes `text` the application's only shortcut, its presses starting and stopping recordings.
// "Invalid hotkey: {}" (text as received; the shortcuts held stay) or "Failed to register hotkey:
// {}". Main thread.
std::expected<void, std::string> register_hotkey(const AppHandle& app, std::string_view text);

}  // namespace tavrik
