// The application on a real KDE Plasma desktop (tests/realdesktop/kde_session.sh): KWin with
// XWayland, the real desktop portal and its KDE back end. Keys go in through the compositor as a
// user's would; speech is played into the session's virtual microphone; the service emulator
// answers each recording with its own text, which must arrive once in the focused text field,
// an X11 one (through XWayland) or a native Wayland one. Every dialog the desktop raises is
// answered as a user would answer it, and counted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "dictation/history.h"
#include "dictation/text_format.h"
#include "realdesktop/fake_keyboard.h"
#include "realdesktop/kwin_windows.h"
#include "realdesktop/shortcut_groups.h"
#include "support/app_process.h"
#include "support/service_emulator.h"
#include "support/skip_or_fail.h"
#include "support/speech_fixture.h"
#include "support/temp_app_dir.h"
#include "support/text_field_process.h"

namespace tavrik::realdesktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ServiceEmulator;
using testing::TranscribeReply;

// The application is ready for the hotkey once the desktop has bound it.
constexpr std::string_view kBoundLine = "Global shortcut F9 bound by the desktop to: F9";

constexpr std::string_view kEscapeBoundLine = "Global shortcut Escape bound by the desktop";

// The desktop's own windows that ask the user something.
bool is_dialog(const KwinWindow& window) {
  return window.resource_class == "org.freedesktop.impl.portal.desktop.kde";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class KdeDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("DISPLAY")) {
      skip_reason_ = "needs the KDE session of tests/realdesktop/kde_session.sh";
      return;
    }
    auto keyboard = FakeKeyboard::connect();
    if (!keyboard) {
      skip_reason_ = "no fake keyboard: " + keyboard.error();
      return;
    }
    keyboard_ = std::move(*keyboard);
    auto windows = KwinWindows::start();
    if (!windows) {
      skip_reason_ = "no window watch: " + windows.error();
      return;
    }
    windows_ = std::move(*windows);
    speech_ = fs::temp_directory_path() / "tavrik-realdesktop-speech.wav";
    testing::SpeechScript script{{"Bonjour, ceci est un essai de dictée."}, 0.0, 0.3};
    auto made = testing::write_speech_wav(speech_, script, 48000, 2);
    if (!made) skip_reason_ = "no speech fixture: " + made.error();
  }
  static void TearDownTestSuite() {
    windows_.reset();
    keyboard_.reset();
  }

  void SetUp() override {
    if (!skip_reason_.empty()) TAVRIK_SKIP_OR_FAIL(skip_reason_);
    ASSERT_TRUE(emulator_.start());
    AppConfig config;
    config.ui_language = "fr";
    config.notification_sound = "none";
    folder_.write("config.json", *serialize_config(config));
  }

  void TearDown() override {
    app_.reset();
    field_.reset();
  }

  void start_app() {
    app_ = std::make_unique<testing::AppProcess>(
        folder_.path(), std::vector<std::pair<std::string, std::string>>{
                            {"TAVRIK_API_BASE_URL", emulator_.base_url()}});
    ASSERT_TRUE(app_->started());
  }

  void stop_app() { app_.reset(); }

  // Waits for `done`, answering the desktop's dialogs meanwhile.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      answer_dialogs();
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    answer_dialogs();
    return done();
  }
  bool wait_for_log(std::string_view line, std::chrono::milliseconds timeout = 20s) {
    return wait_until([&] { return app_->log().find(line) != std::string::npos; }, timeout);
  }
  std::size_t log_count(std::string_view line) const { return app_->log_count(line); }

  // A dialog of the desktop is answered as soon as it is there: it gets the focus, and Enter
  // takes its default answer (allow). A dialog still loading misses the key: Enter again until
  // it closes.
  void answer_dialogs() {
    for (const KwinWindow& window : windows_->added()) {
      if (seen_.insert(window.id).second) {
        std::cout << "[ window   ] '" << window.caption << "' " << window.resource_class
                  << std::endl;
      }
      if (!is_dialog(window) || answered_.contains(window.id)) continue;
      answered_.insert(window.id);
      dialogs_.push_back(window.caption);
      std::cout << "[ dialog   ] " << window.caption << std::endl;
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!windows_->gone(window.id) && std::chrono::steady_clock::now() < deadline) {
        if (wait_active(window.id)) {
          ASSERT_TRUE(keyboard_->tap(kKeyEnter));
        }
        for (int i = 0; i < 25 && !windows_->gone(window.id); ++i) {
          std::this_thread::sleep_for(20ms);
        }
      }
      ASSERT_TRUE(windows_->gone(window.id)) << "the dialog '" << window.caption << "' stayed";
    }
  }

  bool wait_active(const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (windows_->active() == id) return true;
      (void)windows_->activate(id);
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // A text field in its own window, on X11 (through XWayland) or Wayland, focused.
  void open_field(std::string_view backend) {
    const std::string title = "Tavrik field " + std::string(backend);
    field_ = std::make_unique<testing::TextFieldProcess>(
        title, testing::TextFieldProcess::Env{{"GDK_BACKEND", std::string(backend)}});
    ASSERT_TRUE(field_->started()) << "the field did not start";
    ASSERT_TRUE(wait_until([&] { return windows_->find(title).has_value(); }))
        << "the field's window never appeared";
    field_id_ = windows_->find(title)->id;
    focus_field();
  }
  void focus_field() { ASSERT_TRUE(wait_active(field_id_)) << "the field never got the focus"; }
  std::string field_text() const { return field_ ? field_->text() : std::string(); }
  // Every key event the field got, in order, a line each ("press Control_L").
  std::string field_keys() const {
    std::string keys;
    for (const testing::KeyEvent& key : field_->keys()) {
      keys += (key.pressed ? "press " : "release ") + key.name + "\n";
    }
    return keys;
  }

  // F9 through the compositor; true once the application's recording runs.
  bool press_hotkey_and_wait_recording() {
    const std::size_t started = log_count("Cancel hotkey registered");
    if (!keyboard_->tap(kKeyF9)) return false;
    return wait_until([&] { return log_count("Cancel hotkey registered") > started; }, 10s);
  }

  // Escape through the compositor once the desktop has bound it for this recording.
  bool press_escape_and_wait_cancel(std::size_t escape_bound_before) {
    wait_until([&] { return log_count(kEscapeBoundLine) > escape_bound_before; }, 5s);
    const std::size_t cancelled = log_count("Cancel hotkey pressed - canceling recording");
    if (!keyboard_->tap(kKeyEsc)) return false;
    return wait_until(
        [&] { return log_count("Cancel hotkey pressed - canceling recording") > cancelled; });
  }

  // Entries in the application's history file. A dictation's last step saves it; until then
  // the hotkey is ignored (the text is still being processed), so the next press waits for it.
  std::size_t history_size() const {
    auto history = parse_history(read_file(folder_.path() / "history.json"));
    return history ? history->entries.size() : 0;
  }

  // One dictation: F9, speech, F9; the service answers `text`. Done once the history holds it.
  void dictate(std::string_view text) {
    emulator_.push_reply(TranscribeReply::text(text));
    const std::size_t pasted = log_count("Key sequence executed");
    const std::size_t saved = history_size();
    ASSERT_TRUE(press_hotkey_and_wait_recording()) << "F9 did not start a recording\n"
                                                   << app_->log();
    ASSERT_EQ(
        testing::run_tool({"paplay", "--latency-msec=20", "--device=micsink", speech_.string()}),
        0);
    ASSERT_TRUE(keyboard_->tap(kKeyF9));
    ASSERT_TRUE(wait_until([&] { return log_count("Key sequence executed") > pasted; }, 30s))
        << app_->log();
    ASSERT_TRUE(wait_until([&] { return history_size() > saved; })) << app_->log();
  }

  // Ten dictations into the focused field: each text exactly once, in order, nothing else. Each
  // paste's result is printed with the keys the field saw, for the run's record.
  void ten_pastes_into(std::string_view backend) {
    start_app();
    ASSERT_TRUE(wait_for_log(kBoundLine, 60s)) << app_->log();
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
      expected += clean_transcript(text, TranscriptFormat{});
      // The paste lands after the keys: wait for the text, then for nothing more.
      const bool landed = wait_until([&] { return field_text() == expected; }, 5s);
      const std::string keys = field_keys();
      std::string order = keys.substr(std::min(keys_seen, keys.size()));
      keys_seen = keys.size();
      for (char& c : order) c = c == '\n' ? ',' : c;
      if (order.size() > 200) order = order.substr(0, 200) + "...";
      std::cout << "[ paste " << (i < 10 ? " " : "") << i << "  ] " << backend << ": "
                << (landed ? "once" : "WRONG") << "; keys: " << order << std::endl;
      if (!landed) {
        ++wrong;
        ADD_FAILURE() << "field: '" << field_text() << "'\nexpected: '" << expected << "'";
        expected = field_text();
      }
    }
    std::cout << "[ pastes   ] " << backend << ": " << wrong << " of 10 wrong" << std::endl;
    // No key is left held: the next press of the hotkey still starts a recording.
    ASSERT_TRUE(press_hotkey_and_wait_recording()) << app_->log();
    stop_silent_recording();
  }

  // F9 again with nothing said: the recording ends without a transcription.
  void stop_silent_recording() {
    const std::size_t ended = log_count("No speech detected") + log_count("Recording complete");
    ASSERT_TRUE(keyboard_->tap(kKeyF9));
    ASSERT_TRUE(wait_until([&] {
      return log_count("No speech detected") + log_count("Recording complete") > ended;
    })) << app_->log();
  }

  // The shortcut groups of the desktop, printed for the run's record.
  std::vector<std::string> groups() {
    auto groups = shortcut_groups();
    EXPECT_TRUE(groups.has_value()) << groups.error();
    if (!groups) return {};
    std::cout << "[ groups   ]";
    for (const std::string& group : *groups) {
      std::cout << " " << group;
      if (auto keys = group_keys(group); keys && group.find("tavrik") != std::string::npos) {
        for (const std::string& key : *keys) std::cout << " [" << key << "]";
      }
    }
    std::cout << std::endl;
    return *groups;
  }

  std::size_t keyboard_dialogs() const {
    std::size_t count = 0;
    for (const std::string& caption : dialogs_) {
      if (caption.find("emote") != std::string::npos) ++count;
    }
    return count;
  }

  static inline std::string skip_reason_;
  static inline std::unique_ptr<FakeKeyboard> keyboard_;
  static inline std::unique_ptr<KwinWindows> windows_;
  static inline fs::path speech_;
  static inline std::set<std::string> answered_;
  static inline std::set<std::string> seen_;
  static inline std::vector<std::string> dialogs_;

  testing::TempAppDir folder_;
  ServiceEmulator emulator_;
  std::unique_ptr<testing::AppProcess> app_;
  std::unique_ptr<testing::TextFieldProcess> field_;
  std::string field_id_;
};

