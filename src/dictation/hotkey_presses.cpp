/*
 * Decides what a hotkey press does to the recording, leaving the work to tasks and callbacks
 * passed in. A toggle press maps the current phase to the start task, the stop task or nothing;
 * the finish functions report failures to the log and the page. A cancel press is tied to one
 * recording by its generation, from the phase swap through to the removal of the hotkey.
 */
#include "dictation/hotkey_presses.h"

#include "base/log.h"
#include "base/main_thread.h"
#include "core/events.h"

namespace tavrik {

HotkeyAction hotkey_action(RecordingPhase phase) {
  switch (phase) {
    case RecordingPhase::Recording:
      return HotkeyAction::Stop;
    case RecordingPhase::Stopping:
    case RecordingPhase::Processing:
      return HotkeyAction::Ignore;
    // Done and Error count as rest, so the next press starts a recording without a reset in
    // between.
    case RecordingPhase::Idle:
    case RecordingPhase::Done:
    case RecordingPhase::Error:
      return HotkeyAction::Start;
  }
  return HotkeyAction::Ignore;
}

void on_hotkey(const AppHandle& app, platform::ShortcutState state, const HotkeyTasks& tasks) {
  verify_on_main_thread();
  if (state != platform::ShortcutState::Pressed) return;
  switch (hotkey_action(current_phase(*app.state))) {
    case HotkeyAction::Start:
      app.runtime.spawn(tasks.start);
      break;
    case HotkeyAction::Stop:
      app.runtime.spawn(tasks.stop);
      break;
    case HotkeyAction::Ignore:
      break;
  }
}

namespace {
void report_task_failure(const AppHandle& app, std::string_view operation,
                         const std::string& error) {
  log::error("Hotkey: {} failed: {}", operation, error);
  emit_event(app.shell(), "recording-error", error);
}
}  // namespace

void hotkey_start_finished(const AppHandle& app, const Result<void, std::string>& result) {
  if (!result) report_task_failure(app, "do_start_recording", result.error());
}

void hotkey_stop_finished(const AppHandle& app, const Result<std::string, std::string>& result,
                          bool superseded) {
  if (!result && !superseded) report_task_failure(app, "do_stop_recording", result.error());
}

void on_cancel_hotkey(const AppHandle& app, CancelHotkey& owner, std::uint64_t generation,
                      platform::ShortcutState state,
                      const std::function<void(std::uint64_t generation)>& discard_recording) {
  verify_on_main_thread();
  if (state != platform::ShortcutState::Pressed) return;
  // Both generation and phase must match: a press carrying generation 4 while recording 5 runs
  // changes nothing and discards nothing.
  if (swap_phase_if_current(*app.state, generation, RecordingPhase::Recording,
                            RecordingPhase::Idle)) {
    log::info("Cancel hotkey pressed - canceling recording");
    app.state->stop_requested.store(true);
    if (discard_recording) discard_recording(generation);
  }
  // Runs after a failed swap too; the generation tells the owner whose hotkey to release.
  owner.release_cancel_hotkey_task(app, generation);
}

}  // namespace tavrik
