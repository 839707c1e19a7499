// The real tavrik binary in a fresh folder, driven from outside as a user would: the toggle
// hotkey pressed on the X server, speech played into the private audio server's microphone, and
// the text arriving in another application's focused text field, from the service emulator.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account/hardware_id.h"
#include "account/token_store.h"
#include "core/settings_store.h"
#include "dictation/history.h"
#include "dictation/text_format.h"
#include "platform/linux/system/machine_identity_linux.h"
#include "support/app_process.h"
#include "support/command_output.h"
#include "support/desktop/stand_in_desktop.h"
#include "support/desktop/system_tray_manager.h"
#include "support/emulator_auth.h"
#include "support/file_watch.h"
#include "support/gtk_test_display.h"
#include "support/secret_service.h"
#include "support/service_emulator.h"
#include "support/skip_or_fail.h"
#include "support/speech_fixture.h"
#include "support/temp_app_dir.h"

// Last: Xlib's macros (None, Status, ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/desktop/x11_keyboard.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::pump_until;
using testing::ServiceEmulator;
using testing::TranscribeReply;

constexpr std::string_view kServiceText = "  bonjour   ceci est un essai de dictée  ";

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

class DictationEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) {
      skip_reason_ = "needs the desktop session of tests/support/test_session.sh";
      return;
    }
    for (const char* tool : {"espeak-ng", "sox", "paplay"}) {
      if (!testing::have_tool(tool)) skip_reason_ = std::string(tool) + " is not installed";
    }
    if (!skip_reason_.empty()) return;
    if (!gtk_init_check(nullptr, nullptr)) {
      skip_reason_ = "GTK cannot open the display";
      return;
    }
    speech_ =
        fs::temp_directory_path() / ("tavrik-e2e-speech-" + std::to_string(::getpid()) + ".wav");
    testing::SpeechScript script{{"Bonjour, ceci est un essai de dictée."}, 0.0, 0.3};
    auto made = testing::write_speech_wav(speech_, script, 48000, 2);
    if (!made) skip_reason_ = "no speech fixture: " + made.error();
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!speech_.empty()) fs::remove(speech_, ec);
  }

  // Hooks of the fixtures built on this one: endpoints of the emulator, files in the application's
  // folder and environment variables of the application.
  virtual void mount_endpoints() {}
  virtual void prepare_folder() {}
  virtual std::vector<std::pair<std::string, std::string>> app_env() {
    return {{"TAVRIK_API_BASE_URL", emulator_.base_url()}};
  }
  // The line that says the application is ready for the hotkey.
  virtual std::string_view ready_line() { return "Registered hotkey: F9"; }

  void SetUp() override {
    if (!skip_reason_.empty()) TAVRIK_SKIP_OR_FAIL(skip_reason_);
    keyboard_.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(keyboard_);
    mount_endpoints();
    ASSERT_TRUE(emulator_.start());
    emulator_.set_default_reply(TranscribeReply::text(kServiceText));

    // A configured user: no first-launch step, the default hotkeys, key sequence Ctrl+V.
    AppConfig config;
    config.ui_language = "fr";
    config.notification_sound = "none";
    folder_.write("config.json", *serialize_config(config));
    prepare_folder();

    // The application the user dictates into.
    entry_ = testing::present_text_field_window(window_);
    ASSERT_TRUE(pump_until([&] {
      return gtk_window_is_active(GTK_WINDOW(window_)) && gtk_widget_has_focus(entry_);
    })) << "the text field never got the keyboard focus";

    app_ = std::make_unique<testing::AppProcess>(folder_.path(), app_env());
    ASSERT_TRUE(app_->started());
    ASSERT_TRUE(app_->wait_for_log(ready_line(), 1, 60s)) << app_->log();
    // The start-up overlay must not have taken the focus.
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window_)); }))
        << app_->log();
  }

  void TearDown() override {
    app_.reset();
    if (window_) gtk_widget_destroy(window_);
    testing::pump_for(50ms);  // the window's teardown
  }

  std::size_t log_count(std::string_view line) { return app_->log_count(line); }

  // The user presses and releases a key on the keyboard.
  virtual void tap(KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(keyboard_.get(), keysym);
    XTestFakeKeyEvent(keyboard_.get(), code, True, CurrentTime);
    XSync(keyboard_.get(), False);
    std::this_thread::sleep_for(30ms);
    XTestFakeKeyEvent(keyboard_.get(), code, False, CurrentTime);
    XSync(keyboard_.get(), False);
  }

  // F9 until a recording has started and holds its cancel hotkey.
  void start_recording() {
    const std::size_t started = log_count("Cancel hotkey registered");
    // A press while the last dictation is still ending is dropped, as it is for a user, who then
    // presses again. A start says at once how it processes the audio.
    const std::size_t starts = log_count("Audio processing");
    for (int press = 0; press < 5; ++press) {
      tap(XK_F9);
      if (pump_until([&] { return log_count("Audio processing") > starts; }, 5s)) break;
    }
    ASSERT_TRUE(pump_until([&] { return log_count("Cancel hotkey registered") > started; }))
        << app_->log();
  }

  // F9, then speech into the microphone once the recording's stream is on the audio server.
  void record_speech() {
    start_recording();
    if (::testing::Test::HasFatalFailure()) return;
    const std::string owner = fmt::format("application.process.id = \"{}\"", app_->pid());
    ASSERT_TRUE(pump_until([&] {
      return testing::run_command("pactl list source-outputs").output.find(owner) !=
             std::string::npos;
    })) << "the recording never opened its stream\n"
        << app_->log();
    ASSERT_EQ(
        testing::run_tool({"paplay", "--latency-msec=20", "--device=micsink", speech_.string()}),
        0);
  }

  std::string entry_text() const { return gtk_entry_get_text(GTK_ENTRY(entry_)); }
  std::optional<History> history_file() {
    if (!folder_.exists("history.json")) return std::nullopt;
    auto parsed = parse_history(folder_.read("history.json"));
    return parsed ? std::optional<History>(*parsed) : std::nullopt;
  }

  static inline std::string skip_reason_;
  static inline fs::path speech_;

  testing::TempAppDir folder_;
  ServiceEmulator emulator_;
  std::unique_ptr<Display, DisplayCloser> keyboard_;
  GtkWidget* window_ = nullptr;
  GtkWidget* entry_ = nullptr;
  std::unique_ptr<testing::AppProcess> app_;
};

