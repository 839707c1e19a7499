#pragma once
// The command dispatcher's rules. Each subsystem contributes a list of CommandSpecs from its
// handler file (e.g. history_commands()); the application's table (app/app_commands.h) joins the
// lists. Adding a command is one line in its subsystem's list plus the handler.
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "core/app_handle.h"
#include "platform/command_call.h"

namespace tavrik {

// Synchronous handlers run on the thread that delivered the call (the main thread), in the order
// of the calls; asynchronous ones run as a task spawned on the async runtime.
enum class CommandKind { Sync, Async };

// A handler reads its own arguments (see command_args.h) and answers a value (sent as compact
// JSON; Json(nullptr) for "no value") or an error text (sent unchanged).
using CommandResult = std::expected<Json, std::string>;
using CommandHandler = std::function<CommandResult(const AppHandle&, const CommandCall&)>;

// The answer of one call, for a handler that finishes later (after a disk write on the runtime,
// after a step on the main thread). Copyable; any thread. The first answer is sent, later ones
// are dropped, and a reply dropped unanswered answers "command failed" so the page never hangs.
class CommandReply {
 public:
  explicit CommandReply(Responder respond);
  void operator()(CommandResult result) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// A handler that starts its work and returns; it answers through the reply exactly once, from any
// thread. On the main thread it must not wait: disk and device work goes to the runtime.
using DeferredHandler =
    std::function<void(const AppHandle&, const CommandCall&, CommandReply reply)>;

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::variant<CommandHandler, DeferredHandler> handler;
};

// The spec named exactly `name` (byte for byte) in `table`, or null.
const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name);

// Runs one call of `spec`: the responder is called exactly once, before returning (Sync with a
// CommandHandler), from the spawned task (Async), or when a DeferredHandler answers. `spec` must
// outlive the call. Called on the main thread.
void dispatch_command(const CommandSpec& spec, const AppHandle& app, CommandCall call);

}  // namespace tavrik