TEST_F(KdeDesktop, TheHotkeyBindsAndAPressThroughTheCompositorStartsAndStopsARecording) {
  start_app();
  ASSERT_TRUE(wait_for_log(kBoundLine, 60s)) << app_->log();
  ASSERT_TRUE(press_hotkey_and_wait_recording()) << app_->log();
  ASSERT_TRUE(keyboard_->tap(kKeyF9));
  EXPECT_TRUE(wait_until([&] {
    return log_count("Recording complete") + log_count("No speech detected") > 0;
  })) << app_->log();
}

TEST_F(KdeDesktop, TenPastesIntoAnX11FieldEachLandOnce) { ten_pastes_into("x11"); }

TEST_F(KdeDesktop, TenPastesIntoANativeWaylandFieldEachLandOnce) { ten_pastes_into("wayland"); }

TEST_F(KdeDesktop, EscapeCancelsARecordingAndTheHotkeyStillWorksAfterwards) {
  start_app();
  ASSERT_TRUE(wait_for_log(kBoundLine, 60s)) << app_->log();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t escape_bound = log_count(kEscapeBoundLine);
    ASSERT_TRUE(press_hotkey_and_wait_recording()) << app_->log();
    ASSERT_TRUE(press_escape_and_wait_cancel(escape_bound)) << app_->log();
  }
  EXPECT_EQ(emulator_.uploads().size(), 0u);
}

