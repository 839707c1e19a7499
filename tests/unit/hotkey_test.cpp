/*
 * Tests the toggle and cancel shortcuts in three layers. Hotkeys is checked against a fake
 * shortcut service: which shortcuts stay registered, and how repeats of a held key are filtered.
 * Then on_hotkey is checked to pick a start or stop task from the recording phase and to leave
 * running it to the runtime. Last, CancelHotkey ties the cancel shortcut to a recording
 * generation; its work passes through the timers of a manual runtime and the shell's posted queue,
 * which the tests advance by hand.
 */
#include <gtest/gtest.h>

#include "dictation/cancel_hotkey.h"
#include "dictation/history.h"
#include "dictation/hotkey_presses.h"
#include "dictation/hotkeys.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;
using platform::kModAlt;
using platform::kModControl;
using platform::kModShift;
using platform::kModSuper;
using platform::Shortcut;
using platform::ShortcutState;
using testing::FakeGlobalShortcuts;
using testing::FakeServices;
using testing::FakeShell;
using testing::ManualRuntime;

class HotkeysTest : public ::testing::Test {
 protected:
  // The handler keeps a reference to the vector, so no press may be delivered to it once that
  // vector is gone.
  platform::ShortcutHandler recorder(std::vector<ShortcutState>& into) {
    return [&into](const Shortcut&, ShortcutState state) { into.push_back(state); };
  }

  // Declared before hotkeys_, which takes a reference to it when constructed and is destroyed
  // first.
  FakeGlobalShortcuts service_;
  Hotkeys hotkeys_{service_};
  std::vector<ShortcutState> toggle_events_;
  std::vector<ShortcutState> cancel_events_;
  const Shortcut f9_{0, "F9"};
  const Shortcut escape_{0, "Escape"};
};

TEST_F(HotkeysTest, RegisterMakesTheTextTheOnlyShortcut) {
  ASSERT_TRUE(hotkeys_.register_hotkey("Ctrl+Shift+A", recorder(toggle_events_)));
  ASSERT_TRUE(hotkeys_.register_cancel_hotkey({0, "Escape"}, recorder(cancel_events_)));
  // Registering a toggle clears everything held before, the cancel shortcut included, so F9 alone
  // is left of three registrations.
  ASSERT_TRUE(hotkeys_.register_hotkey("F9", recorder(toggle_events_)));

  EXPECT_EQ(service_.registered(), std::vector<Shortcut>{f9_});
  EXPECT_EQ(hotkeys_.cancel_hotkey(), std::nullopt);
  EXPECT_TRUE(service_.press(f9_));
  EXPECT_EQ(toggle_events_, std::vector{ShortcutState::Pressed});
}

TEST_F(HotkeysTest, InvalidTextKeepsTheOldShortcut) {
  ASSERT_TRUE(hotkeys_.register_hotkey("F9", recorder(toggle_events_)));
  // The text is judged before the old shortcuts are cleared, so a bad one costs nothing. The
  // message quotes it with its spaces.
  EXPECT_EQ(hotkeys_.register_hotkey(" Ctrl+a ", recorder(toggle_events_)).error(),
            "Invalid hotkey:  Ctrl+a ");
  EXPECT_EQ(service_.registered(), std::vector<Shortcut>{f9_});
  EXPECT_EQ(hotkeys_.toggle_hotkey(), (HotkeyCombo{0, "F9"}));
}

TEST_F(HotkeysTest, RefusedShortcutLeavesNoToggle) {
  const Shortcut taken{kModControl | kModAlt, "KeyT"};
  service_.hold_elsewhere(taken);
  ASSERT_TRUE(hotkeys_.register_hotkey("F9", recorder(toggle_events_)));

  // Unlike invalid text, this one is valid and is refused only by the service, after F9 has been
  // cleared. The user is left without a toggle, and toggle_hotkey() must say so.
  auto result = hotkeys_.register_hotkey("Ctrl+Alt+T", recorder(toggle_events_));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to register hotkey: held by another program"))
      << result.error();
  EXPECT_TRUE(service_.registered().empty());
  EXPECT_EQ(hotkeys_.toggle_hotkey(), std::nullopt);
}

