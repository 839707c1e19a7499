#include "dictation/recording_controller.h"

#include <gtest/gtest.h>

#include "app/app_commands.h"
#include "app/command_table.h"
#include "base/result.h"
#include "dictation_fixture.h"
#include "support/call_probe.h"
#include "support/test_components.h"

namespace tavrik::testing {
namespace {

using RecordingControllerTest = DictationTest;
using platform::PhysicalPoint;

TEST(RecordingControllerTable, StartIsAllowedOnlyFromIdleDoneAndError) {
  struct Case {
    RecordingPhase from;
    const char* error;  // null: the start succeeds
  };
  const Case cases[] = {
      {RecordingPhase::Idle, nullptr},
      {RecordingPhase::Done, nullptr},
      {RecordingPhase::Error, nullptr},
      {RecordingPhase::Recording, "Cannot start recording: currently in Recording state"},
      {RecordingPhase::Stopping, "Cannot start recording: currently in Stopping state"},
      {RecordingPhase::Processing, "Cannot start recording: currently in Processing state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(phase_name(c.from)));
    Dictation d;
    d.set_phase(c.from);
    auto started = do_start_recording(d.app, d.services);
    d.settle();
    if (c.error == nullptr) {
      EXPECT_TRUE(started);
      EXPECT_EQ(d.phase(), RecordingPhase::Recording);
      EXPECT_EQ(d.shell.payloads("recording-state"), std::vector<std::string>{"\"recording\""});
      EXPECT_EQ(d.captures.size(), 1u);
    } else {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), c.error);
      EXPECT_EQ(d.phase(), c.from);
      EXPECT_TRUE(d.shell.emits().empty());
      EXPECT_TRUE(d.shell.window_calls().empty());
      EXPECT_TRUE(d.captures.empty());
      EXPECT_FALSE(d.cancel_hotkey_held());
    }
  }
}

TEST_F(RecordingControllerTest, StartWiresSessionCaptureOverlayAndCancelHotkey) {
  state->app_config.with([](AppConfig& c) { c.microphone_id = "usb-mic"; });
  // A failed recording left its session behind: the start replaces it.
  RecordingSession stale;
  stale.generation = 99;
  *services->session_slot->lock() = std::move(stale);
  set_phase(RecordingPhase::Error);

  ::testing::internal::CaptureStdout();
  start();
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::uint64_t generation = state->recording_generation.load();
  EXPECT_EQ((*services->session_slot->lock())->generation, generation);
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].microphone_id, "usb-mic");
  EXPECT_EQ(captures[0].generation, generation);
  EXPECT_EQ(captures[0].session_slot, services->session_slot);
  EXPECT_TRUE(cancel_hotkey_held());
  EXPECT_NE(out.find("Cancel hotkey registered\n"), std::string::npos);
  EXPECT_TRUE(shell.is_visible("overlay"));
  EXPECT_EQ(
      shell.window_calls(),
      (std::vector<WindowCall>{{"move", "overlay"}, {"show", "overlay"}, {"topmost", "overlay"}}));
  EXPECT_TRUE(state->keep_on_top_running.load());
}