TEST_F(KdeDesktop, ARestartedApplicationTypesWithoutAskingAgain) {
  start_app();
  ASSERT_TRUE(wait_for_log(kBoundLine, 60s)) << app_->log();
  open_field("x11");
  dictate("Avant le redémarrage ");
  ASSERT_FALSE(HasFatalFailure());
  // The field fetches the pasted text from the application: it must be there before it ends.
  ASSERT_TRUE(wait_until([&] { return field_text() == "Avant le redémarrage"; }, 5s))
      << field_text();
  const std::size_t asked = keyboard_dialogs();
  EXPECT_EQ(asked, 1u);
  // The log goes on from the first run's: ready once the new run's binding is there too.
  const std::size_t bound = log_count(kBoundLine);
  stop_app();

  start_app();
  ASSERT_TRUE(wait_until([&] { return log_count(kBoundLine) > bound; }, 60s)) << app_->log();
  focus_field();
  dictate("Après le redémarrage ");
  EXPECT_EQ(keyboard_dialogs(), asked) << "a second keyboard dialog after a restart";
  EXPECT_TRUE(
      wait_until([&] { return field_text() == "Avant le redémarrageAprès le redémarrage"; }, 5s))
      << field_text();
}

TEST_F(KdeDesktop, RecordingsLeaveNoNewShortcutGroups) {
  start_app();
  ASSERT_TRUE(wait_for_log(kBoundLine, 60s)) << app_->log();
  std::vector<std::string> before;
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE("recording " + std::to_string(round));
    const std::size_t escape_bound = log_count(kEscapeBoundLine);
    ASSERT_TRUE(press_hotkey_and_wait_recording()) << app_->log();
    // The cancel key's binding, when there is one, is done before the recording ends.
    wait_until([&] { return log_count(kEscapeBoundLine) > escape_bound; }, 5s);
    stop_silent_recording();
    // The first recording may add what the application keeps; later ones add nothing.
    if (round == 1) before = groups();
  }
  EXPECT_EQ(groups(), before);
}

