#include "dictation/stop_and_delivery.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "audio/notification_player.h"
#include "core/json.h"
#include "dictation/history_commands.h"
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
  TextDone done;
  std::uint64_t generation = 0;
};
using Run = std::shared_ptr<StopRun>;

void print_line(std::FILE* stream, const std::string& line) {
  fmt::print(stream, "{}\n", line);
  std::fflush(stream);
}

void emit_value(const AppHandle& app, std::string_view event, const Json& payload) {
  (void)app.shell->emit(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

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
  AppState& state = *run.app.state;
  std::uint8_t seen = state.phase.load();
  for (;;) {
    if (static_cast<RecordingPhase>(seen) == RecordingPhase::Recording) return false;
    if (state.recording_generation.load() != run.generation) return false;
    if (state.phase.compare_exchange_weak(seen, static_cast<std::uint8_t>(to))) return true;
  }
}

void fail(const Run& run, std::string_view code, std::string result) {
  if (set_phase(*run, RecordingPhase::Error)) {
    (void)emit_recording_error(run->app, code);
    hide_overlay_after_error(run->app, run->generation);
  }
  run->done(std::unexpected(std::move(result)));
}

void finish(const Run& run, const std::string& text) {
  AppState& state = *run->app.state;
  add_history_entry(run->app, text);
  state.app_config.with([](const AppConfig& config) {
    play_notification_sound(config.notification_sound, config.notification_volume);
  });
  if (set_phase(*run, RecordingPhase::Done)) {
    emit_value(run->app, "recording-state", Json("done"));
    hide_overlay_after_done(run->app, run->generation);
  }
  run->done(text);
}

void send_keys(const Run& run, std::string text, KeySequence sequence) {
  platform::KeyInjector* injector = run->services->key_injector;
  if (!injector) {
    print_line(stderr, "Key sequence error: no key injector");
    finish(run, text);
    return;
  }
  const std::size_t steps = sequence.steps.size();
  const AppHandle& app = run->app;
  send_key_sequence_async(
      std::move(sequence), *injector, *app.shell, *app.runtime,
      [run, text = std::move(text), steps](std::expected<void, std::string> sent) {
        if (sent) {
          print_line(stdout, fmt::format("Key sequence executed: {} steps", steps));
        } else {
          print_line(stderr, fmt::format("Key sequence error: {}", sent.error()));
        }
        // The answer comes on the main thread; the history file is written elsewhere.
        run->app.runtime->spawn([run, text] { finish(run, text); });
      });
}

void deliver(const Run& run, std::string text) {
  const AppHandle& app = run->app;
  std::expected<void, std::string> copied =
      run->services->clipboard
          ? copy_text_to_clipboard(*run->services->clipboard, text)
          : std::unexpected(std::string("Failed to copy to clipboard: no clipboard"));
  if (!copied) {
    print_line(stderr, fmt::format("Clipboard error: {}", copied.error()));
    (void)emit_recording_error(app, "clipboard_error");
    finish(run, text);
    return;
  }
  print_line(stdout, fmt::format("Copied to clipboard: {} chars", utf8_length(text)));

  KeySequence sequence =
      app.state->app_config.with([](const AppConfig& c) { return c.key_sequence; });
  if (!sequence.enabled || sequence.steps.empty()) {
    finish(run, text);
    return;
  }
  app.runtime->run_after(kKeySequencePause,
                         [run, text = std::move(text), sequence = std::move(sequence)]() mutable {
                           send_keys(run, std::move(text), std::move(sequence));
                         });
}

void after_transcription(const Run& run, TranscriptionResult result) {
  if (!result) {
    print_line(stderr, fmt::format("Transcription error: {}", result.error()));
    std::string error = result.error();
    fail(run, error, error);
    return;
  }
  std::string text = clean_transcript(*result, run->app.state->app_config);
  if (text.empty()) {
    fail(run, "no_speech", std::string(EMPTY_TRANSCRIPT_ERROR));
    return;
  }
  print_line(stdout, fmt::format("Transcription result: \"{}\"", text));
  deliver(run, std::move(text));
}

void after_finalize(const Run& run, FinalizedRecording recording) {
  if ((recording.ogg.empty() && recording.sample_count == 0) ||
      recording.duration_secs < MIN_RECORDING_SECS) {
    fail(run, "recording_too_short", std::string(NO_AUDIO_ERROR));
    return;
  }
  if (!recording.has_speech) {
    print_line(stdout, "No speech detected in recording - skipping transcription");
    fail(run, "no_speech", std::string(NO_SPEECH_ERROR));
    return;
  }
  print_line(stdout,
             fmt::format("Recording complete: {:.1f}s audio → {} bytes Opus, {} raw samples",
                         recording.duration_secs, recording.ogg.size(), recording.sample_count));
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
  (void)set_phase(*run, RecordingPhase::Processing);
  auto session = std::make_shared<std::optional<RecordingSession>>(
      take_session(*app.state->session_slot, run->generation));
  if (!session->has_value()) {
    fail(run, "internal_error", std::string(NO_ENCODER_ERROR));
    return;
  }
  app.runtime->spawn_blocking([run, session] {
    auto recording = std::make_shared<FinalizedRecording>();
    try {
      *recording = run->services->finalize(std::move(**session));
    } catch (...) {
      // Carries on as an empty recording, which ends as "recording_too_short".
      *recording = FinalizedRecording{};
    }
    run->app.runtime->spawn([run, recording] { after_finalize(run, std::move(*recording)); });
  });
}

}  // namespace

void do_stop_recording(const AppHandle& app, const ServicesPtr& services, TextDone done) {
  AppState& state = *app.state;
  std::uint8_t seen = static_cast<std::uint8_t>(RecordingPhase::Recording);
  if (!state.phase.compare_exchange_strong(seen,
                                           static_cast<std::uint8_t>(RecordingPhase::Stopping))) {
    done(std::unexpected(fmt::format("Not recording (current phase: {})",
                                     phase_name(static_cast<RecordingPhase>(seen)))));
    return;
  }
  auto run = std::make_shared<StopRun>(StopRun{
      .app = app,
      .services = services,
      .done = std::move(done),
      .generation = state.recording_generation.load(),
  });
  state.stop_requested.store(true);
  remove_cancel_hotkey(services);
  // Capture and input processing go on during the tail.
  app.runtime->run_after(kTail,
                         [run] { run->app.runtime->run_after(kTailEnd, [run] { process(run); }); });
}

}  // namespace tavrik
