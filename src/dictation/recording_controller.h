#pragma once
// The recording controller: the phase machine of one dictation as the user sees it. It starts a
// recording (session, overlay, cancel hotkey, capture thread, watchdog), cancels one, stops one
// that runs for a whole day, and brings the overlay back to hidden and the phase back to Idle
// after every outcome. Stopping and delivering is stop_and_delivery.h.
//
// Every recording has a generation (AppState::recording_generation, raised by each start). Timers,
// the watchdog, a cancel and a stop act on their own recording only: when a newer one has started
// in the meantime they leave its phase, session and overlay alone.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "audio/capture_thread.h"
#include "audio/notification_player.h"
#include "audio/recording_session.h"
#include "audio/silero_vad.h"
#include "base/result.h"
#include "core/app_handle.h"
#include "dictation/history.h"
#include "dictation/hotkey.h"
#include "dictation/transcription.h"
#include "infra/guarded.h"
#include "platform/global_shortcuts.h"

namespace tavrik {

inline constexpr std::uint64_t kWatchdogWarningSecs = 43'200;  // 12 h
inline constexpr std::uint64_t kWatchdogLimitSecs = 86'400;    // 24 h

// The pipeline's collaborators besides the platform services: what the recordings share with the
// rest of the application (the hotkey layer, the notification sounds, the recording slot and the
// history) and the four steps of the audio side and the upload. Built once by start-up
// (production_dictation_services; tests build their own with scripted steps); every member must
// outlive the recordings that use it.
struct DictationServices {
  Hotkeys& hotkeys;
  NotificationPlayer& sounds;
  // The recording slot: at most one session, locked by the capture callback for the handling of
  // one block and by start, stop, cancel and the watchdog to store or take it. Never null; the
  // capture thread and its callbacks hold their own reference to it.
  std::shared_ptr<SessionSlot> session_slot;
  Guarded<History>& history;

  // The recording's audio side.
  std::function<RecordingSession(const AppHandle& app, bool enable_agc, std::uint64_t generation)>
      create_session;
  std::function<void(CaptureRequest)> start_capture;
  // Blocking; run on the runtime's blocking pool.
  std::function<FinalizedRecording(RecordingSession)> finalize;
  // The upload: calls done exactly once, from a runtime thread.
  std::function<void(TranscriptionRequest, TranscriptionDone)> transcribe;
};

using ServicesPtr = std::shared_ptr<const DictationServices>;

// The application's services: an empty recording slot and the production steps,
// create_recording_session on `voice_model`, spawn_capture_thread, finalize_recording and
// transcribe_audio with `upload`'s access token and device fingerprint through one upload client
// kept by the returned services. The references outlive them.
ServicesPtr production_dictation_services(Hotkeys& hotkeys, NotificationPlayer& sounds,
                                          Guarded<History>& history, SileroModelCache& voice_model,
                                          TranscriptionServices upload);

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

// After 800 ms: Done -> Idle and hide, only while `generation` is still the current recording.
void hide_overlay_after_done(const AppHandle& app, std::uint64_t generation);
// After 3 s: Error -> Idle and hide, the same way.
void hide_overlay_after_error(const AppHandle& app, std::uint64_t generation);
// The microphone side's 3 s return from Error to Idle (a runtime timer), for the recording current
// at the call.
void spawn_error_reset(const AppHandle& app);

// Any thread. Hides the window "overlay" on the main thread when it exists; errors ignored.
void hide_overlay(const AppHandle& app);

// Takes the session out of the slot when it belongs to `generation`; a newer recording's session
// stays where it is.
std::optional<RecordingSession> take_session(SessionSlot& slot, std::uint64_t generation);

// Any thread. Removes the cancel hotkey on the main thread (the toggle hotkey is kept when both are
// the same).
void remove_cancel_hotkey(const AppHandle& app, const ServicesPtr& services);

// The handlers to register with the hotkey layer (main thread). The toggle press starts or stops a
// recording on the runtime, reporting failures as the hotkey layer does; the cancel press throws
// the running recording away at once.
platform::ShortcutHandler toggle_hotkey_handler(const AppHandle& app, const ServicesPtr& services);
platform::ShortcutHandler cancel_hotkey_handler(const AppHandle& app, const ServicesPtr& services);

}  // namespace tavrik