TEST_F(HotkeysTest, FailedClearIsLoggedAndRegistrationGoesOn) {
  // The clear before a registration is best effort: its failure goes to stderr, and the new
  // shortcut is still tried.
  service_.fail_unregister_all("display gone");
  ::testing::internal::CaptureStderr();
  auto result = hotkeys_.register_hotkey("F9", recorder(toggle_events_));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to unregister shortcuts: display gone\n");
  EXPECT_TRUE(result);
  EXPECT_TRUE(service_.is_registered(f9_));
}

TEST_F(HotkeysTest, HeldKeyActsOnceUntilReleased) {
  using enum ShortcutState;
  struct Case {
    std::vector<ShortcutState> delivered;
    std::vector<ShortcutState> handled;
  } cases[] = {
      {{Pressed, Pressed, Pressed, Released}, {Pressed, Released}},
      {{Pressed, Released, Pressed, Released}, {Pressed, Released, Pressed, Released}},
      {{Pressed, Pressed, Released, Pressed, Pressed}, {Pressed, Released, Pressed}},
      {{Released, Pressed}, {Released, Pressed}},
  };
  for (const Case& c : cases) {
    std::vector<ShortcutState> handled;
    // Registering again forgets the held state, which the third row needs to leave behind: it ends
    // with the key down. It also replaces the handler that refers to the previous row's vector.
    ASSERT_TRUE(hotkeys_.register_hotkey("F9", recorder(handled)));
    for (ShortcutState state : c.delivered) {
      state == Pressed ? service_.press(f9_) : service_.release(f9_);
    }
    EXPECT_EQ(handled, c.handled);
  }
}

TEST_F(HotkeysTest, ReRegisteringForgetsAHeldPress) {
  std::vector<ShortcutState> handled;
  ASSERT_TRUE(hotkeys_.register_hotkey("F9", recorder(handled)));
  service_.press(f9_);
  // No release came in between, as when the old grab was dropped with the key down. Had the held
  // state survived, the second press would be swallowed.
  ASSERT_TRUE(hotkeys_.register_hotkey("F9", recorder(handled)));
  service_.press(f9_);
  EXPECT_EQ(handled, (std::vector{ShortcutState::Pressed, ShortcutState::Pressed}));
}

TEST_F(HotkeysTest, CancelHotkeyComesAndGoesWithoutTouchingTheToggle) {
  ASSERT_TRUE(hotkeys_.register_hotkey("F9", recorder(toggle_events_)));
  ASSERT_TRUE(hotkeys_.register_cancel_hotkey({0, "Escape"}, recorder(cancel_events_)));
  EXPECT_TRUE(service_.press(escape_));
  EXPECT_EQ(cancel_events_.size(), 1u);

  hotkeys_.unregister_cancel_hotkey();
  EXPECT_EQ(service_.registered(), std::vector<Shortcut>{f9_});
  hotkeys_.unregister_cancel_hotkey();  // nothing held: no effect
  EXPECT_EQ(service_.registered(), std::vector<Shortcut>{f9_});
}

TEST_F(HotkeysTest, CancelEqualToToggleNeverCostsTheToggle) {
  ASSERT_TRUE(hotkeys_.register_hotkey("F9", recorder(toggle_events_)));
  // Refused because F9 is already the toggle. Nothing is then remembered as the cancel shortcut,
  // so the removal below has nothing to take and cannot remove the toggle by mistake.
  auto result = hotkeys_.register_cancel_hotkey({0, "F9"}, recorder(cancel_events_));
  EXPECT_FALSE(result);

  hotkeys_.unregister_cancel_hotkey();
  EXPECT_TRUE(service_.press(f9_));
  EXPECT_EQ(toggle_events_, std::vector{ShortcutState::Pressed});
  EXPECT_TRUE(cancel_events_.empty());
}

TEST_F(HotkeysTest, NewToggleEqualToTheOldCancelSurvivesTheCancelRemoval) {
  // A recording runs with Escape as cancel; the user makes Escape the toggle meanwhile; the stop
  // then removes "the cancel hotkey".
  ASSERT_TRUE(hotkeys_.register_hotkey("F9", recorder(toggle_events_)));
  ASSERT_TRUE(hotkeys_.register_cancel_hotkey({0, "Escape"}, recorder(cancel_events_)));
  ASSERT_TRUE(hotkeys_.register_hotkey("Escape", recorder(toggle_events_)));
  // Making Escape the toggle already cleared the cancel shortcut. A removal that went by the key
  // alone would take the new toggle away.
  hotkeys_.unregister_cancel_hotkey();
  EXPECT_EQ(service_.registered(), std::vector<Shortcut>{escape_});
}

