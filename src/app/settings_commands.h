#pragma once
// get_settings and save_settings: the settings page reads and replaces the nineteen settings. The
// save ties the settings to the hotkey layer and to warm capture.
#include <functional>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "base/result.h"

namespace tavrik {

std::vector<CommandSpec> settings_commands();

// Answers the live settings as their JSON object. Never fails.
CommandResult get_settings(const AppHandle& app, const CommandCall& call);

// Replaces all nineteen live settings with the "settings" argument (every member required) and
// writes config.json. An argument error changes nothing; a write error is answered, but the new
// values stay live. After a successful write it registers the toggle hotkey again when its text
// changed (main thread) and starts, stops or restarts warm capture (on the blocking pool: a stop
// waits for the capture thread), then answers null. The main thread never waits for the disk or
// for a thread.
void save_settings(const App& app, const CommandCall& call, CommandAnswer reply);

using ConfigSaved = std::function<void(Result<void, std::string>)>;

// Call with the settings mutex held, `config` being the live settings just changed: their file
// text goes to AppState::config_writes, so config.json follows the changes in their order. `saved`
// gets the write's outcome on the writing thread (at once when the settings cannot be written out
// at all).
void save_config_in_order(const AppHandle& app, const AppConfig& config, ConfigSaved saved);

}  // namespace tavrik