TEST_F(DictationEndToEnd, SpeechBecomesCleanedTextInTheFocusedFieldAndInTheHistory) {
  const std::string expected = clean_transcript(kServiceText, TranscriptFormat{});
  ASSERT_EQ(expected, "Bonjour ceci est un essai de dictée");
  record_speech();
  tap(XK_F9);

  ASSERT_TRUE(pump_until([&] { return entry_text() == expected; }, 20s))
      << "field: '" << entry_text() << "'\n"
      << app_->log();
  ASSERT_EQ(emulator_.uploads().size(), 1u);
  const testing::RecordedRequest upload = emulator_.uploads()[0];
  EXPECT_TRUE(upload.problems.empty()) << ::testing::PrintToString(upload.problems);
  ASSERT_TRUE(upload.audio.has_value()) << upload.audio.error();
  EXPECT_GT(upload.audio->seconds(), 1.0);
  EXPECT_TRUE(upload.header("X-Hardware-ID").has_value());  // signed out: the fingerprint
  // The upload went on a connection opened while the user spoke.
  std::vector<int> opened_on;
  for (const testing::RecordedRequest& request : emulator_.requests()) {
    if (request.method == "HEAD" && request.path == "/api/transcribe") {
      opened_on.push_back(request.remote_port);
    }
  }
  EXPECT_NE(std::ranges::find(opened_on, upload.remote_port), opened_on.end())
      << "the upload came on port " << upload.remote_port << ", the openings on "
      << ::testing::PrintToString(opened_on);

  ASSERT_TRUE(pump_until([&] { return history_file().has_value(); })) << app_->log();
  const History history = *history_file();
  ASSERT_EQ(history.entries.size(), 1u);
  EXPECT_EQ(history.entries[0].text, expected);
  EXPECT_EQ(history.entries[0].mode, "cloud");
  const std::string log = app_->log();
  // The dictated words never reach the log (it may end up in the session journal): only their
  // length does.
  EXPECT_NE(log.find("Transcription result: 35 chars"), std::string::npos) << log;
  EXPECT_EQ(log.find(expected), std::string::npos) << log;
  EXPECT_EQ(log.find("essai de dict"), std::string::npos) << log;
  EXPECT_NE(log.find("Key sequence executed: 1 steps"), std::string::npos) << log;
}

TEST_F(DictationEndToEnd, EscapeThrowsTheRecordingAwayAndIsGivenBackAfterwards) {
  record_speech();
  tap(XK_Escape);
  ASSERT_TRUE(app_->wait_for_log("Cancel hotkey pressed - canceling recording")) << app_->log();

  // The cancel hotkey is gone: Escape reaches the focused application again, and F9 still
  // starts a recording.
  int escapes_seen = 0;
  const gulong handler =
      g_signal_connect(window_, "key-press-event",
                       G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer seen) -> gboolean {
                         if (event->keyval == GDK_KEY_Escape) ++*static_cast<int*>(seen);
                         return FALSE;
                       }),
                       &escapes_seen);
  tap(XK_Escape);
  EXPECT_TRUE(pump_until([&] { return escapes_seen == 1; }, 3s));
  g_signal_handler_disconnect(window_, handler);
  EXPECT_EQ(log_count("Cancel hotkey pressed"), 1u);
  const std::size_t starts = log_count("Cancel hotkey registered");
  tap(XK_F9);
  ASSERT_TRUE(pump_until([&] { return log_count("Cancel hotkey registered") > starts; }))
      << app_->log();
  // That start found the phase Idle: the thrown-away recording was never stopped, so nothing of
  // it can still be on its way to the service, the field or the history.
  EXPECT_TRUE(emulator_.uploads().empty());
  EXPECT_FALSE(history_file().has_value());
  EXPECT_EQ(entry_text(), "");
  EXPECT_EQ(log_count("Transcription"), 0u) << app_->log();
}

