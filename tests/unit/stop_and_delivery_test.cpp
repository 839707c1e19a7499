/*
 * Drives a dictation from the stop request to delivered text or an error, stepping time with
 * advance(). A stop moves to Stopping and keeps the recording in its slot for a 300 ms tail. The
 * slot is then emptied, the audio finalised and uploaded, and the cleaned text goes to the
 * history, the clipboard and the paste keys. Done returns to Idle after 800 ms and Error after 3
 * s. Several tests depend on these exact times, so a changed delay in the code shows up here.
 */
#include "dictation/stop_and_delivery.h"

#include <gtest/gtest.h>

#include "dictation_fixture.h"

namespace tavrik::testing {
namespace {

using StopAndDeliveryTest = DictationTest;
using platform::KeyInput;
using platform::VirtualKey;

constexpr VirtualKey kV = static_cast<VirtualKey>('V');

TEST_F(StopAndDeliveryTest, DictationIsDeliveredEverywhere) {
  ::testing::internal::CaptureStdout();
  auto answer = dictate();
  const std::string out = ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Bonjour le monde");
  EXPECT_EQ(phase(), RecordingPhase::Done);
  // Payloads are JSON text, so strings keep their quotes and an event without data carries null.
  EXPECT_EQ(shell.payloads("recording-state"),
            (std::vector<std::string>{"\"recording\"", "\"done\""}));
  EXPECT_TRUE(shell.payloads("recording-error").empty());
  EXPECT_EQ(shell.payloads("history-updated"), std::vector<std::string>{"null"});
  // The history file is saved and announced before the dictation is done.
  std::vector<std::string> order;
  // Audio level events are left out because they report the sound level, not the progress of the
  // dictation whose order is checked.
  for (const EmittedEvent& e : shell.emits()) {
    if (e.event != "audio-level") order.push_back(e.event + " " + e.payload_json);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"recording-state \"recording\"",
                                             "history-updated null", "recording-state \"done\""}));
  EXPECT_EQ(clipboard.text(), "Bonjour le monde");
  // The flag is false for a press and true for a release. Control goes down first and up last, so
  // V is struck while it is held.
  EXPECT_EQ(
      keys.sent(),
      (std::vector<KeyInput>{
          {VirtualKey::Control, false}, {kV, false}, {kV, true}, {VirtualKey::Control, true}}));
  {
    // The inner block releases the history lock before the test moves time on, so later work that
    // needs the history is not blocked.
    auto held = history.lock();
    ASSERT_EQ(held->entries.size(), 1u);
    EXPECT_EQ(held->entries[0].text, "Bonjour le monde");
    EXPECT_EQ(held->entries[0].mode, "cloud");
  }
  EXPECT_TRUE(dir.exists("history.json"));
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].ogg, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(uploads[0].language, "fr");
  EXPECT_DOUBLE_EQ(uploads[0].duration_secs, 1.0);
  EXPECT_EQ(finalized_generations, std::vector<std::uint64_t>{1});
  EXPECT_EQ(runtime.blocking_spawned(), 2u);  // the finalisation, then the history file
  EXPECT_FALSE(cancel_hotkey_held());
  EXPECT_NE(out.find("Recording complete: 1.0s audio → 3 bytes Opus, 16000 raw samples\n"),
            std::string::npos);
  // The words stay out of the log; only their length is written.
  EXPECT_NE(out.find("Transcription result: 16 chars\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Bonjour le monde"), std::string::npos) << out;
  EXPECT_NE(out.find("Copied to clipboard: 16 chars\n"), std::string::npos);
  EXPECT_NE(out.find("Key sequence executed: 1 steps\n"), std::string::npos);

  // 800 ms after Done the phase returns to Idle and the overlay is hidden.
  advance(800ms);
  EXPECT_EQ(phase(), RecordingPhase::Idle);
  EXPECT_FALSE(shell.is_visible("overlay"));
}