TEST_F(HotkeysTest, RemovesTheCancelHotkeyThatWasRegisteredNotTheCurrentSetting) {
  ASSERT_TRUE(hotkeys_.register_hotkey("F9", recorder(toggle_events_)));
  ASSERT_TRUE(hotkeys_.register_cancel_hotkey({0, "Escape"}, recorder(cancel_events_)));
  // The setting changes to something else while recording; Escape must not stay grabbed.
  hotkeys_.unregister_cancel_hotkey();
  // The removal takes no shortcut as argument: it goes by what was registered and not by what the
  // settings say now.
  EXPECT_FALSE(service_.is_registered(escape_));
}

TEST_F(HotkeysTest, RefusedCancelHotkeyLeavesNothingToRemove) {
  service_.hold_elsewhere(escape_);
  ASSERT_TRUE(hotkeys_.register_hotkey("F9", recorder(toggle_events_)));
  EXPECT_FALSE(hotkeys_.register_cancel_hotkey({0, "Escape"}, recorder(cancel_events_)));
  // A refused registration is not remembered, so this call leaves F9 as it is.
  hotkeys_.unregister_cancel_hotkey();
  EXPECT_EQ(service_.registered(), std::vector<Shortcut>{f9_});
}

TEST_F(HotkeysTest, StaleCancelFromAnEarlierRecordingIsReplaced) {
  ASSERT_TRUE(hotkeys_.register_cancel_hotkey({0, "Escape"}, recorder(cancel_events_)));
  // There is one cancel shortcut at most: a second registration removes the first, here left over
  // because nobody unregistered it.
  ASSERT_TRUE(hotkeys_.register_cancel_hotkey({kModControl, "KeyQ"}, recorder(cancel_events_)));
  EXPECT_EQ(service_.registered(), (std::vector<Shortcut>{{kModControl, "KeyQ"}}));
}

TEST_F(HotkeysTest, UnregisterAllClearsBoth) {
  ASSERT_TRUE(hotkeys_.register_hotkey("F9", recorder(toggle_events_)));
  ASSERT_TRUE(hotkeys_.register_cancel_hotkey({0, "Escape"}, recorder(cancel_events_)));
  EXPECT_TRUE(hotkeys_.unregister_all());
  EXPECT_TRUE(service_.registered().empty());
  EXPECT_EQ(hotkeys_.toggle_hotkey(), std::nullopt);
  service_.fail_unregister_all("gone");
  // Here the service's error is handed back unchanged, while register_hotkey logs the same failure
  // and goes on.
  EXPECT_EQ(hotkeys_.unregister_all().error(), "gone");
}

// ---- Press handling ----

class PressHandlingTest : public ::testing::Test {
 protected:
  // The phase is held in the shared state as a small integer, so the enum is cast on the way in
  // and out.
  void set_phase(RecordingPhase phase) { app_.state->phase = static_cast<std::uint8_t>(phase); }
  RecordingPhase phase() const { return static_cast<RecordingPhase>(app_.state->phase.load()); }

  FakeServices fakes_;
  FakeShell& shell_ = fakes_.shell;
  ManualRuntime runtime_;
  // Built from fakes_ and runtime_, which therefore have to be declared above it.
  AppHandle app_{fakes_.record, runtime_, std::make_shared<AppState>(AppConfig{})};
  int starts_ = 0;
  int stops_ = 0;
  // The tasks only count their runs, so a test sees which one was chosen without any recording
  // taking place.
  HotkeyTasks tasks_{[this] { ++starts_; }, [this] { ++stops_; }};
};

TEST_F(PressHandlingTest, ToggleSpawnsByPhase) {
  struct Case {
    RecordingPhase phase;
    int starts;
    int stops;
  } cases[] = {
      {RecordingPhase::Idle, 1, 0},     {RecordingPhase::Done, 1, 0},
      {RecordingPhase::Error, 1, 0},    {RecordingPhase::Recording, 0, 1},
      {RecordingPhase::Stopping, 0, 0}, {RecordingPhase::Processing, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.phase));
    // The fixture is shared by all rows, so the counters start again for each.
    starts_ = stops_ = 0;
    set_phase(c.phase);
    // A release is delivered first and must do nothing: any count afterwards comes from the press.
    // Idle, Done and Error lead to a start, Recording to a stop, and while a stop is under way or
    // text is processed the press is ignored.
    on_hotkey(app_, ShortcutState::Released, tasks_);
    on_hotkey(app_, ShortcutState::Pressed, tasks_);
    EXPECT_EQ(starts_ + stops_, 0) << "the handler must not run the task itself";
    // Runs what the handler has spawned; until now both counters had to be zero.
    runtime_.run_ready();
    EXPECT_EQ(starts_, c.starts);
    EXPECT_EQ(stops_, c.stops);
  }
}

