#pragma once
// The setup hook: runs once on the main thread when the event loop starts, after the two hidden
// windows exist. Builds the tray, starts what lives for the whole run (sounds, the output-device
// listener, the voice model, warm capture), picks the UI language on a first launch, registers the
// toggle hotkey and shows the start-up overlay for 2.5 s, telling its page the hotkey
// ("show-startup-message") once that page listens, unless a recording has started by then. What
// would make the main thread wait (the device enumeration, the model file, config.json) runs on the
// runtime's blocking pool and logs there.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/result.h"

namespace tavrik {

inline constexpr std::chrono::milliseconds kStartupOverlayMs{2500};

// Main thread, once. A tray that cannot be built is the one error, and stops start-up; every
// other step logs or ignores its own failure. The handle carries the platform services and the
// components start-up built.
Result<void, std::string> setup_app(const App& app);

// Main thread. Hides the start-up overlay, unless a recording has taken it over (the phase is not
// Idle). setup_app runs it 2.5 s after showing the overlay.
void hide_startup_overlay(const AppHandle& app);

// The UI language code for a locale name such as "de_DE.UTF-8", "pt_BR" or "sv": de, es, fi, fr,
// it, nl, pl, pt or sv; anything else (C, POSIX, ja_JP, empty) is "en".
std::string ui_language_for_locale(std::string_view locale);

// The user's UI language from the environment: the first non-empty of LC_ALL, LC_MESSAGES, LANG.
std::string detect_ui_language();

// The first-launch step: when `ui_language` is still empty, sets it to `detected` (and `language`
// too while it is the default "fr"), prints "First launch: detected Windows UI language: {}" and
// queues the save of config.json under the settings mutex (a failed save is logged as "Failed to
// save settings: {}" and leaves the language in memory). Answers the
// code set, or nullopt when the language was already chosen.
std::optional<std::string> apply_first_launch_language(const AppHandle& app,
                                                       const std::string& detected);

}  // namespace tavrik