TEST_F(StopAndDeliveryTest, PhasesOfTheStopInOrder) {
  start();
  // The upload's connection is opened while the user speaks, and again when the stop comes, so
  // that the upload finds one ready after the capture's tail.
  EXPECT_EQ(connection_openings, std::vector<RecordingPhase>{RecordingPhase::Recording});
  // With no answer prepared, the upload stays open until the test calls pending_upload. This makes
  // the Processing phase last long enough to be observed.
  transcript.reset();
  Outcome outcome;
  do_stop_recording(app, services, stop_done(outcome));
  // The phase changes within the call itself, before any time passes, so a second stop would
  // already be refused.
  EXPECT_EQ(phase(), RecordingPhase::Stopping);
  EXPECT_EQ(connection_openings,
            (std::vector<RecordingPhase>{RecordingPhase::Recording, RecordingPhase::Stopping}));
  EXPECT_TRUE(uploads.empty());
  settle();
  // The cancel hotkey is free while the tail is still running.
  EXPECT_FALSE(cancel_hotkey_held());
  advance(250ms);
  EXPECT_EQ(phase(), RecordingPhase::Stopping);  // the tail's last 50 ms
  // The slot keeps the recording through the tail, so the last sounds still reach it; it is
  // emptied on the way into Processing.
  EXPECT_FALSE(slot_empty());
  advance(50ms);
  EXPECT_EQ(phase(), RecordingPhase::Processing);
  EXPECT_TRUE(slot_empty());
  ASSERT_TRUE(pending_upload);
  // The caller gets no answer at the end of the tail, only once the upload has answered and the
  // text is delivered.
  EXPECT_FALSE(outcome.value.has_value());
  pending_upload(TranscriptionResult("ok"));
  // The pause that goes with a key sequence; without one, Done follows at once.
  advance(50ms);
  EXPECT_EQ(phase(), RecordingPhase::Done);
  // The delivered text is the cleaned one: "ok" comes back as "Ok".
  EXPECT_EQ(*outcome.value, std::string("Ok"));
  // Nothing of the recording runs on: its watchdog ended at its first tick after the stop.
  advance(1s);
  EXPECT_EQ(runtime.timer_count(), 0u);
  EXPECT_TRUE(shell.payloads("recording-warning").empty());
}

TEST_F(StopAndDeliveryTest, StopOutsideRecordingChangesNothing) {
  for (RecordingPhase from :
       {RecordingPhase::Idle, RecordingPhase::Stopping, RecordingPhase::Processing,
        RecordingPhase::Done, RecordingPhase::Error}) {
    SCOPED_TRACE(std::string(phase_name(from)));
    set_phase(from);
    Outcome outcome;
    do_stop_recording(app, services, stop_done(outcome));
    // The refusal arrives at once, with no time advanced.
    ASSERT_TRUE(outcome.value.has_value());
    EXPECT_EQ(
        *outcome.value,
        std::unexpected("Not recording (current phase: " + std::string(phase_name(from)) + ")"));
    EXPECT_EQ(phase(), from);
    // No timer means that no tail was started, so nothing can change the phase later.
    EXPECT_EQ(runtime.timer_count(), 0u);
    EXPECT_TRUE(shell.emits().empty());
  }
}

