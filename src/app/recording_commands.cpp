/*
 * Turns the page's recording calls into calls on the dictation code, and each outcome into one
 * reply: JSON null, a value, or the error. The table at the end ties the names the page uses to
 * these handlers. The overlay command returns its result, while the recording commands are handed
 * a reply function to call.
 */
#include "app/recording_commands.h"

#include "app/command_args.h"
#include "base/result.h"
#include "core/overlay_placement.h"
#include "dictation/recording_controller.h"
#include "dictation/stop_and_delivery.h"

namespace tavrik {

namespace {

// Each command answers when its operation ends, from the runtime task that ends it; no thread
// waits for it meanwhile.
void start_recording(const App& app, const CommandCall&, CommandAnswer reply) {
  // This result comes back directly, so the reply goes out before the handler returns; the other
  // three reply from a callback.
  auto started = do_start_recording(app, app.components.dictation);
  if (!started) return reply(std::unexpected(std::move(started.error())));
  reply(Json(nullptr));
}

void stop_recording(const App& app, const CommandCall&, CommandAnswer reply) {
  // The callback keeps its own copy of `reply`, because it may run after this function has
  // returned.
  do_stop_recording(app, app.components.dictation, [reply](StopOutcome outcome) {
    if (!outcome.result) return reply(std::unexpected(std::move(outcome.result.error())));
    reply(Json(std::move(*outcome.result)));
  });
}

void cancel_recording_command(const App& app, const CommandCall&, CommandAnswer reply) {
  cancel_recording(app, app.components.dictation, [reply](Result<void, std::string> done) {
    if (!done) return reply(std::unexpected(std::move(done.error())));
    reply(Json(nullptr));
  });
}

void toggle_recording_command(const App& app, const CommandCall&, CommandAnswer reply) {
  toggle_recording(app, app.components.dictation, [reply](Result<std::string, std::string> r) {
    if (!r) return reply(std::unexpected(std::move(r.error())));
    reply(Json(std::move(*r)));
  });
}

}  // namespace

CommandResult reposition_overlay(const AppHandle& app, const CommandCall& call) {
  // An unreadable position ends the command here with its error, before the overlay is touched.
  auto position = TRY(string_arg(call, "position"));
  reposition_overlay_to(app.shell(), position);
  return Json(nullptr);
}

std::vector<CommandSpec> recording_commands() {
  // A Sync entry fills the third field; an Async entry leaves it null and fills the fourth.
  return {
      {"reposition_overlay", CommandKind::Sync, reposition_overlay},
      {"start_recording", CommandKind::Async, nullptr, start_recording},
      {"stop_recording", CommandKind::Async, nullptr, stop_recording},
      {"cancel_recording", CommandKind::Async, nullptr, cancel_recording_command},
      {"toggle_recording", CommandKind::Async, nullptr, toggle_recording_command},
  };
}

}  // namespace tavrik
