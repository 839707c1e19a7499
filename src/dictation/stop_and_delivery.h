#pragma once
// Stop and delivery: ends a running recording and turns it into delivered text. Capture runs on
// for a 300 ms tail, the recording is finalised on the blocking pool, uploaded, cleaned, put on the
// clipboard, pasted with the key sequence, added to the history, and the notification sound
// plays. Every failure sets Error, emits "recording-error" with its code and arms the 3 s timer.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/app_handle.h"
#include "dictation/dictation_services.h"

namespace tavrik {

// Result texts of a failed stop (besides "Not recording (current phase: {})" and the upload's own
// error text).
inline constexpr std::string_view kNoEncoderError = "No encoder available";
inline constexpr std::string_view kNoAudioError = "No audio recorded";
inline constexpr std::string_view kNoSpeechError = "No speech detected";
inline constexpr std::string_view kEmptyTranscriptError = "Transcription empty after cleaning";
inline constexpr double kMinRecordingSecs = 0.1;

// How a stop ended: the final text or the error text, and whether a newer recording had started
// by then (the stopped one was superseded, as after a microphone failure during the stop's tail
// and a new start from the Error it left).
struct StopOutcome {
  Result<std::string, std::string> result;
  bool superseded = false;
};
using StopDone = std::function<void(StopOutcome)>;

// Recording -> Stopping -> Processing -> Done or Error. Answers through `done`, exactly once, from
// the caller's thread (a refused stop) or a runtime thread. Never blocks the calling thread: the
// clipboard and the key sequence are reached on the main thread, which never waits for them.
void do_stop_recording(const AppHandle& app, const ServicesPtr& services, StopDone done);

}  // namespace tavrik
