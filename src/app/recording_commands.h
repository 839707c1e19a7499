#pragma once
// The page's recording commands (start_recording, stop_recording, cancel_recording,
// toggle_recording, all asynchronous) and reposition_overlay (synchronous). They use the
// application's dictation services (Components::dictation).
#include <vector>

#include "app/command_table.h"

namespace tavrik {

std::vector<CommandSpec> recording_commands();

}  // namespace tavrik