TEST(StopAndDeliveryTable, FailuresEndInErrorThenIdle) {
  struct Case {
    const char* name;
    FinalizedRecording recording;
    std::optional<TranscriptionResult> transcript;
    bool empty_slot = false;
    bool finalize_throws = false;
    // The code goes out in the recording-error event, while the result below is the error handed
    // to the caller. They can differ: "no_speech" goes with "No speech detected".
    const char* code;
    const char* result;
  };
  const FinalizedRecording speech{
      .ogg = {1}, .sample_count = 1, .duration_secs = 2.0, .has_speech = true};
  // "0.08 s" has data and speech but is too short; "nothing" lasts 3 s but has neither bytes nor
  // samples. A finaliser that throws counts as nothing recorded. "silence" has a transcript ready
  // and still fails, so has_speech decides it. "credits only" passes that check, but cleaning
  // leaves no text. Upload errors reach both the event and the caller unchanged.
  const Case cases[] = {
      {"empty slot", speech, "x", true, false, "internal_error", "No encoder available"},
      {"0.08 s",
       {.ogg = {1}, .sample_count = 1, .duration_secs = 0.08, .has_speech = true},
       "x",
       false,
       false,
       "recording_too_short",
       "No audio recorded"},
      {"nothing",
       {.duration_secs = 3.0, .has_speech = true},
       "x",
       false,
       false,
       "recording_too_short",
       "No audio recorded"},
      {"finaliser died", speech, "x", false, true, "recording_too_short", "No audio recorded"},
      {"silence",
       {.ogg = {1}, .sample_count = 1, .duration_secs = 2.0, .has_speech = false},
       "x",
       false,
       false,
       "no_speech",
       "No speech detected"},
      {"credits only", speech, "Sous-titrage", false, false, "no_speech",
       "Transcription empty after cleaning"},
      {"offline", speech, std::unexpected(std::string("offline")), false, false, "offline",
       "offline"},
      {"session expired", speech, std::unexpected(std::string("session_expired")), false, false,
       "session_expired", "session_expired"},
      {"server error", speech, std::unexpected(std::string("server_error")), false, false,
       "server_error", "server_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a whole new fixture, so no phase, timer or history entry carries over.
    Dictation d;
    d.next_recording = c.recording;
    d.transcript = c.transcript;
    d.finalize_throws = c.finalize_throws;
    d.start();
    // Empties the slot after a normal start, so the stop finds the phase right but no recording to
    // finish.
    if (c.empty_slot) d.services->session_slot->lock()->reset();
    // Clears the "recording" event sent by the start; the check further down expects no
    // recording-state event at all.
    d.shell.clear_records();
    Outcome outcome;
    ::testing::internal::CaptureStderr();
    do_stop_recording(d.app, d.services, d.stop_done(outcome));
    d.advance(300ms);
    ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(outcome.value.has_value());
    EXPECT_EQ(*outcome.value, std::unexpected(std::string(c.result)));
    EXPECT_EQ(d.phase(), RecordingPhase::Error);
    EXPECT_EQ(d.shell.payloads("recording-error"),
              std::vector<std::string>{"\"" + std::string(c.code) + "\""});
    EXPECT_FALSE(d.clipboard.text().has_value());
    EXPECT_TRUE(d.keys.sent().empty());
    EXPECT_TRUE(d.history.lock()->entries.empty());
    EXPECT_TRUE(d.shell.payloads("recording-state").empty());

    // Error lasts exactly 3000 ms: at 2999 the overlay still shows, and one more millisecond hides
    // it.
    d.advance(2999ms);
    EXPECT_EQ(d.phase(), RecordingPhase::Error);
    EXPECT_TRUE(d.shell.is_visible("overlay"));
    d.advance(1ms);
    EXPECT_EQ(d.phase(), RecordingPhase::Idle);
    EXPECT_FALSE(d.shell.is_visible("overlay"));
  }
}

TEST_F(StopAndDeliveryTest, SamplesWithoutOggStillGoToTheUpload) {
  // 3200 samples at 16 kHz are 0.2 s. The missing ogg bytes alone do not make the recording empty,
  // since the sample count is not zero.
  next_recording = {.sample_count = 3200, .duration_secs = 0.2, .has_speech = true};
  ASSERT_TRUE(dictate());
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].ogg.empty());
}

TEST_F(StopAndDeliveryTest, ClipboardFailureStillCompletes) {
  clipboard.fail_with("held by another program");
  ::testing::internal::CaptureStderr();
  auto answer = dictate();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "Bonjour le monde");
  EXPECT_EQ(shell.payloads("recording-error"), std::vector<std::string>{"\"clipboard_error\""});
  EXPECT_NE(err.find("Clipboard error: Failed to copy to clipboard: held by another program\n"),
            std::string::npos);
  // A paste would insert whatever the clipboard held before, so no keys are sent after a failed
  // copy.
  EXPECT_TRUE(keys.sent().empty());
  // The text is not lost: it is still in the history and in the answer.
  EXPECT_EQ(history.lock()->entries.size(), 1u);
  EXPECT_EQ(phase(), RecordingPhase::Done);
  EXPECT_EQ(shell.payloads("recording-state").back(), "\"done\"");
}