TEST(RecordingControllerTable, StartPlacesTheOverlayByTheSetting) {
  struct Case {
    const char* setting;
    std::optional<PhysicalPoint> cursor;
    PhysicalPoint expected;
  };
  const Case cases[] = {
      {"right", std::nullopt, {1640, 940}},
      {"center", std::nullopt, {850, 940}},
      {"left", std::nullopt, {60, 940}},
      {"Left", std::nullopt, {850, 940}},
      {"cursor", std::nullopt, {850, 940}},
      // Near the pointer with height 80: kept 140 above the work area's bottom (1040).
      {"cursor", PhysicalPoint{500, 1030}, {390, 900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Dictation d;
    d.state->app_config.with([&](AppConfig& config) { config.overlay_position = c.setting; });
    d.shell.set_cursor(c.cursor);
    d.start();
    EXPECT_EQ(d.shell.window_position("overlay"), c.expected);
  }
}

TEST(RecordingControllerTable, StartWithoutOverlayOrMonitorGoesOn) {
  {
    Dictation d;
    d.shell.set_monitors({});
    d.start();
    EXPECT_EQ(d.shell.window_calls(),
              (std::vector<WindowCall>{{"show", "overlay"}, {"topmost", "overlay"}}));
  }
  Dictation d;
  d.shell.remove_window("overlay");
  d.start();
  EXPECT_TRUE(d.shell.window_calls().empty());
  EXPECT_EQ(d.phase(), RecordingPhase::Recording);
}

TEST_F(RecordingControllerTest, CancelHotkeyEqualToToggleKeepsTheToggle) {
  state->app_config.with([](AppConfig& c) { c.cancel_hotkey = "F9"; });
  ::testing::internal::CaptureStderr();
  start();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to register cancel hotkey: "), std::string::npos);
  EXPECT_EQ(phase(), RecordingPhase::Recording);

  Outcome outcome;
  cancel_recording(app, services, [&](auto r) { outcome.value = r ? "" : r.error(); });
  advance(100ms);
  EXPECT_TRUE(shortcuts.is_registered(platform::Shortcut{0, "F9"}));
}

TEST(RecordingControllerTable, ToggleByPhase) {
  struct Case {
    RecordingPhase from;
    Result<std::string, std::string> answer;
  };
  const Case cases[] = {
      {RecordingPhase::Stopping, std::unexpected(std::string("Operation in progress (Stopping)"))},
      {RecordingPhase::Processing,
       std::unexpected(std::string("Operation in progress (Processing)"))},
      {RecordingPhase::Idle, std::string("Recording started")},
      {RecordingPhase::Done, std::string("Recording started")},
      {RecordingPhase::Error, std::string("Recording started")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(phase_name(c.from)));
    Dictation d;
    d.set_phase(c.from);
    Outcome outcome;
    toggle_recording(d.app, d.services, outcome.done());
    ASSERT_TRUE(outcome.value.has_value());
    EXPECT_EQ(*outcome.value, c.answer);
  }
}

TEST_F(RecordingControllerTest, ToggleWhileRecordingStopsAndAnswersTheText) {
  start();
  Outcome outcome;
  toggle_recording(app, services, outcome.done());
  advance(500ms);
  ASSERT_TRUE(outcome.value.has_value());
  EXPECT_EQ(*outcome.value, std::string("Bonjour le monde"));
}

TEST_F(RecordingControllerTest, CancelOutsideRecordingChangesNothing) {
  for (RecordingPhase from :
       {RecordingPhase::Idle, RecordingPhase::Stopping, RecordingPhase::Processing,
        RecordingPhase::Done, RecordingPhase::Error}) {
    SCOPED_TRACE(std::string(phase_name(from)));
    set_phase(from);
    std::optional<Result<void, std::string>> answer;
    cancel_recording(app, services, [&](auto r) { answer = r; });
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(),
              "Not recording (current phase: " + std::string(phase_name(from)) + ")");
    EXPECT_EQ(phase(), from);
    EXPECT_EQ(runtime.timer_count(), 0u);
    EXPECT_TRUE(shell.emits().empty());
    EXPECT_TRUE(shell.window_calls().empty());
  }
}

TEST_F(RecordingControllerTest, CancelDiscardsTheRecording) {
  start();
  shell.clear_records();
  std::optional<Result<void, std::string>> answer;
  ::testing::internal::CaptureStdout();
  cancel_recording(app, services, [&](auto r) { answer = r; });
  EXPECT_EQ(phase(), RecordingPhase::Idle);
  settle();
  EXPECT_FALSE(cancel_hotkey_held());
  EXPECT_FALSE(answer.has_value());
  EXPECT_TRUE(shell.is_visible("overlay"));

  advance(50ms);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(*answer);
  EXPECT_TRUE(slot_empty());
  EXPECT_FALSE(shell.is_visible("overlay"));
  EXPECT_NE(out.find("Recording cancelled\n"), std::string::npos);
  EXPECT_TRUE(shell.emits().empty());
  EXPECT_TRUE(finalized_generations.empty());
  // Nothing of the recording runs on: its watchdog ends at its next tick.
  advance(1s);
  EXPECT_EQ(runtime.timer_count(), 0u);
}

TEST_F(RecordingControllerTest, QuickStartAfterCancelKeepsTheNewRecordingWhole) {
  state->keep_on_top_running.store(true);  // no keep-on-top loop on this long clock
  start();
  cancel_recording(app, services, [](auto) {});
  advance(20ms);
  start();  // within the cancel's 50 ms
  const std::uint64_t second = state->recording_generation.load();
  advance(100ms);

  ASSERT_FALSE(slot_empty());
  EXPECT_EQ((*services->session_slot->lock())->generation, second);
  EXPECT_TRUE(shell.is_visible("overlay"));
  EXPECT_TRUE(cancel_hotkey_held());

  // One watchdog only: a single warning.
  advance(std::chrono::seconds(kWatchdogWarningSecs + 5));
  EXPECT_EQ(shell.payloads("recording-warning").size(), 1u);
}

TEST_F(RecordingControllerTest, WatchdogWarnsOnceAndDiscardsAtTheLimit) {
  state->keep_on_top_running.store(true);
  start();
  shell.clear_records();

  advance(std::chrono::seconds(kWatchdogWarningSecs - 1));
  EXPECT_TRUE(shell.payloads("recording-warning").empty());
  advance(std::chrono::seconds(2));
  EXPECT_EQ(shell.payloads("recording-warning"), std::vector<std::string>{"43200"});

  advance(std::chrono::seconds(kWatchdogLimitSecs - kWatchdogWarningSecs - 2));
  EXPECT_EQ(phase(), RecordingPhase::Recording);
  advance(1s);
  // The limit tick: Idle at once, the rest 100 ms later.
  EXPECT_EQ(phase(), RecordingPhase::Idle);
  EXPECT_TRUE(shell.payloads("recording-timeout").empty());
  EXPECT_FALSE(slot_empty());
  advance(100ms);
  EXPECT_EQ(shell.payloads("recording-timeout"), std::vector<std::string>{"86400"});
  EXPECT_EQ(shell.payloads("recording-warning").size(), 1u);
  EXPECT_TRUE(slot_empty());
  EXPECT_FALSE(cancel_hotkey_held());
  EXPECT_FALSE(shell.is_visible("overlay"));
  EXPECT_TRUE(finalized_generations.empty());
  EXPECT_EQ(runtime.timer_count(), 0u);
}

// The stop flag ends the watchdog at its next tick, even while the phase still reads Recording (a
// stop or cancel sets the flag just after the phase leaves Recording).
TEST_F(RecordingControllerTest, WatchdogEndsAtTheFirstTickThatFindsTheStopFlag) {
  state->keep_on_top_running.store(true);
  start();
  advance(1s);
  ASSERT_EQ(runtime.timer_count(), 1u) << "the watchdog's next tick";
  state->stop_requested.store(true);
  advance(1s);
  EXPECT_EQ(runtime.timer_count(), 0u);
  advance(std::chrono::seconds(kWatchdogLimitSecs));
  EXPECT_TRUE(shell.payloads("recording-warning").empty());
  EXPECT_TRUE(shell.payloads("recording-timeout").empty());
  EXPECT_EQ(phase(), RecordingPhase::Recording);
}

// Every stop leaves the flag set: the next start clears it, or its recording would have no
// watchdog.
TEST_F(RecordingControllerTest, ARecordingAfterAStoppedOneHasItsWatchdog) {
  state->keep_on_top_running.store(true);
  ASSERT_TRUE(dictate());
  advance(1s);
  start();
  shell.clear_records();
  advance(std::chrono::seconds(kWatchdogWarningSecs));
  EXPECT_EQ(shell.payloads("recording-warning"), std::vector<std::string>{"43200"});
}

TEST_F(RecordingControllerTest, WatchdogEndsWithTheRecording) {
  start();
  set_phase(RecordingPhase::Done);
  advance(1s);
  advance(1s);
  // keep-on-top ended at Idle only; the watchdog left no timer behind.
  set_phase(RecordingPhase::Idle);
  advance(300ms);
  EXPECT_EQ(runtime.timer_count(), 0u);
  EXPECT_FALSE(state->keep_on_top_running.load());
}

TEST_F(RecordingControllerTest, MicrophoneFailureReleasesTheCancelHotkey) {
  start();
  // What the capture thread does for "mic_not_found": Error, and no reset.
  set_phase(RecordingPhase::Error);
  advance(1s);
  EXPECT_FALSE(cancel_hotkey_held());
  EXPECT_EQ(phase(), RecordingPhase::Error);
  EXPECT_TRUE(shortcuts.is_registered(platform::Shortcut{0, "F9"}));
}

TEST_F(RecordingControllerTest, DoneTimerHidesOnlyItsOwnDictation) {
  ASSERT_TRUE(dictate());
  EXPECT_EQ(phase(), RecordingPhase::Done);
  advance(799ms);
  EXPECT_EQ(phase(), RecordingPhase::Done);
  EXPECT_TRUE(shell.is_visible("overlay"));
  advance(1ms);
  EXPECT_EQ(phase(), RecordingPhase::Idle);
  EXPECT_FALSE(shell.is_visible("overlay"));

  // A start 500 ms into Done: the timer finds Recording and leaves it.
  ASSERT_TRUE(dictate());
  advance(500ms);
  start();
  advance(300ms);
  EXPECT_EQ(phase(), RecordingPhase::Recording);
  EXPECT_TRUE(shell.is_visible("overlay"));
}

TEST_F(RecordingControllerTest, ErrorTimerOfAnEarlierRecordingLeavesANewerErrorAlone) {
  next_recording.has_speech = false;
  EXPECT_FALSE(dictate());
  EXPECT_EQ(phase(), RecordingPhase::Error);
  advance(1s);
  start();
  // The new recording's microphone is missing: Error that stays until the next start.
  set_phase(RecordingPhase::Error);
  advance(2500ms);  // past the first recording's 3 s
  EXPECT_EQ(phase(), RecordingPhase::Error);
  EXPECT_TRUE(shell.is_visible("overlay"));
}

TEST_F(RecordingControllerTest, ToggleHotkeyPressesDriveTheRecording) {
  platform::ShortcutHandler handler = toggle_hotkey_handler(app, services);
  const platform::Shortcut f9{0, "F9"};
  handler(f9, platform::ShortcutState::Pressed);
  settle();
  EXPECT_EQ(phase(), RecordingPhase::Recording);

  handler(f9, platform::ShortcutState::Released);
  handler(f9, platform::ShortcutState::Pressed);
  settle();
  EXPECT_EQ(phase(), RecordingPhase::Stopping);
  handler(f9, platform::ShortcutState::Pressed);  // dropped while stopping
  advance(500ms);
  EXPECT_EQ(phase(), RecordingPhase::Done);
  EXPECT_EQ(clipboard.text(), "Bonjour le monde");
}

TEST_F(RecordingControllerTest, FailedHotkeyStopReportsTheCodeThenTheText) {
  platform::ShortcutHandler handler = toggle_hotkey_handler(app, services);
  next_recording.has_speech = false;
  const platform::Shortcut f9{0, "F9"};
  handler(f9, platform::ShortcutState::Pressed);
  settle();
  handler(f9, platform::ShortcutState::Pressed);
  ::testing::internal::CaptureStderr();
  advance(500ms);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(shell.payloads("recording-error"),
            (std::vector<std::string>{"\"no_speech\"", "\"No speech detected\""}));
  EXPECT_NE(err.find("Hotkey: do_stop_recording failed: No speech detected"), std::string::npos);
}

TEST_F(RecordingControllerTest, CancelHotkeyDiscardsAndReleasesItself) {
  start();
  shell.clear_records();
  ASSERT_TRUE(shortcuts.press(platform::Shortcut{0, "Escape"}));
  EXPECT_EQ(phase(), RecordingPhase::Idle);
  settle();
  EXPECT_TRUE(slot_empty());
  EXPECT_FALSE(shell.is_visible("overlay"));
  EXPECT_TRUE(shell.emits().empty());
  EXPECT_TRUE(cancel_hotkey_held());
  advance(10ms);
  EXPECT_FALSE(cancel_hotkey_held());
  EXPECT_TRUE(shortcuts.is_registered(platform::Shortcut{0, "F9"}));
}

// Escape, then F9 within the 10 ms before Escape's removal: the new recording keeps its own.
TEST_F(RecordingControllerTest, ARecordingStartedRightAfterEscapeKeepsItsCancelHotkey) {
  state->keep_on_top_running.store(true);  // no keep-on-top loop on this long clock
  start();
  ASSERT_TRUE(shortcuts.press(platform::Shortcut{0, "Escape"}));
  ASSERT_TRUE(shortcuts.release(platform::Shortcut{0, "Escape"}));
  settle();
  advance(2ms);
  start();
  const std::uint64_t second = state->recording_generation.load();
  advance(10ms);
  EXPECT_EQ(phase(), RecordingPhase::Recording);
  EXPECT_TRUE(cancel_hotkey_held());
  EXPECT_EQ(cancel_hotkey.holder(), second);

  // And its own Escape still cancels it.
  ASSERT_TRUE(shortcuts.press(platform::Shortcut{0, "Escape"}));
  EXPECT_EQ(phase(), RecordingPhase::Idle);
  advance(10ms);
  EXPECT_FALSE(cancel_hotkey_held());
}

TEST_F(RecordingControllerTest, KeepOnTopRunsOncePerDictationUntilIdle) {
  start();
  shell.clear_records();
  advance(50ms);
  advance(400ms);
  std::size_t raised = 0;
  for (const WindowCall& call : shell.window_calls()) raised += call.action == "topmost";
  EXPECT_EQ(raised, 3u);  // at 50, 250 and 450 ms

  // A second start while the task still runs does not add one.
  set_phase(RecordingPhase::Done);
  start();
  shell.clear_records();
  advance(200ms);
  raised = 0;
  for (const WindowCall& call : shell.window_calls()) raised += call.action == "topmost";
  EXPECT_EQ(raised, 1u);

  set_phase(RecordingPhase::Idle);
  advance(200ms);
  EXPECT_FALSE(state->keep_on_top_running.load());
}

// Two presses of the toggle hotkey: a recording started and its stop under way; answers the
// handler.
platform::ShortcutHandler start_and_stop_by_hotkey(Dictation& d) {
  platform::ShortcutHandler handler = toggle_hotkey_handler(d.app, d.services);
  for (int press = 0; press < 2; ++press) {
    handler(platform::Shortcut{0, "F9"}, platform::ShortcutState::Pressed);
    d.settle();
  }
  return handler;
}

// A stop whose recording was superseded (a microphone failure during its tail left Error, and a
// new recording started from there) ends without a session. Its "No encoder available" is about
// nothing the page shows: the hotkey's stop task must not send it during the new recording.
TEST_F(RecordingControllerTest, ASupersededHotkeyStopStaysSilentDuringTheNewRecording) {
  state->keep_on_top_running.store(true);
  platform::ShortcutHandler handler = start_and_stop_by_hotkey(*this);
  ASSERT_EQ(phase(), RecordingPhase::Stopping);
  set_phase(RecordingPhase::Error);  // as the capture stores it when the microphone fails
  handler(platform::Shortcut{0, "F9"}, platform::ShortcutState::Pressed);
  settle();
  ASSERT_EQ(phase(), RecordingPhase::Recording);
  const std::uint64_t newer = state->recording_generation.load();

  ::testing::internal::CaptureStderr();
  advance(300ms);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(shell.payloads("recording-error").empty());
  EXPECT_EQ(err.find("do_stop_recording failed"), std::string::npos) << err;
  EXPECT_EQ(phase(), RecordingPhase::Recording);
  ASSERT_FALSE(slot_empty());
  EXPECT_EQ((*services->session_slot->lock())->generation, newer);
  EXPECT_TRUE(finalized_generations.empty());
}

// The same stop without a newer recording still reports its failure.
TEST_F(RecordingControllerTest, AHotkeyStopThatLostItsSessionReportsIt) {
  start_and_stop_by_hotkey(*this);
  services->session_slot->lock()->reset();
  ::testing::internal::CaptureStderr();
  advance(300ms);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(shell.payloads("recording-error"),
            (std::vector<std::string>{"\"internal_error\"", "\"No encoder available\""}));
}

// Work handed to the main thread is posted, never waited for: a start from a runtime thread
// registers the cancel hotkey only when the main loop runs, and the hotkey layer is only ever
// used from the thread that runs the main loop.
TEST_F(RecordingControllerTest, AStartOffTheMainThreadPostsItsHotkeyAndOverlayWork) {
  std::thread worker([&] { EXPECT_TRUE(do_start_recording(app, services)); });
  worker.join();
  EXPECT_FALSE(cancel_hotkey_held());
  EXPECT_FALSE(shell.is_visible("overlay"));
  settle();
  EXPECT_TRUE(cancel_hotkey_held());
  EXPECT_TRUE(shell.is_visible("overlay"));

  std::thread stopper([&] { do_stop_recording(app, services, [](StopOutcome) {}); });
  stopper.join();
  EXPECT_TRUE(cancel_hotkey_held());
  settle();
  EXPECT_FALSE(cancel_hotkey_held());
  EXPECT_EQ(shortcuts.off_thread_calls(), 0u);
}

// The page's commands through the dispatcher: each answers when its operation ends, and no
// thread waits for it meanwhile (the whole run is on the virtual clock, on the test's thread).
TEST_F(RecordingControllerTest, RecordingCommandsServeThePhaseMachine) {
  state->keep_on_top_running.store(true);
  state->app_config.with([](AppConfig& c) { c.key_sequence.enabled = false; });
  transcript = TranscriptionResult("salut");

  struct Step {
    const char* command;
    CommandOutcome answer;
  };
  const Step steps[] = {
      {"cancel_recording", std::unexpected(std::string("Not recording (current phase: Idle)"))},
      {"stop_recording", std::unexpected(std::string("Not recording (current phase: Idle)"))},
      {"start_recording", "null"},
      {"start_recording",
       std::unexpected(std::string("Cannot start recording: currently in Recording state"))},
      {"stop_recording", "\"Salut\""},
      {"toggle_recording", "\"Recording started\""},
      {"cancel_recording", "null"},
      {"toggle_recording", "\"Recording started\""},
      {"toggle_recording", "\"Salut\""},
  };
  testing::TestComponents components{fakes, runtime, dir};
  components.dictation = services;
  const App commands_app{app, components};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    const CommandSpec* spec = find_command(step.command);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->kind, CommandKind::Async);
    CallProbe probe;
    ASSERT_TRUE(invoke_handler(commands_app, probe.call(step.command, Json::object(), "overlay")));
    advance(500ms);
    EXPECT_EQ(probe.only(), step.answer);
  }
  EXPECT_EQ(clipboard.text(), "Salut");
}

}  // namespace
}  // namespace tavrik::testing