TEST_F(DictationEndToEnd, AnUnreachableServiceIsReportedAsOffline) {
  emulator_.stop();
  record_speech();
  tap(XK_F9);
  ASSERT_TRUE(app_->wait_for_log("Transcription error: offline")) << app_->log();
  // The hotkey's stop task reports the failure to the page as "recording-error". It is the stop's
  // answer: a delivery would have come before it.
  EXPECT_TRUE(app_->wait_for_log("Hotkey: do_stop_recording failed: offline")) << app_->log();
  EXPECT_EQ(entry_text(), "");
  EXPECT_FALSE(history_file().has_value());
}

// The platform services as the shipped binary wires them: the fingerprint it sends is made of this
// machine's own identifiers, and the sign-in it keeps lives in the Secret Service only.
class ServicesWiringEndToEnd : public DictationEndToEnd {
 protected:
  void SetUp() override {
    if (skip_reason_.empty() && !testing::secret_service_ready()) {
      TAVRIK_SKIP_OR_FAIL("no Secret Service with a default collection in this session");
    }
    entry_.emplace();
    DictationEndToEnd::SetUp();
  }
  void TearDown() override {
    DictationEndToEnd::TearDown();
    entry_.reset();
  }

  void mount_endpoints() override { testing::mount_auth_endpoints(emulator_.server(), auth_); }
  std::vector<std::pair<std::string, std::string>> app_env() override {
    return {{"TAVRIK_API_BASE_URL", emulator_.base_url()},
            {"TAVRIK_AUTH_BASE_URL", emulator_.base_url()}};
  }

  // Every file the application may have written in its folder (its own binaries and the model
  // aside) that holds `text`.
  std::vector<std::string> files_holding(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& file : fs::recursive_directory_iterator(folder_.path())) {
      if (!file.is_regular_file() || file.file_size() > 1024 * 1024) continue;
      if (folder_.read(fs::relative(file.path(), folder_.path()).string()).find(text) !=
          std::string::npos) {
        found.push_back(file.path().filename().string());
      }
    }
    return found;
  }

  // Dictates once and answers the upload the service received.
  testing::RecordedRequest dictate_once() {
    const std::size_t before = emulator_.uploads().size();
    record_speech();
    tap(XK_F9);
    EXPECT_TRUE(pump_until([&] { return emulator_.uploads().size() > before; }, 20s))
        << app_->log();
    return emulator_.uploads().empty() ? testing::RecordedRequest{} : emulator_.uploads().back();
  }

  testing::AuthEmulatorState auth_;
  std::optional<testing::ScopedTokenEntry> entry_;
};

TEST_F(ServicesWiringEndToEnd, TheFingerprintSentIsTheOneOfThisMachine) {
  platform::LinuxMachineIdentity identity;
  const std::string expected = compute_hardware_id(identity);
  ASSERT_NE(expected, fingerprint_of({"", "", ""})) << "this machine offers no identifier at all";

  const testing::RecordedRequest upload = dictate_once();
  EXPECT_EQ(upload.header("X-Hardware-ID"), expected);
  EXPECT_EQ(upload.header("Authorization"), std::nullopt);
}

// A sign-in an earlier install left in the folder, still valid.
class ValidLegacySignIn : public ServicesWiringEndToEnd {
 protected:
  static constexpr std::uint64_t kFarAway = 4'000'000'000;  // the year 2096
  void prepare_folder() override {
    folder_.write(kTokenFileName,
                  *serialize_tokens(AuthTokens{"legacy-access", "legacy-refresh", kFarAway}));
  }
};

TEST_F(ValidLegacySignIn, MovesIntoTheSecretServiceAndLeavesTheDisk) {
  const testing::RecordedRequest upload = dictate_once();
  EXPECT_EQ(upload.header("Authorization"), "Bearer legacy-access");
  EXPECT_TRUE(auth_.requests().empty()) << "a valid access token needs no refresh";
  EXPECT_FALSE(folder_.exists(kTokenFileName));
  EXPECT_EQ(entry_->read(),
            serialize_tokens(AuthTokens{"legacy-access", "legacy-refresh", kFarAway}).value());
  for (const char* secret : {"legacy-access", "legacy-refresh"}) {
    EXPECT_EQ(files_holding(secret), std::vector<std::string>{}) << secret;
  }
}