TEST_F(StopAndDeliveryTest, KeySequenceFailureStillCompletes) {
  // Control is already down when the press of V is refused, so the sequence breaks off halfway.
  keys.refuse_once({kV, false});
  ::testing::internal::CaptureStderr();
  auto answer = dictate();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer);
  EXPECT_NE(err.find("Key sequence error: "), std::string::npos);
  // Control must be released even on failure, or it would stay held for whatever the user types
  // next.
  EXPECT_TRUE(keys.keys_down().empty());
  EXPECT_EQ(phase(), RecordingPhase::Done);
  EXPECT_TRUE(shell.payloads("recording-error").empty());
}

TEST(StopAndDeliveryTable, DisabledOrEmptyKeySequenceSendsNothingWithoutWaiting) {
  // One sequence has steps but is turned off; the other is on but has no steps.
  for (KeySequence sequence : {KeySequence{.enabled = false, .steps = {{{"Ctrl"}, "V"}}},
                               KeySequence{.enabled = true, .steps = {}}}) {
    Dictation d;
    d.state->app_config.with([&](AppConfig& c) { c.key_sequence = sequence; });
    d.start();
    Outcome outcome;
    do_stop_recording(d.app, d.services, d.stop_done(outcome));
    d.advance(300ms);  // exactly the tail: no 50 ms pause before Done
    ASSERT_TRUE(outcome.value.has_value());
    // Checks that the result holds a text rather than an error, not what the text says.
    EXPECT_TRUE(*outcome.value);
    EXPECT_EQ(d.phase(), RecordingPhase::Done);
    EXPECT_TRUE(d.keys.sent().empty());
  }
}

TEST_F(StopAndDeliveryTest, HistoryDisabledAddsNothing) {
  state->app_config.with([](AppConfig& c) { c.history_enabled = false; });
  ASSERT_TRUE(dictate());
  EXPECT_TRUE(history.lock()->entries.empty());
  EXPECT_TRUE(shell.payloads("history-updated").empty());
  // Without an entry to save, the file is not even created.
  EXPECT_FALSE(dir.exists("history.json"));
}

TEST_F(StopAndDeliveryTest, ClipboardLineCountsCharacters) {
  transcript = TranscriptionResult("Voilà où ça.");  // 12 characters, 15 bytes
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(dictate());
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Each of the three accented letters takes two bytes in UTF-8, so a byte count would print 15
  // here.
  EXPECT_NE(out.find("Copied to clipboard: 12 chars\n"), std::string::npos) << out;
}

TEST_F(StopAndDeliveryTest, LateStopNeverTakesOverANewerRecording) {
  start();
  Outcome outcome;
  do_stop_recording(app, services, stop_done(outcome));
  advance(100ms);
  // During the tail the microphone fails (Error), and a new recording starts from it.
  set_phase(RecordingPhase::Error);
  start();
  // The new recording's generation number is what tells it apart from the one the first stop
  // belongs to.
  const std::uint64_t newer = state->recording_generation.load();
  // Together with the earlier 100 ms this ends the old stop's 300 ms tail while the new recording
  // is in the slot.
  advance(200ms);

  ASSERT_TRUE(outcome.value.has_value());
  // The old stop treats a recording of another generation like an empty slot and leaves it where
  // it is.
  EXPECT_EQ(*outcome.value, std::unexpected(std::string("No encoder available")));
  EXPECT_EQ(phase(), RecordingPhase::Recording);
  ASSERT_FALSE(slot_empty());
  EXPECT_EQ((*services->session_slot->lock())->generation, newer);
  EXPECT_TRUE(finalized_generations.empty());
  // Unlike the empty-slot failure in the table, this one sends no event and keeps the phase, since
  // both now belong to the new recording.
  EXPECT_TRUE(shell.payloads("recording-error").empty());
  EXPECT_TRUE(cancel_hotkey_held());
  // An error would return to Idle after 3 s. Waiting that long shows that no such timer from the
  // old stop ends the new recording.
  advance(3s);
  EXPECT_EQ(phase(), RecordingPhase::Recording);
}

}  // namespace
}  // namespace tavrik::testing
