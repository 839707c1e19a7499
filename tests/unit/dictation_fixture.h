#pragma once
// The recording controller on the virtual clock: the real controller, hotkey layer and delivery
// against the shell, shortcut, clipboard and key doubles, with the audio side and the upload
// scripted by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/notification_player.h"
#include "base/result.h"
#include "core/app_handle.h"
#include "core/app_state.h"
#include "dictation/cancel_hotkey.h"
#include "dictation/history.h"
#include "dictation/hotkeys.h"
#include "dictation/recording_controller.h"
#include "dictation/stop_and_delivery.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"
#include "support/temp_app_dir.h"
#include "support/test_components.h"

namespace tavrik::testing {

using namespace std::chrono_literals;

struct Outcome {
  std::optional<Result<std::string, std::string>> value;
  TextDone done() {
    return [this](Result<std::string, std::string> r) { value = std::move(r); };
  }
};

// One world per test, or per row of a table of cases.
class Dictation {
 public:
  Dictation() {
    wait_for_sound_thread(sounds, fakes.audio_output);
    EXPECT_TRUE(hotkeys.register_hotkey("F9", [](auto&, auto) {}));
    services = std::make_shared<const DictationServices>(DictationServices{
        .hotkeys = hotkeys,
        .cancel_hotkey = cancel_hotkey,
        .sounds = sounds,
        .session_slot = std::make_shared<SessionSlot>(),
        .history = history,
        .create_session =
            [](const AppHandle&, bool, std::uint64_t generation) {
              RecordingSession session;
              session.generation = generation;
              return session;
            },
        .start_capture = [this](CaptureRequest request) { captures.push_back(request); },
        .finalize =
            [this](RecordingSession session) {
              finalized_generations.push_back(session.generation);
              if (finalize_throws) throw std::runtime_error("encoder gone");
              return next_recording;
            },
        .transcribe =
            [this](TranscriptionRequest request, TranscriptionDone done) {
              uploads.push_back(std::move(request));
              if (transcript) {
                runtime.spawn([done = std::move(done), answer = *transcript] { done(answer); });
              } else {
                pending_upload = std::move(done);
              }
            },
        .open_upload_connection =
            [this](const AppHandle&) { connection_openings.push_back(phase()); },
    });
    runtime.interleave([this] { return shell.run_posted(); });
  }

  // Runs every queued task and main-loop call, and what they queue.
  void settle() {
    while (runtime.run_ready() + shell.run_posted() > 0) {
    }
  }
  void advance(std::chrono::milliseconds by) {
    runtime.advance(by);
    settle();
  }

  RecordingPhase phase() const { return current_phase(*state); }
  void set_phase(RecordingPhase p) { state->phase.store(static_cast<std::uint8_t>(p)); }
  StopDone stop_done(Outcome& outcome) {
    return [&outcome](StopOutcome stopped) { outcome.value = std::move(stopped.result); };
  }

  void start() {
    EXPECT_TRUE(do_start_recording(app, services));
    settle();
  }
  // Starts, then stops and runs the whole stop; the outcome comes back.
  Result<std::string, std::string> dictate() {
    start();
    Outcome outcome;
    do_stop_recording(app, services, stop_done(outcome));
    advance(300ms);
    advance(50ms);  // the key sequence's pause: Done from here on
    EXPECT_TRUE(outcome.value.has_value());
    return outcome.value.value_or(std::unexpected(std::string("no answer")));
  }

  bool cancel_hotkey_held() const {
    return shortcuts.is_registered(platform::Shortcut{0, "Escape"});
  }
  bool slot_empty() { return !services->session_slot->lock()->has_value(); }

  TempAppDir dir;
  FakeServices fakes;
  FakeShell& shell = fakes.shell;
  FakeGlobalShortcuts& shortcuts = fakes.global_shortcuts;
  FakeClipboard& clipboard = fakes.clipboard;
  FakeKeyInjector& keys = fakes.key_injector;
  ManualRuntime runtime;
  Hotkeys hotkeys{shortcuts};
  CancelHotkey cancel_hotkey{hotkeys};
  NotificationPlayer sounds{runtime, fakes.audio_output, fakes.clock};
  Guarded<History> history;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(AppConfig{});
  AppHandle app{fakes.record, runtime, state};
  ServicesPtr services;

  std::vector<CaptureRequest> captures;
  std::vector<std::uint64_t> finalized_generations;
  // The phase at each opening of the upload's connection.
  std::vector<RecordingPhase> connection_openings;
  std::vector<TranscriptionRequest> uploads;
  FinalizedRecording next_recording{
      .ogg = {1, 2, 3}, .sample_count = 16000, .duration_secs = 1.0, .has_speech = true};
  bool finalize_throws = false;
  // nullopt: the upload stays open until the test answers pending_upload.
  std::optional<TranscriptionResult> transcript = TranscriptionResult("bonjour le monde");
  TranscriptionDone pending_upload;

  Dictation(const Dictation&) = delete;
  Dictation& operator=(const Dictation&) = delete;
};

class DictationTest : public ::testing::Test, public Dictation {};

}  // namespace tavrik::testing