class LegacySignIn : public ServicesWiringEndToEnd {
 protected:
  // A sign-in an earlier install left in the folder, its access token expired: the first upload
  // refreshes it.
  void prepare_folder() override {
    auth_.add_refresh_token("legacy-refresh");
    folder_.write(kTokenFileName,
                  *serialize_tokens(AuthTokens{"legacy-access", "legacy-refresh", 1}));
  }
};

TEST_F(LegacySignIn, TokensLiveInTheSecretServiceAndNowhereOnDisk) {
  // The first upload reads the stored sign-in: the legacy file, moved into the Secret Service and
  // deleted, then refreshed because its access token has expired.
  const testing::RecordedRequest upload = dictate_once();
  EXPECT_FALSE(folder_.exists(kTokenFileName));
  const auto issued = auth_.last_issued();
  ASSERT_TRUE(issued.has_value()) << "the expired access token was not refreshed\n" << app_->log();
  ASSERT_FALSE(auth_.requests().empty());
  EXPECT_EQ(auth_.requests().back().body, R"({"refresh_token":"legacy-refresh"})");
  EXPECT_EQ(upload.header("Authorization"), "Bearer " + issued->first);
  EXPECT_EQ(upload.header("X-Hardware-ID"), std::nullopt);

  // The refreshed tokens went to the Secret Service, and no file holds any of them.
  const std::optional<std::string> stored = entry_->read();
  ASSERT_TRUE(stored.has_value());
  const std::optional<AuthTokens> tokens = parse_stored_tokens(*stored);
  ASSERT_TRUE(tokens.has_value()) << *stored;
  EXPECT_EQ(tokens->access_token, issued->first);
  EXPECT_EQ(tokens->refresh_token, issued->second);
  for (const std::string& secret : {std::string("legacy-access"), std::string("legacy-refresh"),
                                    issued->first, issued->second}) {
    EXPECT_EQ(files_holding(secret), std::vector<std::string>{}) << secret;
  }
}

// A Wayland session: the compositor gives no client a key grab or a way to send keys to another
// one, so the hotkeys and the pasted keys go through the desktop portal, while the windows and
// the clipboard stay on X11 (the test session's X server stands in for XWayland).
class WaylandDictation : public DictationEndToEnd {
 protected:
  virtual std::vector<std::string> portal_args() { return {}; }
  virtual bool with_portal() { return true; }

  void SetUp() override {
    if (!skip_reason_.empty()) TAVRIK_SKIP_OR_FAIL(skip_reason_);
    desktop_ = std::make_unique<testing::StandInDesktop>(portal_args(), with_portal());
    ASSERT_EQ(desktop_->error(), "");
    DictationEndToEnd::SetUp();
  }
  void TearDown() override {
    DictationEndToEnd::TearDown();
    desktop_.reset();
    // The desktop released what the application's keyboard session held, as mutter does.
    testing::X11Keyboard keyboard;
    if (keyboard.connected()) {
      EXPECT_EQ(keyboard.keys_down(), std::vector<std::string>{});
    }
  }
  std::vector<std::pair<std::string, std::string>> app_env() override {
    auto env = DictationEndToEnd::app_env();
    for (auto& variable : desktop_->env()) env.push_back(std::move(variable));
    return env;
  }

  // The desktop delivers the shortcut: a key pressed on the X server reaches no grab here.
  void tap(KeySym keysym) override {
    const std::string trigger = XKeysymToString(keysym);
    ASSERT_TRUE(pump_until([&] { return desktop_->tap(trigger); })) << trigger << " is not bound\n"
                                                                    << app_->log();
  }
  bool bound_are(const std::vector<std::string>& triggers) {
    return pump_until([&] { return desktop_->bound() == triggers; });
  }
  static constexpr std::string_view kKeyboardGranted =
      "Synthetic key presses through the desktop portal";
  bool keyboard_granted() { return app_->wait_for_log(kKeyboardGranted); }
  bool alive() const { return ::kill(app_->pid(), 0) == 0; }

  std::unique_ptr<testing::StandInDesktop> desktop_;
};

