/*
 * Drives the real application on a live desktop: it taps hotkeys, plays speech into a sink, lets
 * an emulator answer the transcription and compares what a separate text field received. Progress
 * is read from the application's log, mostly by taking a line's count before an action and waiting
 * for it to grow. Those waits share one polling loop that also answers desktop dialogs, so a
 * dialog cannot stall a step. The label of the current recording is set before its key press and
 * cleared once it ends, and teardown fails for dialogs seen in between.
 */
#include "realdesktop/desktop_checks.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "core/settings_store.h"
#include "dictation/history.h"
#include "dictation/text_format.h"
#include "realdesktop/key_codes.h"
#include "support/patience.h"
#include "support/speech_fixture.h"

namespace tavrik::realdesktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TranscribeReply;

// A file that is missing or cannot be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void DesktopChecks::make_speech() {
  speech_ = fs::temp_directory_path() / "tavrik-realdesktop-speech.wav";
  testing::SpeechScript script{{"Bonjour, ceci est un essai de dictée."}, 0.0, 0.3};
  auto made = testing::write_speech_wav(speech_, script, 48000, 2);
  // Failing to make the speech only records a reason to skip; it fails no test here.
  if (!made) skip_reason_ = "no speech fixture: " + made.error();
}

void DesktopChecks::SetUp() {
  ASSERT_TRUE(emulator_.start());
  AppConfig config;
  config.ui_language = "fr";
  config.notification_sound = "none";
  folder_.write("config.json", *serialize_config(config));
}

// Dialogs seen while idle are only printed. The expectations are not fatal, so the application and
// the field are released even when one fails.
void DesktopChecks::TearDown() {
  std::cout << "[ dialogs  ] " << dialogs_.size() << ":";
  for (const DialogSeen& dialog : dialogs_) {
    std::cout << " '" << dialog.title << "' (" << (dialog.during.empty() ? "idle" : dialog.during)
              << ")";
  }
  std::cout << std::endl;
  for (const DialogSeen& dialog : dialogs_) {
    EXPECT_TRUE(dialog.during.empty())
        << "the dialog '" << dialog.title << "' opened during " << dialog.during;
  }
  app_.reset();
  field_.reset();
}

// The new process object is built before the assignment destroys the old one, so a running
// application has to be stopped before this is called again.
void DesktopChecks::start_app() {
  app_ = std::make_unique<testing::AppProcess>(folder_.path(),
                                               std::vector<std::pair<std::string, std::string>>{
                                                   {"TAVRIK_API_BASE_URL", emulator_.base_url()}});
  ASSERT_TRUE(app_->started());
}

void DesktopChecks::start_app_and_wait_bound() {
  start_app();
  ASSERT_TRUE(wait_for_log(bound_line_, 60s)) << app_->log();
}

void DesktopChecks::escape_cancels_twice() {
  start_app_and_wait_bound();
  // A failed ASSERT in a helper returns from that helper only, so the caller has to check before
  // going on.
  if (HasFatalFailure()) return;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Counted before the hotkey, as Escape may be bound as soon as recording starts. In round 2
    // the log still holds the first round's line, so only a higher count proves a new binding.
    const std::size_t escape_bound = log_count(escape_bound_line_);
    ASSERT_TRUE(press_hotkey_and_wait_recording()) << app_->log();
    ASSERT_TRUE(press_escape_and_wait_cancel(escape_bound)) << app_->log();
  }
  EXPECT_EQ(emulator_.uploads().size(), 0u);
}

void DesktopChecks::dictate_across_a_restart(const std::function<std::size_t()>& asked) {
  start_app_and_wait_bound();
  if (HasFatalFailure()) return;
  open_field("x11");
  dictate("Avant le redémarrage ");
  if (HasFatalFailure()) return;
  // The field fetches the pasted text from the application: it must be there before it ends.
  ASSERT_TRUE(wait_until([&] { return field_text() == "Avant le redémarrage"; }, 5s))
      << field_text();
  const std::size_t before = asked();
  // The log goes on from the first run's: ready once the new run's binding is there too.
  const std::size_t bound = log_count(bound_line_);
  stop_app();

  start_app();
  ASSERT_TRUE(wait_until([&] { return log_count(bound_line_) > bound; }, 60s)) << app_->log();
  focus_field();
  dictate("Après le redémarrage ");
  // Compared after the second dictation, so a question asked at startup or during the recording
  // counts too.
  EXPECT_EQ(asked(), before) << "the desktop asked again after a restart";
  EXPECT_TRUE(
      wait_until([&] { return field_text() == "Avant le redémarrageAprès le redémarrage"; }, 5s))
      << field_text();
}