TEST_F(KdeDesktop, EscapeReachesOtherApplicationsWhileNoRecordingRuns) {
  start_app();
  ASSERT_TRUE(wait_for_log(kBoundLine, 60s)) << app_->log();
  open_field("x11");
  // One recording binds the cancel key and drops it again at its end.
  const std::size_t escape_bound = log_count(kEscapeBoundLine);
  ASSERT_TRUE(press_hotkey_and_wait_recording()) << app_->log();
  wait_until([&] { return log_count(kEscapeBoundLine) > escape_bound; }, 5s);
  stop_silent_recording();
  focus_field();
  const std::string keys_before = field_keys();
  ASSERT_TRUE(keyboard_->tap(kKeyEsc));
  EXPECT_TRUE(wait_until(
      [&] {
        return field_keys().substr(keys_before.size()).find("press Escape") != std::string::npos;
      },
      5s))
      << "Escape did not reach the focused application while no recording ran";
  groups();
}

// A user of a version without an application id: KDE kept that version's F9 in a group named
// after its session (token_tavrik<N>), inactive once it ended, and a key belongs to one group.
// The new version takes F9 into its own group, and the old group goes.
TEST_F(KdeDesktop, AnUpdateFromAVersionWithoutAnIdMovesF9ToTheNewGroup) {
  constexpr int kQtKeyF9 = 0x01000038;
  const auto left = leave_inactive_shortcut("token_tavrik3", "F9", kQtKeyF9);
  ASSERT_TRUE(left.has_value()) << left.error();
  groups();
  start_app();
  ASSERT_TRUE(wait_for_log(kBoundLine, 60s)) << app_->log();
  EXPECT_EQ(log_count("Removed the shortcut group token_tavrik3 that an earlier version left"), 1u)
      << app_->log();
  ASSERT_TRUE(press_hotkey_and_wait_recording()) << app_->log();
  stop_silent_recording();
  for (const std::string& group : groups()) EXPECT_FALSE(group.starts_with("token_")) << group;
}

}  // namespace
}  // namespace tavrik::realdesktop