TEST_F(WaylandDictation, HotkeyFromThePortalDictatesIntoAnotherXWindowOnce) {
  ASSERT_TRUE(keyboard_granted()) << app_->log();
  ASSERT_TRUE(bound_are({"F9"})) << app_->log();
  // The trigger the desktop chose, as it describes it.
  EXPECT_TRUE(app_->wait_for_log("Global shortcut F9 bound by the desktop to: Press F9"))
      << app_->log();
  EXPECT_EQ(log_count("Global shortcuts unavailable"), 0u) << app_->log();
  EXPECT_EQ(log_count("Synthetic key presses unavailable"), 0u) << app_->log();
  // Known to the portal by the application id, which it needs for global shortcuts.
  EXPECT_EQ(log_count("Registered with the desktop portal as com.tavrik.app\n"), 1u) << app_->log();

  // The portal serves calls sent together in any order: each key waits for the one before, so
  // every paste is one Ctrl+V that leaves no key down, and the text lands once.
  const std::string expected = clean_transcript(kServiceText, TranscriptFormat{});
  const std::vector<testing::PortalKey> paste = {
      {XK_Control_L, true}, {XK_v, true}, {XK_v, false}, {XK_Control_L, false}};
  std::vector<testing::PortalKey> keys;
  std::string text;
  for (int dictation = 1; dictation <= 3; ++dictation) {
    SCOPED_TRACE(dictation);
    if (dictation > 1) {
      // The last one has ended once it is in the history.
      ASSERT_TRUE(pump_until([&] {
        return history_file() && history_file()->entries.size() == std::size_t(dictation) - 1;
      })) << app_->log();
    }
    record_speech();
    EXPECT_TRUE(bound_are({"F9", "Escape"})) << app_->log();
    tap(XK_F9);
    text += expected;
    keys.insert(keys.end(), paste.begin(), paste.end());
    ASSERT_TRUE(pump_until([&] { return desktop_->keys() == keys; }, 20s))
        << ::testing::PrintToString(desktop_->keys()) << "\n"
        << app_->log();
    ASSERT_TRUE(pump_until([&] { return entry_text() == text; }))
        << "field: '" << entry_text() << "'\n"
        << app_->log();
    EXPECT_TRUE(bound_are({"F9"})) << "the cancel hotkey outlived the recording\n" << app_->log();
  }
  EXPECT_EQ(desktop_->dialogs(), 1u);
  EXPECT_EQ(desktop_->app_ids(),
            (std::vector<std::string>{"com.tavrik.app", "com.tavrik.app.cancel"}));
}

// A key the desktop drops ends the sequence; what it pressed before is released, so no key stays
// down for the rest of the desktop, and the next hotkey press still works.
TEST_F(WaylandDictation, AKeyTheDesktopDropsLeavesNoKeyDown) {
  ASSERT_TRUE(keyboard_granted()) << app_->log();
  ASSERT_TRUE(desktop_->refuse_key({XK_v, true}));
  record_speech();
  tap(XK_F9);
  ASSERT_TRUE(app_->wait_for_log("Key sequence error: SendInput failed: sent 1 of 4 inputs"))
      << app_->log();
  EXPECT_EQ(desktop_->keys(),
            (std::vector<testing::PortalKey>{{XK_Control_L, true}, {XK_Control_L, false}}));
  EXPECT_EQ(entry_text(), "");
  start_recording();
}

TEST_F(WaylandDictation, EscapeFromThePortalCancelsAndIsHeldOnlyWhileRecording) {
  ASSERT_TRUE(bound_are({"F9"})) << app_->log();
  record_speech();
  ASSERT_TRUE(bound_are({"F9", "Escape"})) << app_->log();
  tap(XK_Escape);
  ASSERT_TRUE(app_->wait_for_log("Cancel hotkey pressed - canceling recording")) << app_->log();
  EXPECT_TRUE(bound_are({"F9"})) << app_->log();
  EXPECT_TRUE(emulator_.uploads().empty());
  EXPECT_TRUE(desktop_->keys().empty());
  EXPECT_EQ(entry_text(), "");

  // The next press starts a recording, with a cancel hotkey of its own.
  const std::size_t starts = log_count("Cancel hotkey registered");
  tap(XK_F9);
  EXPECT_TRUE(pump_until([&] { return log_count("Cancel hotkey registered") > starts; }))
      << app_->log();
  EXPECT_TRUE(bound_are({"F9", "Escape"})) << app_->log();
}

TEST_F(WaylandDictation, KeyboardPermissionIsAskedOnceAlsoAcrossARestart) {
  ASSERT_TRUE(keyboard_granted()) << app_->log();
  EXPECT_EQ(desktop_->dialogs(), 1u);
  const fs::path kept = folder_.path() / "key_permission";
  const std::string token =
      testing::FileWatch(kept).wait_until([](const std::string& text) { return !text.empty(); });
  // A permission: the user's alone, and not among the settings.
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(folder_.read("config.json").find(token), std::string::npos);

  // The second run's log goes on from the first's.
  const std::size_t ready = log_count(ready_line());
  const std::size_t granted = log_count(kKeyboardGranted);
  app_.reset();
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), app_env());
  ASSERT_TRUE(app_->wait_for_log(ready_line(), ready + 1, 60s)) << app_->log();
  ASSERT_TRUE(app_->wait_for_log(kKeyboardGranted, granted + 1)) << app_->log();
  EXPECT_EQ(desktop_->dialogs(), 1u) << "asked again after a restart";
  // The desktop renews the token at each start: the new one is kept for the next.
  testing::FileWatch(kept).wait_until(
      [&](const std::string& text) { return !text.empty() && text != token; });

  record_speech();
  tap(XK_F9);
  const std::string expected = clean_transcript(kServiceText, TranscriptFormat{});
  EXPECT_TRUE(pump_until([&] { return entry_text() == expected; }, 20s))
      << "field: '" << entry_text() << "'\n"
      << app_->log();
  // The text lands at the press of v: the releases follow, and the stand-in must not go first
  // and leave Control down on the test display.
  EXPECT_TRUE(pump_until([&] { return desktop_->keys().size() == 4; }))
      << ::testing::PrintToString(desktop_->keys());
}

