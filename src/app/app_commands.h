#pragma once
// The application's command table: every subsystem's list joined, and the dispatcher the shell's
// bridge calls.
#include <span>
#include <string_view>

#include "app/command_table.h"

namespace tavrik {

// Every command the dispatcher serves; names are unique.
std::span<const CommandSpec> command_table();

// The command named exactly `name` (byte for byte), or null.
const CommandSpec* find_command(std::string_view name);

// Serves one page call. False when the name is not one of our commands: the call is then not
// answered (the bridge answers "Command {} not found"). True otherwise: the call is dispatched by
// the rules of dispatch_command. Called on the main thread.
bool invoke_handler(const App& app, CommandCall call);

}  // namespace tavrik
