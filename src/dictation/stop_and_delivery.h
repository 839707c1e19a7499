#pragma once
// Stop and delivery: ends a running recording and turns it into delivered text. Capture runs on
// for a 300 ms tail, the recording is finalised on the blocking pool, uploaded, cleaned, put on the
// clipboard, pasted with the key sequence, added to the history, and the notification sound
// plays. Every failure sets Error, emits "recording-error" with its code and arms the 3 s timer.
#include <cstdint>
#include <string_view>

#include "core/app_handle.h"
#include "dictation/recording_controller.h"

namespace tavrik {

// Result texts of a failed stop (besides "Not recording (current phase: {})" and the upload's own
// error text).
inline constexpr std::string_view NO_ENCODER_ERROR = "No encoder available";
inline constexpr std::string_view NO_AUDIO_ERROR = "No audio recorded";
inline constexpr std::string_view NO_SPEECH_ERROR = "No speech detected";
inline constexpr std::string_view EMPTY_TRANSCRIPT_ERROR = "Transcription empty after cleaning";
inline constexpr double MIN_RECORDING_SECS = 0.1;

// Recording -> Stopping -> Processing -> Done or Error. Answers the final text or the error text
// through `done`, exactly once, from the caller's thread (a refused stop) or a runtime thread.
// Never blocks the calling thread; the key sequence is paced off the main thread.
void do_stop_recording(const AppHandle& app, const ServicesPtr& services, TextDone done);

}  // namespace tavrik