// The log line that says the desktop is asking for the keyboard (after a second without answer).
constexpr std::string_view kAskingForKeyboard =
    "the desktop is asking the user to allow keyboard control";

// A desktop that asks the user to confirm a new shortcut: the hotkey is reported registered only
// once the user has said yes. Every dialog comes while the application starts, one at a time:
// the keyboard, the cancel hotkey (its session closes again with the answer, so nothing holds
// Escape), then the toggle hotkey, so no recording can start while one is open. None comes
// during a dictation, none after a restart.
class WaylandAskingDesktop : public WaylandDictation,
                             public ::testing::WithParamInterface<std::string> {
 protected:
  std::vector<std::string> portal_args() override {
    return {"--desktop", GetParam(), "--ask", "--ask-keyboard"};
  }
  std::string_view ready_line() override { return "Pages loaded"; }
};

TEST_P(WaylandAskingDesktop, EveryDialogComesAtTheFirstStartOneAtATimeAndNoneDuringADictation) {
  ASSERT_TRUE(app_->wait_for_log(kAskingForKeyboard)) << app_->log();
  EXPECT_EQ(desktop_->shortcut_sessions(), 0u) << "a shortcut asked for beside the keyboard";
  ASSERT_EQ(desktop_->answer_keyboard_dialogs(true), 1u);
  ASSERT_TRUE(keyboard_granted()) << app_->log();
  using Asked = std::vector<std::string>;
  ASSERT_TRUE(pump_until([&] { return desktop_->open_shortcut_dialogs() == Asked{"Escape"}; }))
      << ::testing::PrintToString(desktop_->open_shortcut_dialogs()) << "\n"
      << app_->log();
  ASSERT_EQ(desktop_->answer_shortcut_dialogs(true), 1u);
  ASSERT_TRUE(pump_until([&] { return desktop_->open_shortcut_dialogs() == Asked{"F9"}; }))
      << app_->log();
  EXPECT_EQ(desktop_->shortcut_sessions(), 1u) << "the cancel hotkey's session stayed open";
  EXPECT_EQ(log_count("Registered hotkey"), 0u) << app_->log();
  ASSERT_EQ(desktop_->answer_shortcut_dialogs(true), 1u);
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey: F9")) << app_->log();
  EXPECT_TRUE(bound_are({"F9"})) << app_->log();
  EXPECT_EQ(desktop_->shortcut_dialogs(), 2u);
  EXPECT_EQ(desktop_->dialogs(), 1u);

  // A recording cancelled with Escape, then one dictated: Escape is held only while each runs.
  start_recording();
  ASSERT_TRUE(bound_are({"F9", "Escape"})) << app_->log();
  tap(XK_Escape);
  ASSERT_TRUE(app_->wait_for_log("Cancel hotkey pressed - canceling recording")) << app_->log();
  EXPECT_TRUE(bound_are({"F9"})) << app_->log();
  record_speech();
  tap(XK_F9);
  const std::string expected = clean_transcript(kServiceText, TranscriptFormat{});
  ASSERT_TRUE(pump_until([&] { return entry_text() == expected; }, 20s))
      << "field: '" << entry_text() << "'\n"
      << app_->log();
  EXPECT_TRUE(bound_are({"F9"})) << app_->log();
  EXPECT_EQ(desktop_->shortcut_dialogs(), 2u) << "a dialog during a dictation";

  // A restart asks nothing, and its cancel hotkey works.
  const std::size_t ready = log_count("Registered hotkey: F9");
  app_.reset();
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), app_env());
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey: F9", ready + 1, 60s)) << app_->log();
  ASSERT_TRUE(app_->wait_for_log("Pages loaded", 2, 60s)) << app_->log();
  start_recording();
  tap(XK_Escape);
  ASSERT_TRUE(app_->wait_for_log("Cancel hotkey pressed - canceling recording", 2)) << app_->log();
  EXPECT_TRUE(bound_are({"F9"})) << app_->log();
  EXPECT_EQ(desktop_->shortcut_dialogs(), 2u) << "asked again after a restart";
  EXPECT_EQ(desktop_->dialogs(), 1u) << "the keyboard asked for again after a restart";
  EXPECT_EQ(desktop_->repeat_binds(), 0u);
  EXPECT_EQ(log_count("Failed to register"), 0u) << app_->log();
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandAskingDesktop,
                         ::testing::Values("gnome-48", "gnome", "kde-6.7"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           std::erase(name, '.');
                           return name;
                         });

