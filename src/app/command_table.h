#pragma once
// The command dispatcher's rules. Each subsystem contributes a list of CommandSpecs from its
// handler file (e.g. history_commands()); the application's table (app/app_commands.h) joins the
// lists. Adding a command is one line in its subsystem's list plus the handler. Handlers get the
// application (app.h): the handle and the components; one that needs only the handle may take
// `const AppHandle&`.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/command_call.h"

namespace tavrik {

// Synchronous handlers run on the thread that delivered the call (the main thread), in the order
// of the calls; asynchronous ones run as a task spawned on the async runtime.
enum class CommandKind { Sync, Async };

// A handler reads its own arguments (see command_args.h) and answers a value (sent as compact
// JSON; Json(nullptr) for "no value") or an error text (sent unchanged).
using CommandResult = Result<Json, std::string>;
using CommandHandler = std::function<CommandResult(const App&, const CommandCall&)>;

// Answers a deferred call, from any thread: the first use counts and later ones are ignored, and a
// call whose answer is dropped unused is answered "command failed", so no page call stays pending.
using CommandAnswer = std::function<void(CommandResult)>;
// A handler whose work must not hold the thread it starts on (the main thread, for a Sync command:
// a disk write, a device query, a step on the main loop): it starts the work and returns, and the
// work answers later.
using DeferredHandler = std::function<void(const App&, const CommandCall&, CommandAnswer answer)>;

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  CommandHandler handler;
  // Used instead of `handler` when set.
  DeferredHandler deferred = nullptr;
};

// The entry named exactly `name` (byte for byte) in `table`, or null.
const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name);

// Runs one call of `spec`: the responder is called exactly once, before returning (Sync with a
// CommandHandler), from the spawned task (Async), or when a DeferredHandler answers. `spec` must
// outlive the call. Called on the main thread.
void dispatch_command(const CommandSpec& spec, const App& app, CommandCall call);

}  // namespace tavrik
