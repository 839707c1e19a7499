#pragma once
// get_settings and save_settings: the settings page reads and replaces the nineteen settings.
#include <vector>

#include "core/command_table.h"

namespace tavrik {

std::vector<CommandSpec> settings_commands();

// Answers the live settings as their JSON object. Never fails.
CommandResult get_settings(const AppHandle& app, const CommandCall& call);

// Replaces all nineteen live settings with the "settings" argument (every member required) and
// writes config.json. An argument error changes nothing; a write error is answered, but the new
// values stay live. Answers null.
CommandResult save_settings(const AppHandle& app, const CommandCall& call);

}  // namespace tavrik