// KDE 6.3 binds a shortcut at once, without a dialog: it is the keyboard permission's answer,
// granted or refused, that lets the toggle hotkey be bound, so no press starts a recording while
// that dialog is open.
class WaylandKeyboardQuestion : public WaylandDictation,
                                public ::testing::WithParamInterface<bool> {
 protected:
  std::vector<std::string> portal_args() override {
    return {"--desktop", "kde-6.3", "--ask-keyboard"};
  }
  std::string_view ready_line() override { return "Pages loaded"; }
};

TEST_P(WaylandKeyboardQuestion, TheHotkeyIsBoundOnlyOnceTheUserHasAnsweredIt) {
  const bool granted = GetParam();
  ASSERT_TRUE(app_->wait_for_log(kAskingForKeyboard)) << app_->log();
  EXPECT_EQ(desktop_->shortcut_sessions(), 0u) << app_->log();
  EXPECT_TRUE(desktop_->bound().empty()) << app_->log();
  EXPECT_EQ(log_count("Registered hotkey"), 0u) << app_->log();
  ASSERT_EQ(desktop_->answer_keyboard_dialogs(granted), 1u);
  ASSERT_TRUE(app_->wait_for_log(granted ? std::string_view(kKeyboardGranted)
                                         : "Synthetic key presses unavailable: the user refused "
                                           "keyboard control in the desktop's dialog"))
      << app_->log();
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey: F9")) << app_->log();
  EXPECT_TRUE(bound_are({"F9"})) << app_->log();
  start_recording();
}

INSTANTIATE_TEST_SUITE_P(Answers, WaylandKeyboardQuestion, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Granted" : "Refused";
                         });

// On KDE one group per application id holds a set that each bind replaces: the cancel hotkey has
// a group of its own, so F9 stays bound through every recording, and Escape is live in each.
class WaylandKde : public WaylandDictation {
 protected:
  std::vector<std::string> portal_args() override { return {"--desktop", "kde-6.3"}; }
};

TEST_F(WaylandKde, EscapeCancelsEveryRecordingAndTheHotkeyStays) {
  ASSERT_TRUE(bound_are({"F9"})) << app_->log();
  // KDE 6.3 opens its shortcut settings at each bind: once per group, both at the start.
  ASSERT_TRUE(pump_until([&] { return desktop_->settings_windows() == 2; })) << app_->log();
  ASSERT_TRUE(pump_until([&] { return desktop_->shortcut_sessions() == 1; })) << app_->log();
  for (int recording = 0; recording < 3; ++recording) {
    SCOPED_TRACE(recording);
    const std::size_t starts = log_count("Cancel hotkey registered");
    tap(XK_F9);
    ASSERT_TRUE(pump_until([&] { return log_count("Cancel hotkey registered") > starts; }))
        << app_->log();
    ASSERT_TRUE(bound_are({"F9", "Escape"})) << app_->log();
    tap(XK_Escape);
    ASSERT_TRUE(pump_until([&] {
      return log_count("Cancel hotkey pressed - canceling recording") == std::size_t(recording) + 1;
    })) << app_->log();
    ASSERT_TRUE(bound_are({"F9"})) << app_->log();
  }
  EXPECT_EQ(desktop_->groups(),
            (std::map<std::string, std::vector<std::string>>{
                {"com.tavrik.app", {"F9"}}, {"com.tavrik.app.cancel", {"Escape"}}}));
  EXPECT_EQ(desktop_->settings_windows(), 2u);
}

// Each portal version the desktops ship: before 1.20 there is no application id to register,
// 1.20 takes one, from 1.21 global shortcuts need one. An entry the portal cannot see yet (its
// index lags behind a folder just made) is asked for again.
class WaylandPortalVersions : public WaylandDictation,
                              public ::testing::WithParamInterface<std::vector<std::string>> {
 protected:
  std::vector<std::string> portal_args() override { return GetParam(); }
};

TEST_P(WaylandPortalVersions, TheHotkeyBindsAndTheCancelKeyWorks) {
  ASSERT_TRUE(bound_are({"F9"})) << app_->log();
  tap(XK_F9);
  ASSERT_TRUE(app_->wait_for_log("Cancel hotkey registered")) << app_->log();
  tap(XK_Escape);
  ASSERT_TRUE(app_->wait_for_log("Cancel hotkey pressed - canceling recording")) << app_->log();
  EXPECT_TRUE(bound_are({"F9"})) << app_->log();
  EXPECT_EQ(log_count("Failed to register"), 0u) << app_->log();
}

