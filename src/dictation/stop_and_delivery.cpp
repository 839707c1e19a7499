#include "dictation/stop_and_delivery.h"

#include <chrono>
#include <memory>

#include "audio/notification_player.h"
#include "base/ignore.h"
#include "base/log.h"
#include "base/result.h"
#include "core/events.h"
#include "dictation/history_save.h"
#include "dictation/outcome_timers.h"
#include "dictation/output.h"
#include "dictation/text_format.h"

namespace tavrik {

namespace {

using namespace std::chrono_literals;

constexpr auto kTail = 250ms;
constexpr auto kTailEnd = 50ms;
constexpr auto kKeySequencePause = 50ms;

// One stop from its accepted compare-and-swap to its answer.
struct StopRun {
  AppHandle app;
  ServicesPtr services;
  StopDone done;
  std::uint64_t generation = 0;
};
using Run = std::shared_ptr<StopRun>;

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++count;
  }
  return count;
}

// From the accepted stop on, this task owns the phase of its recording; a microphone failure may
// still write Error meanwhile, which the next store replaces. A newer recording (one that started
// from such an Error) is never overwritten: false, nothing written.
bool set_phase(const StopRun& run, RecordingPhase to) {
  return store_phase_if_current(*run.app.state, run.generation, to);
}

void answer(const Run& run, Result<std::string, std::string> result) {
  const bool superseded = !is_current_recording(*run->app.state, run->generation);
  run->done(StopOutcome{std::move(result), superseded});
}

void fail(const Run& run, std::string_view code, std::string result) {
  if (set_phase(*run, RecordingPhase::Error)) {
    emit_event(run->app.shell(), "recording-error", code);
    hide_overlay_after_error(run->app, run->generation);
  }
  answer(run, std::unexpected(std::move(result)));
}

// After the history step (its file saved and "history-updated" sent, when history is on).
void finish(const Run& run, const std::string& text) {
  AppState& state = *run->app.state;
  state.app_config.with([&](const AppConfig& config) {
    run->services->sounds.play(config.notification_sound, config.notification_volume);
  });
  if (set_phase(*run, RecordingPhase::Done)) {
    emit_event(run->app.shell(), "recording-state", "done");
    hide_overlay_after_done(run->app, run->generation);
  }
  answer(run, text);
}

void record_and_finish(const Run& run, std::string text) {
  add_history_entry(run->app, run->services->history, text, [run, text] { finish(run, text); });
}

// Main thread: the key sequence's answer arrives here; the rest goes back to the runtime.
void send_keys(const Run& run, std::string text, KeySequence sequence) {
  const std::size_t steps = sequence.steps.size();
  const AppHandle& app = run->app;
  send_key_sequence_async(
      std::move(sequence), app.services.key_injector, app.shell(), app.runtime,
      [run, text = std::move(text), steps](Result<void, std::string> sent) mutable {
        if (sent) {
          log::info("Key sequence executed: {} steps", steps);
        } else {
          log::error("Key sequence error: {}", sent.error());
        }
        run->app.runtime.spawn(
            [run, text = std::move(text)]() mutable { record_and_finish(run, std::move(text)); });
      });
}

// Main thread: the clipboard belongs to it.
void deliver_on_main(const Run& run, std::string text) {
  const AppHandle& app = run->app;
  Result<void, std::string> copied = copy_text_to_clipboard(app.services.clipboard, text);
  if (!copied) {
    log::error("Clipboard error: {}", copied.error());
    emit_event(app.shell(), "recording-error", "clipboard_error");
    app.runtime.spawn(
        [run, text = std::move(text)]() mutable { record_and_finish(run, std::move(text)); });
    return;
  }
  log::info("Copied to clipboard: {} chars", utf8_length(text));

  KeySequence sequence =
      app.state->app_config.with([](const AppConfig& c) { return c.key_sequence; });
  if (!sequence.enabled || sequence.steps.empty()) {
    app.runtime.spawn(
        [run, text = std::move(text)]() mutable { record_and_finish(run, std::move(text)); });
    return;
  }
  app.runtime.run_after(
      kKeySequencePause, [run, text = std::move(text), sequence = std::move(sequence)]() mutable {
        run->app.shell().post_to_main(
            [run, text = std::move(text), sequence = std::move(sequence)]() mutable {
              send_keys(run, std::move(text), std::move(sequence));
            });
      });
}