TEST_F(PressHandlingTest, TaskFailuresAreLoggedAndEmitted) {
  ::testing::internal::CaptureStderr();
  // The two successes come first and add nothing to the log or the events.
  hotkey_start_finished(app_, {});
  hotkey_stop_finished(app_, std::string("final text"), false);
  hotkey_start_finished(app_,
                        std::unexpected("Cannot start recording: currently in Recording state"));
  hotkey_stop_finished(app_, std::unexpected("No speech \"detected\""), false);
  // A stop whose recording a newer one replaced has nothing to tell the page.
  hotkey_stop_finished(app_, std::unexpected("No encoder available"), true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Hotkey: do_start_recording failed: Cannot start recording: currently in Recording "
            "state\nHotkey: do_stop_recording failed: No speech \"detected\"\n");
  // Payloads are JSON, so a message is put in quotation marks and those inside it are escaped,
  // while the log line shows it plain.
  EXPECT_EQ(shell_.payloads("recording-error"),
            (std::vector<std::string>{"\"Cannot start recording: currently in Recording state\"",
                                      "\"No speech \\\"detected\\\"\""}));
}

TEST_F(PressHandlingTest, FailedEmitIsIgnored) {
  shell_.fail_emits("shell gone");
  ::testing::internal::CaptureStderr();
  // The log line is written all the same, and the failed emit adds no line of its own.
  hotkey_start_finished(app_, std::unexpected("boom"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Hotkey: do_start_recording failed: boom\n");
}

// The cancel hotkey of one recording, registered through its owner as the controller does.
class CancelPressTest : public PressHandlingTest {
 protected:
  CancelPressTest() {
    // The toggle is there so that tests can see it outlive the cancel shortcut. EXPECT is used
    // because a fatal ASSERT returns from the function, which a constructor does not allow.
    EXPECT_TRUE(hotkeys_.register_hotkey("F9", [](const Shortcut&, ShortcutState) {}));
  }
  // Generation and phase are set before the registration, because that work is posted to the main
  // thread and registers nothing if the recording is no longer running by then. run_posted() plays
  // the main thread. The handler captures the generation, so a late press can be told from one
  // meant for the current recording.
  void start_recording(std::uint64_t generation) {
    app_.state->recording_generation = generation;
    set_phase(RecordingPhase::Recording);
    owner_.register_cancel_hotkey(
        app_, generation, [this, generation](const Shortcut&, ShortcutState state) {
          on_cancel_hotkey(app_, owner_, generation, state,
                           [this](std::uint64_t cancelled) { discarded_.push_back(cancelled); });
        });
    shell_.run_posted();
  }

  // Each of these three is built from the one above it, so their order matters.
  FakeGlobalShortcuts service_;
  Hotkeys hotkeys_{service_};
  CancelHotkey owner_{hotkeys_};
  std::vector<std::uint64_t> discarded_;
  const Shortcut escape_{0, "Escape"};
};

TEST_F(CancelPressTest, APressDiscardsItsRecordingAndDropsTheShortcutLater) {
  start_recording(7);
  ASSERT_TRUE(service_.is_registered(escape_));

  ::testing::internal::CaptureStdout();
  service_.press(escape_);
  service_.release(escape_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Cancel hotkey pressed - canceling recording\n");
  // The press itself ends the recording at once, setting the phase and stop_requested and passing
  // generation 7 to the discard callback. No event is emitted for it. Removing the shortcut is all
  // that waits.
  EXPECT_EQ(phase(), RecordingPhase::Idle);
  EXPECT_TRUE(app_.state->stop_requested);
  EXPECT_EQ(discarded_, std::vector<std::uint64_t>{7});
  EXPECT_TRUE(shell_.emits().empty());

  // 9 ms and then 1 ms reach the 10 ms delay exactly. The timer then only posts the removal, so
  // the shortcut is still registered until the posted work runs.
  runtime_.advance(9ms);
  shell_.run_posted();
  EXPECT_TRUE(service_.is_registered(escape_));
  runtime_.advance(1ms);
  EXPECT_TRUE(service_.is_registered(escape_)) << "removed on the main thread, not the timer's";
  shell_.run_posted();
  EXPECT_EQ(service_.registered(), (std::vector<Shortcut>{{0, "F9"}}));
  EXPECT_EQ(owner_.holder(), std::nullopt);
}

TEST_F(CancelPressTest, APressOutsideItsRecordingOnlyDropsTheShortcut) {
  start_recording(3);
  for (RecordingPhase p : {RecordingPhase::Stopping, RecordingPhase::Processing,
                           RecordingPhase::Idle, RecordingPhase::Done}) {
    set_phase(p);
    ::testing::internal::CaptureStdout();
    // The generation matches but the phase is not Recording, so there is nothing to cancel: the
    // discard callback must not run, and phase and stop_requested stay as they were. The press
    // still schedules the removal, which is seen after the loop.
    on_cancel_hotkey(app_, owner_, 3, ShortcutState::Pressed, [](std::uint64_t) { FAIL(); });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(phase(), p);
    EXPECT_FALSE(app_.state->stop_requested);
  }
  runtime_.advance(10ms);
  shell_.run_posted();
  EXPECT_FALSE(service_.is_registered(escape_));

  // A release neither cancels nor schedules anything.
  start_recording(4);
  // Called with the right generation and phase, so that being a release is the one reason it is
  // ignored.
  on_cancel_hotkey(app_, owner_, 4, ShortcutState::Released, [](std::uint64_t) { FAIL(); });
  EXPECT_EQ(phase(), RecordingPhase::Recording);
  EXPECT_EQ(runtime_.timer_count(), 0u);
}

// Nothing meant for a recording that ended reaches the next one: not its press, not its removal.
TEST_F(CancelPressTest, WhatAnEndedRecordingAsksLeavesTheNextOnesShortcut) {
  start_recording(1);
  // Not yet run on the main thread when recording 2 registers, so the old removal and the new
  // registration meet in one queue.
  owner_.unregister_cancel_hotkey(app_, 1);
  start_recording(2);
  shell_.run_posted();
  EXPECT_EQ(owner_.holder(), 2u);

  // The phase is Recording, but it is that of generation 2. The stale press carries 1 and must
  // neither cancel nor remove, now or after the 10 ms.
  on_cancel_hotkey(app_, owner_, 1, ShortcutState::Pressed, [](std::uint64_t) { FAIL(); });
  owner_.unregister_cancel_hotkey(app_, 1);
  runtime_.advance(10ms);
  shell_.run_posted();
  EXPECT_EQ(phase(), RecordingPhase::Recording);
  EXPECT_TRUE(service_.is_registered(escape_));
  EXPECT_EQ(owner_.holder(), 2u);
}

// The 10 ms removal after a press belongs to the recording the press ended: a recording started
// within them keeps its own cancel hotkey, and the timer is gone.
TEST_F(CancelPressTest, ANewRecordingWithinTheRemovalDelayKeepsItsShortcut) {
  start_recording(1);
  service_.press(escape_);
  service_.release(escape_);
  ASSERT_EQ(runtime_.timer_count(), 1u);
  // Half of the delay. The start that follows drops the pending timer, and the later 10 ms go well
  // past its old deadline, at 15 ms in all.
  runtime_.advance(5ms);
  start_recording(2);
  EXPECT_EQ(runtime_.timer_count(), 0u);
  runtime_.advance(10ms);
  shell_.run_posted();
  EXPECT_TRUE(service_.is_registered(escape_));
  EXPECT_EQ(owner_.holder(), 2u);
}

// A recording that ended before its registration reached the main thread registers nothing.
TEST_F(CancelPressTest, ARecordingThatEndedFirstRegistersNothing) {
  // Set by hand instead of through start_recording, which would run the posted registration
  // straight away. The recording has to end while that is still queued.
  app_.state->recording_generation = 5;
  set_phase(RecordingPhase::Recording);
  owner_.register_cancel_hotkey(app_, 5, [](const Shortcut&, ShortcutState) {});
  set_phase(RecordingPhase::Stopping);
  owner_.unregister_cancel_hotkey(app_, 5);
  shell_.run_posted();
  EXPECT_FALSE(service_.is_registered(escape_));
  EXPECT_EQ(owner_.holder(), std::nullopt);
}

}  // namespace
}  // namespace tavrik