INSTANTIATE_TEST_SUITE_P(
    Portals, WaylandPortalVersions,
    ::testing::Values(std::vector<std::string>{"--version", "1.16", "--desktop", "kde-6.3"},
                      std::vector<std::string>{"--version", "1.20"},
                      std::vector<std::string>{"--version", "1.22", "--refuse-register", "2"}),
    [](const auto& info) {
      std::string name = "Portal" + info.param[1];
      std::erase(name, '.');
      if (std::ranges::find(info.param, "--refuse-register") != info.param.end()) {
        name += "EntrySeenLate";
      }
      return name;
    });

// Through XWayland the X11 tray is there for desktops without a StatusNotifier host.
class WaylandWithX11Tray : public WaylandDictation {
 protected:
  void prepare_folder() override { tray_ = std::make_unique<testing::SystemTrayManager>(); }
  void TearDown() override {
    WaylandDictation::TearDown();
    tray_.reset();
  }
  std::unique_ptr<testing::SystemTrayManager> tray_;
};

TEST_F(WaylandWithX11Tray, TheTrayIconDocksInTheX11Tray) {
  ASSERT_TRUE(tray_->owns_selection());
  EXPECT_TRUE(pump_until([&] {
    tray_->drain();
    return !tray_->dock_requests().empty();
  })) << app_->log();
  EXPECT_EQ(
      log_count("[TRAY] no StatusNotifierWatcher on the session bus: using the X11 tray icon"), 1u)
      << app_->log();
}

// A Wayland session without XWayland: GTK runs on the compositor, which places no window for us.
class WaylandWithoutXWayland : public WaylandDictation {
 protected:
  std::vector<std::pair<std::string, std::string>> app_env() override {
    auto env = WaylandDictation::app_env();
    env.emplace_back("DISPLAY", "");
    return env;
  }
};

TEST_F(WaylandWithoutXWayland, SaysWhatIsMissingAndKeepsThePortalServices) {
  EXPECT_EQ(log_count("No XWayland: the overlay cannot be placed or kept above other windows, and "
                      "there is no tray icon without a StatusNotifier host"),
            1u)
      << app_->log();
  EXPECT_TRUE(bound_are({"F9"})) << app_->log();
  EXPECT_TRUE(keyboard_granted()) << app_->log();
  EXPECT_TRUE(app_->wait_for_log("Pages loaded")) << app_->log();
  EXPECT_TRUE(alive()) << app_->log();
}

// Desktops where the hotkey cannot be had: the cause is named, the page hears "hotkey-error",
// and the application runs on.
struct NoHotkeyCase {
  std::string name;
  std::vector<std::string> portal_args;
  bool with_portal;
  std::vector<std::string> failure;  // lines, in this order
};

void PrintTo(const NoHotkeyCase& value, std::ostream* out) { *out << value.name; }

class WaylandWithoutHotkey : public WaylandDictation,
                             public ::testing::WithParamInterface<NoHotkeyCase> {
 protected:
  std::vector<std::string> portal_args() override { return GetParam().portal_args; }
  bool with_portal() override { return GetParam().with_portal; }
  // A refusal by the user comes after the registration was accepted.
  std::string_view ready_line() override { return "Pages loaded"; }
};

TEST_P(WaylandWithoutHotkey, NamesTheCauseAndKeepsRunning) {
  std::size_t at = 0;
  for (const std::string& line : GetParam().failure) {
    ASSERT_TRUE(pump_until([&] { return app_->log().find(line, at) != std::string::npos; }, 20s))
        << line << "\n"
        << app_->log();
    at = app_->log().find(line, at);
  }
  EXPECT_EQ(log_count("Registered hotkey"), 0u) << app_->log();
  EXPECT_TRUE(bound_are({})) << app_->log();
  ASSERT_TRUE(app_->wait_for_log("Pages loaded")) << app_->log();
  EXPECT_TRUE(alive()) << app_->log();
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, WaylandWithoutHotkey,
    ::testing::Values(
        NoHotkeyCase{"UserRefusesTheDialog",
                     {"--refuse-shortcuts"},
                     true,
                     {"Failed to register hotkey: the user refused the shortcut in the desktop's "
                      "dialog"}},
        // The portal's own words, without GDBus's prefix.
        NoHotkeyCase{"PortalRefusesTheApplicationId",
                     {"--refuse-register", "99"},
                     true,
                     {"The desktop portal refused the application id com.tavrik.app: Could not "
                      "register app ID: App info not found for 'com.tavrik.app'",
                      "Failed to register hotkey: An app id is required"}},
        NoHotkeyCase{
            "PortalWithoutGlobalShortcuts",
            {"--without-global-shortcuts"},
            true,
            {"Failed to register hotkey 'F9': Failed to register hotkey: the desktop portal "
             "has no org.freedesktop.portal.GlobalShortcuts interface"}},
        NoHotkeyCase{"NoPortal",
                     {},
                     false,
                     {"Failed to register hotkey 'F9': Failed to register hotkey: no desktop "
                      "portal (xdg-desktop-portal) is running"}}),
    [](const ::testing::TestParamInfo<NoHotkeyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavrik
