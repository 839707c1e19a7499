#pragma once
// The recording controller: the phase machine of one dictation as the user sees it. It starts a
// recording (session, overlay, cancel hotkey, capture thread, watchdog), stops it through
// stop_and_delivery.h, cancels one, and stops one that runs for a whole day; the timers of
// outcome_timers.h bring the overlay back to hidden and the phase back to Idle after every
// outcome.
//
// Every recording has a generation (AppState::recording_generation, raised by each start). Timers,
// the watchdog, a cancel and a stop act on their own recording only: when a newer one has started
// in the meantime they leave its phase, session and overlay alone.
#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "core/app_handle.h"
#include "dictation/dictation_services.h"
#include "platform/global_shortcuts.h"

namespace tavrik {

inline constexpr std::uint64_t kWatchdogWarningSecs = 43'200;  // 12 h
inline constexpr std::uint64_t kWatchdogLimitSecs = 86'400;    // 24 h

// Any thread (the runtime in practice); never suspends. Idle, Done or Error -> Recording; any other
// phase answers "Cannot start recording: currently in {} state" and touches nothing.
Result<void, std::string> do_start_recording(const AppHandle& app, const ServicesPtr& services);

using CancelDone = std::function<void(Result<void, std::string>)>;

// Recording -> Idle at once, then drops the session and hides the overlay 50 ms later. Any other
// phase answers "Not recording (current phase: {})" at once and changes nothing. `done` is called
// exactly once, from the caller's thread or a runtime thread.
void cancel_recording(const AppHandle& app, const ServicesPtr& services, CancelDone done);

using TextDone = std::function<void(Result<std::string, std::string>)>;

// Stopping or Processing: "Operation in progress ({})"; Recording: the stop's result; Idle, Done
// or Error: "Recording started" after a start, or the start's error.
void toggle_recording(const AppHandle& app, const ServicesPtr& services, TextDone done);

// One tick per second while `generation` is the current recording and it is Recording without a
// stop request: "recording-warning" once at 12 h, and at 24 h the recording is discarded
// (Recording -> Idle, session dropped, cancel hotkey removed, overlay hidden,
// "recording-timeout"). Spawned by do_start_recording.
void recording_watchdog(const AppHandle& app, const ServicesPtr& services,
                        std::uint64_t generation);

// The handlers to register with the hotkey layer (main thread). The toggle press starts or stops a
// recording on the runtime, reporting failures as the hotkey layer does; the cancel press throws
// recording `generation` away at once while it runs.
platform::ShortcutHandler toggle_hotkey_handler(const AppHandle& app, const ServicesPtr& services);
platform::ShortcutHandler cancel_hotkey_handler(const AppHandle& app, const ServicesPtr& services,
                                                std::uint64_t generation);
// The cancel press that comes from elsewhere (a second launch with --cancel): it acts on the
// recording current at the press.
platform::ShortcutHandler cancel_hotkey_handler(const AppHandle& app, const ServicesPtr& services);

}  // namespace tavrik
