#pragma once
// The dispatcher of the application's own commands. Each subsystem contributes a list of
// CommandSpecs from its handler file (e.g. settings_commands()); command_table.cpp joins the
// lists. Adding a command is one line in its subsystem's list plus the handler.
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/command_call.h"
#include "core/json.h"

namespace tavrik {

// Synchronous handlers run on the thread that delivered the call (the main thread) before the
// dispatcher returns; asynchronous ones run as a task spawned on the async runtime.
enum class CommandKind { Sync, Async };

// A handler reads its own arguments (see command_args.h) and answers a value (sent as compact
// JSON; Json(nullptr) for "no value") or an error text (sent unchanged).
using CommandResult = std::expected<Json, std::string>;
using CommandHandler = std::function<CommandResult(const AppHandle&, const CommandCall&)>;

// Answers a deferred call; the first use counts and later ones are ignored. Any thread.
using CommandAnswer = std::function<void(CommandResult)>;
// A handler whose work must not hold the thread it starts on (the main thread, for a Sync
// command): it starts the work and returns, and the work answers later. A call whose answer is
// dropped unused is answered "command failed".
using DeferredHandler =
    std::function<void(const AppHandle&, const CommandCall&, CommandAnswer answer)>;

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  CommandHandler handler;
  // Used instead of `handler` when set.
  DeferredHandler deferred = nullptr;
};

// Every command the dispatcher serves; names are unique.
std::span<const CommandSpec> command_table();

// The command named exactly `name` (byte for byte), or null.
const CommandSpec* find_command(std::string_view name);

// Serves one page call. False when the name is not one of our commands: the call is then not
// answered (the bridge answers "Command {} not found"). True otherwise: the responder is called
// exactly once, whatever the handler does: before returning (Sync) or from the spawned task
// (Async), or whenever a deferred handler's work answers. Called on the main thread.
bool invoke_handler(const AppHandle& app, CommandCall call);

// Runs one call of `spec` by the rules above (invoke_handler once the name matched). `spec` must
// outlive an asynchronous call's task.
void dispatch_command(const CommandSpec& spec, const AppHandle& app, CommandCall call);

}  // namespace tavrik