// Dialogs are answered before each check, since the condition may depend on one being allowed. A
// last check after the deadline catches a condition met during the final sleep, and means it is
// tested at least once even with a zero timeout.
bool DesktopChecks::wait_until(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + testing::patient(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    answer_dialogs();
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  answer_dialogs();
  return done();
}

// Searches the whole log, so a line already there matches at once. Waiting for a repeated line
// needs a count taken beforehand.
bool DesktopChecks::wait_for_log(std::string_view line, std::chrono::milliseconds timeout) {
  return wait_until([&] { return app_->log().find(line) != std::string::npos; }, timeout);
}

void DesktopChecks::open_field(std::string_view backend) {
  const std::string title = "Tavrik field " + std::string(backend);
  field_ = std::make_unique<testing::TextFieldProcess>(
      title, testing::TextFieldProcess::Env{{"GDK_BACKEND", std::string(backend)}});
  ASSERT_TRUE(field_->started()) << "the field did not start";
  find_field_window(title);
}

// Rebuilt from all events on each call. As events are only appended, an earlier length marks where
// the newer keys begin.
std::string DesktopChecks::field_keys() const {
  std::string keys;
  for (const testing::KeyEvent& key : field_->keys()) {
    keys += (key.pressed ? "press " : "release ") + key.name + "\n";
  }
  return keys;
}

// The last event of each key decides: press A, press B, release A leaves only B held.
std::vector<std::string> DesktopChecks::held_keys() const {
  std::map<std::string, bool> down;
  for (const testing::KeyEvent& key : field_->keys()) down[key.name] = key.pressed;
  std::vector<std::string> held;
  for (const auto& [key, pressed] : down) {
    if (pressed) held.push_back(key);
  }
  return held;
}

bool DesktopChecks::field_saw_press(std::string_view key, std::size_t seen) const {
  const std::vector<testing::KeyEvent> keys = field_->keys();
  // The start is clamped to the list's size, so a count beyond the events gives an empty range
  // instead of an iterator past the end.
  return std::any_of(
      keys.begin() + std::min(seen, keys.size()), keys.end(),
      [&](const testing::KeyEvent& event) { return event.pressed && event.name == key; });
}

bool DesktopChecks::press_hotkey_and_wait_recording() {
  // A dialog open already belongs to what came before the press.
  answer_dialogs();
  const std::size_t started = log_count(recording_line_);
  // Set before the tap, so a dialog opened by the key press itself is charged to this recording.
  during_ = "recording " + std::to_string(++recordings_);
  if (!tap(kKeyF9)) return false;
  return wait_until([&] { return log_count(recording_line_) > started; }, 10s);
}

bool DesktopChecks::press_escape_and_wait_cancel(std::size_t escape_bound_before) {
  // The result is ignored on purpose: Escape is tapped even if the binding was not seen, and the
  // cancel line decides the outcome.
  wait_until([&] { return log_count(escape_bound_line_) > escape_bound_before; }, 5s);
  const std::size_t cancelled = log_count("Cancel hotkey pressed - canceling recording");
  if (!tap(kKeyEsc)) return false;
  const bool done = wait_until(
      [&] { return log_count("Cancel hotkey pressed - canceling recording") > cancelled; });
  if (done) during_.clear();
  return done;
}

void DesktopChecks::stop_silent_recording() {
  // A stop by the toggle key ends in a failure it logs ("No audio recorded" when no block had
  // arrived yet, "No speech detected"), or with a text the history keeps.
  const auto ended = [&] { return log_count("Hotkey: do_stop_recording failed") + history_size(); };
  // Either ending raises the sum: with 2 failures and 3 history entries it is 5, and the wait ends
  // at 6 whichever of them grew.
  const std::size_t before = ended();
  ASSERT_TRUE(tap(kKeyF9));
  ASSERT_TRUE(wait_until([&] { return ended() > before; })) << app_->log();
  during_.clear();
}

// A history that cannot be parsed counts as 0 entries.
std::size_t DesktopChecks::history_size() const {
  auto history = parse_history(read_file(folder_.path() / "history.json"));
  return history ? history->entries.size() : 0;
}

void DesktopChecks::dictate(std::string_view text) {
  // Queued before recording starts, so the reply is ready when the upload arrives.
  emulator_.push_reply(TranscribeReply::text(text));
  const std::size_t pasted = log_count("Key sequence executed");
  const std::size_t saved = history_size();
  ASSERT_TRUE(press_hotkey_and_wait_recording()) << "F9 did not start a recording\n" << app_->log();
  // The tool has to exit before the stop key is tapped, so the whole clip has been played by then.
  ASSERT_EQ(
      testing::run_tool({"paplay", "--latency-msec=20", "--device=micsink", speech_.string()}), 0);
  ASSERT_TRUE(tap(kKeyF9));
  ASSERT_TRUE(wait_until([&] { return log_count("Key sequence executed") > pasted; }, 30s))
      << app_->log();
  // The paste and the history entry are awaited separately. Returning after the paste alone could
  // let this entry be counted as the next dictation's.
  ASSERT_TRUE(wait_until([&] { return history_size() > saved; })) << app_->log();
  during_.clear();
}

void DesktopChecks::ten_pastes_into(std::string_view backend) {
  start_app_and_wait_bound();
  if (HasFatalFailure()) return;
  open_field(backend);
  std::string expected;
  std::size_t keys_seen = 0;
  int wrong = 0;
  for (int i = 1; i <= 10; ++i) {
    const std::string text = "Essai numéro " + std::to_string(i) + " ";
    SCOPED_TRACE("paste " + std::to_string(i) + " into the " + std::string(backend) + " field");
    focus_field();
    dictate(text);
    if (HasFatalFailure()) return;
    // The field gets the cleaned transcript, so the expected text passes through the same cleaning
    // before it is appended.
    expected += clean_transcript(text, TranscriptFormat{});
    // The paste lands after the keys: wait for the text, then for nothing more. The compositor
    // may hand on the releases after the text: the next press of the hotkey waits for them, or
    // it would come with Control.
    const bool landed = wait_until([&] { return field_text() == expected; }, 5s);
    wait_until([&] { return held_keys().empty(); }, 5s);
    const std::string keys = field_keys();
    // Keeps only the keys that arrived since the previous paste, for the printed line.
    std::string order = keys.substr(std::min(keys_seen, keys.size()));
    keys_seen = keys.size();
    for (char& c : order) c = c == '\n' ? ',' : c;
    if (order.size() > 200) order = order.substr(0, 200) + "...";
    std::cout << "[ paste " << (i < 10 ? " " : "") << i << "  ] " << backend << ": "
              << (landed ? "once" : "WRONG") << "; keys: " << order << std::endl;
    if (!landed) {
      ++wrong;
      ADD_FAILURE() << "field: '" << field_text() << "'\nexpected: '" << expected << "'";
      // The field's actual content becomes the new baseline, so one bad paste is counted once and
      // does not make every later one look wrong.
      expected = field_text();
    }
  }
  std::cout << "[ pastes   ] " << backend << ": " << wrong << " of 10 wrong" << std::endl;
  // No key is left held: each press the field saw was released after it...
  for (const std::string& key : held_keys()) ADD_FAILURE() << key << " is left held";
  // ...and the next press of the hotkey still starts a recording.
  ASSERT_TRUE(press_hotkey_and_wait_recording()) << app_->log();
  // Ends the recording just started and clears its label, so a dialog at teardown is not blamed on
  // it.
  stop_silent_recording();
}

}  // namespace tavrik::realdesktop
