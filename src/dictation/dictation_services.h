#pragma once
// What the recordings share with the rest of the application, and what the controller and the
// stop both do with it: take a recording's session out of the slot.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "audio/capture_thread.h"
#include "audio/notification_player.h"
#include "audio/recording_session.h"
#include "audio/silero_vad.h"
#include "core/app_handle.h"
#include "dictation/cancel_hotkey.h"
#include "dictation/history.h"
#include "dictation/hotkeys.h"
#include "dictation/transcription.h"
#include "infra/guarded.h"

namespace tavrik {

// The pipeline's collaborators besides the platform services: what the recordings share with the
// rest of the application (the hotkey layer and the cancel hotkey's owner, the notification
// sounds, the recording slot and the history) and the four steps of the audio side and the upload.
// Built once by start-up (production_dictation_services; tests build their own with scripted
// steps); every member must outlive the recordings that use it.
struct DictationServices {
  Hotkeys& hotkeys;
  CancelHotkey& cancel_hotkey;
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
  // Opens the upload's connection while the user speaks (at the start and at the stop of a
  // recording), so that the upload finds it ready; returns at once. May be empty.
  std::function<void(const AppHandle& app)> open_upload_connection;
};

using ServicesPtr = std::shared_ptr<const DictationServices>;

// The application's services: an empty recording slot and the production steps,
// create_recording_session on `voice_model`, spawn_capture_thread, finalize_recording and
// transcribe_audio with `upload`'s access token and device fingerprint through one upload client
// kept by the returned services, whose connection open_upload_connection opens ahead. The
// references outlive them.
ServicesPtr production_dictation_services(Hotkeys& hotkeys, CancelHotkey& cancel_hotkey,
                                          NotificationPlayer& sounds, Guarded<History>& history,
                                          SileroModelCache& voice_model,
                                          TranscriptionServices upload);

// Takes the session out of the slot when it belongs to `generation`; a newer recording's session
// stays where it is.
std::optional<RecordingSession> take_session(SessionSlot& slot, std::uint64_t generation);

}  // namespace tavrik
