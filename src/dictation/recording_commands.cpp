#include "dictation/recording_commands.h"

#include <future>
#include <memory>

#include "core/overlay_placement.h"
#include "dictation/recording_controller.h"
#include "dictation/stop_and_delivery.h"

namespace tavrik {

namespace {

// The dispatcher answers from the handler's return, so a handler whose operation finishes on
// later runtime tasks holds its worker until then. At most one stop or cancel can be under way
// (the phase admits one), so this holds at most one worker.
template <class Value, class Start>
std::expected<Value, std::string> wait_for(Start start) {
  auto promise = std::make_shared<std::promise<std::expected<Value, std::string>>>();
  auto answer = promise->get_future();
  start([promise](std::expected<Value, std::string> result) {
    promise->set_value(std::move(result));
  });
  return answer.get();
}

CommandResult start_recording(const AppHandle& app, const CommandCall&) {
  auto started = do_start_recording(app, dictation_services());
  if (!started) return std::unexpected(std::move(started.error()));
  return Json(nullptr);
}

CommandResult stop_recording(const AppHandle& app, const CommandCall&) {
  auto text = wait_for<std::string>(
      [&](TextDone done) { do_stop_recording(app, dictation_services(), std::move(done)); });
  if (!text) return std::unexpected(std::move(text.error()));
  return Json(*text);
}

CommandResult cancel_recording_command(const AppHandle& app, const CommandCall&) {
  auto cancelled = wait_for<void>(
      [&](CancelDone done) { cancel_recording(app, dictation_services(), std::move(done)); });
  if (!cancelled) return std::unexpected(std::move(cancelled.error()));
  return Json(nullptr);
}

CommandResult toggle_recording_command(const AppHandle& app, const CommandCall&) {
  auto text = wait_for<std::string>(
      [&](TextDone done) { toggle_recording(app, dictation_services(), std::move(done)); });
  if (!text) return std::unexpected(std::move(text.error()));
  return Json(*text);
}

}  // namespace

std::vector<CommandSpec> recording_commands() {
  return {
      {"reposition_overlay", CommandKind::Sync, reposition_overlay},
      {"start_recording", CommandKind::Async, start_recording},
      {"stop_recording", CommandKind::Async, stop_recording},
      {"cancel_recording", CommandKind::Async, cancel_recording_command},
      {"toggle_recording", CommandKind::Async, toggle_recording_command},
  };
}

}  // namespace tavrik
