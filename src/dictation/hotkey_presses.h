#pragma once
// What a press of a hotkey does: the toggle hotkey starts or stops a recording, the cancel hotkey
// throws the running one away. The recording operations themselves are the controller's and come
// in as callbacks.
#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "core/app_handle.h"
#include "core/recording_phase.h"
#include "dictation/cancel_hotkey.h"
#include "infra/async_runtime.h"
#include "platform/global_shortcuts.h"

namespace tavrik {

// What a press of the toggle hotkey does in a phase.
enum class HotkeyAction { Ignore, Start, Stop };
HotkeyAction hotkey_action(RecordingPhase phase);

// The controller's two tasks behind the toggle hotkey; each runs on the async runtime.
struct HotkeyTasks {
  AsyncRuntime::Task start;  // runs do_start_recording, then hotkey_start_finished
  AsyncRuntime::Task stop;   // runs do_stop_recording, then hotkey_stop_finished
};

// Handler body of the toggle hotkey (main thread): on a press, reads the phase once and spawns
// the start task (Idle, Done, Error) or the stop task (Recording); drops presses in Stopping and
// Processing, and every release. Never waits for the task.
void on_hotkey(const AppHandle& app, platform::ShortcutState state, const HotkeyTasks& tasks);

// Ends of the hotkey tasks: a failure writes "Hotkey: do_start_recording failed: {}" (or
// do_stop_recording) to standard error and emits "recording-error" with the text as a JSON string
// (a failed emit is ignored). A success does nothing, and so does the failure of a stop whose
// recording was superseded: the page shows the newer recording, which that error is not about.
void hotkey_start_finished(const AppHandle& app, const Result<void, std::string>& result);
void hotkey_stop_finished(const AppHandle& app, const Result<std::string, std::string>& result,
                          bool superseded);

// Handler body of the cancel hotkey of recording `generation` (main thread). On a press that
// finds that recording Recording it swaps it to Idle, writes "Cancel hotkey pressed - canceling
// recording", sets stop_requested and calls `discard_recording` (the controller drops the session
// and hides the overlay). On every press it then has `owner` remove the hotkey 10 ms later, never
// from inside the handler; a press for a recording that has ended leaves a later one's alone.
// Releases do nothing.
void on_cancel_hotkey(const AppHandle& app, CancelHotkey& owner, std::uint64_t generation,
                      platform::ShortcutState state,
                      const std::function<void(std::uint64_t generation)>& discard_recording);

}  // namespace tavrik
