#pragma once
// The page's recording commands (start_recording, stop_recording, cancel_recording,
// toggle_recording, all asynchronous) and reposition_overlay (synchronous). They use the
// application's dictation services (Components::dictation).
#include <vector>

#include "app/command_table.h"

namespace tavrik {

std::vector<CommandSpec> recording_commands();

// Synchronous, argument `position`: reposition_overlay_to, answering null once the argument was
// read.
CommandResult reposition_overlay(const AppHandle& app, const CommandCall& call);

}  // namespace tavrik