void after_transcription(const Run& run, TranscriptionResult result) {
  if (!result) {
    log::error("Transcription error: {}", result.error());
    std::string error = result.error();
    fail(run, error, error);
    return;
  }
  std::string text = clean_transcript(*result, run->app.state->app_config);
  if (text.empty()) {
    fail(run, "no_speech", std::string(kEmptyTranscriptError));
    return;
  }
  // The words stay out of the log: it may end up in the session journal.
  log::info("Transcription result: {} chars", utf8_length(text));
  run->app.shell().post_to_main(
      [run, text = std::move(text)]() mutable { deliver_on_main(run, std::move(text)); });
}

void after_finalize(const Run& run, FinalizedRecording recording) {
  if ((recording.ogg.empty() && recording.sample_count == 0) ||
      recording.duration_secs < kMinRecordingSecs) {
    fail(run, "recording_too_short", std::string(kNoAudioError));
    return;
  }
  if (!recording.has_speech) {
    log::info("No speech detected in recording - skipping transcription");
    fail(run, "no_speech", std::string(kNoSpeechError));
    return;
  }
  log::info("Recording complete: {:.1f}s audio → {} bytes Opus, {} raw samples",
            recording.duration_secs, recording.ogg.size(), recording.sample_count);
  std::string language =
      run->app.state->app_config.with([](const AppConfig& c) { return c.language; });
  TranscriptionRequest request{
      .ogg = std::move(recording.ogg),
      .language = std::move(language),
      .duration_secs = recording.duration_secs,
      .app = run->app,
  };
  run->services->transcribe(std::move(request), [run](TranscriptionResult result) {
    after_transcription(run, std::move(result));
  });
}

void process(const Run& run) {
  const AppHandle& app = run->app;
  // Capture winds down from here; later blocks are ignored.
  ignore_failure(set_phase(*run, RecordingPhase::Processing),
                 "a newer recording keeps its phase; this one still answers");
  auto session = std::make_shared<std::optional<RecordingSession>>(
      take_session(*run->services->session_slot, run->generation));
  if (!session->has_value()) {
    fail(run, "internal_error", std::string(kNoEncoderError));
    return;
  }
  app.runtime.spawn_blocking([run, session] {
    auto recording = std::make_shared<FinalizedRecording>();
    try {
      *recording = run->services->finalize(std::move(**session));
    } catch (...) {
      // Carries on as an empty recording, which ends as "recording_too_short".
      *recording = FinalizedRecording{};
    }
    run->app.runtime.spawn([run, recording] { after_finalize(run, std::move(*recording)); });
  });
}

}  // namespace

void do_stop_recording(const AppHandle& app, const ServicesPtr& services, StopDone done) {
  AppState& state = *app.state;
  const auto left = leave_phase(state, RecordingPhase::Recording, RecordingPhase::Stopping);
  if (!left) {
    done(StopOutcome{std::unexpected(
        fmt::format("Not recording (current phase: {})", phase_name(left.error())))});
    return;
  }
  auto run = std::make_shared<StopRun>(StopRun{
      .app = app,
      .services = services,
      .done = std::move(done),
      .generation = *left,
  });
  state.stop_requested.store(true);
  services->cancel_hotkey.unregister_cancel_hotkey(app, run->generation);
  // Opened again during the tail: a connection the server closed while the user spoke is replaced
  // before the upload leaves (the one still open is only checked).
  if (services->open_upload_connection) services->open_upload_connection(app);
  // Capture and input processing go on during the tail.
  app.runtime.run_after(kTail,
                        [run] { run->app.runtime.run_after(kTailEnd, [run] { process(run); }); });
}

}  // namespace tavrik
