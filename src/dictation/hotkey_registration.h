#pragma once
// The hotkeys as the rest of the application registers them: the hotkey layer of the dictation
// services, with the controller's press handler.
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/app_handle.h"
#include "dictation/recording_controller.h"
#include "platform/global_shortcuts.h"

namespace tavrik {

// Makes `text` the application's only shortcut, its presses starting and stopping recordings.
// "Invalid hotkey: {}" (text as received; the shortcuts held stay) or "Failed to register hotkey:
// {}". Pending: the desktop binds it later. Main thread.
Result<platform::Registration, std::string> register_hotkey(const AppHandle& app,
                                                            const ServicesPtr& services,
                                                            std::string_view text);

// The desktop asks the user for the cancel hotkey of the current setting now (at start, after a
// change of the setting), not during the recording that registers it (Hotkeys). Main thread.
void ask_ahead_for_cancel_hotkey(const AppHandle& app, const ServicesPtr& services);

// A desktop that asks the user answers after the registration returned. Once it has bound the
// toggle hotkey, "Registered hotkey: {}" (the text as registered); once it has bound the cancel
// hotkey, "Cancel hotkey registered". A toggle hotkey it refuses is reported like a failed
// registration ("Failed to register hotkey: {}" and "hotkey-error"), a refused cancel hotkey like
// a failed cancel registration. Main thread.
void report_hotkey_answers(const AppHandle& app, const ServicesPtr& services);

}  // namespace tavrik
