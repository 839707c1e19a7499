// The real binary on a real wlroots desktop (sway, headless, with XWayland), where neither the
// GlobalShortcuts nor the RemoteDesktop portal exists: the user's own key binding runs
// `tavrik --toggle` and `tavrik --cancel`, and the text arrives through the compositor's virtual
// keyboard, in a native Wayland field and in an X11 one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "dictation/history.h"
#include "dictation/text_format.h"
#include "support/app_process.h"
#include "support/file_watch.h"
#include "support/service_emulator.h"
#include "support/skip_or_fail.h"
#include "support/speech_fixture.h"
#include "support/temp_app_dir.h"
#include "support/text_field_process.h"
#include "sway/sway_session.h"

namespace tavrik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kDictationsPerField = 10;

class SwayDictation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("PULSE_SERVER")) {
      skip_reason_ = "needs the desktop session of tests/support/test_session.sh";
      return;
    }
    for (const char* tool :
         {"sway", "swaymsg", "Xwayland", "xhost", "setpriv", "espeak-ng", "sox", "paplay"}) {
      if (!have_tool(tool)) skip_reason_ = std::string(tool) + " is not installed";
    }
    if (!skip_reason_.empty()) return;
    speech_ =
        fs::temp_directory_path() / ("tavrik-sway-speech-" + std::to_string(::getpid()) + ".wav");
    auto made = write_speech_wav(speech_, SpeechScript{{"Bonjour, ceci est un essai."}, 0.0, 0.3},
                                 48000, 2);
    if (!made) skip_reason_ = "no speech fixture: " + made.error();
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!speech_.empty()) fs::remove(speech_, ec);
  }

  // Whether the application is started by the fixture, before the test runs.
  virtual bool start_application() { return true; }

  void SetUp() override {
    if (!skip_reason_.empty()) TAVRIK_SKIP_OR_FAIL(skip_reason_);
    sway_ = std::make_unique<SwaySession>();
    ASSERT_EQ(sway_->error(), "");
    ASSERT_TRUE(emulator_.start());
    AppConfig config;
    config.ui_language = "fr";
    config.notification_sound = "none";
    folder_.write("config.json", *serialize_config(config));
    binary_ = copy_application_folder(folder_.path());

    wayland_field_ = std::make_unique<TextFieldProcess>("field-wayland", client_env("wayland"));
    x11_field_ = std::make_unique<TextFieldProcess>("field-x11", client_env("x11"));
    ASSERT_TRUE(wayland_field_->started() && x11_field_->started());
    // The newest window has the focus once both are mapped.
    ASSERT_TRUE(x11_field_->wait_until([&] { return x11_field_->focused(); }, 30s))
        << x11_field_->output() << sway_->log();
    if (start_application()) {
      app_ = std::make_unique<AppProcess>(folder_.path(), app_env());
      ASSERT_TRUE(app_->started());
      ASSERT_NO_FATAL_FAILURE(wait_for_log("Pages loaded"));
    }
  }

  void TearDown() override {
    app_.reset();
    wayland_field_.reset();
    x11_field_.reset();
    sway_.reset();
  }

  TextFieldProcess::Env client_env(const std::string& backend) const {
    auto env = sway_->env();
    env.emplace_back("GDK_BACKEND", backend);
    return env;
  }
  TextFieldProcess::Env app_env() const {
    auto env = sway_->env();
    env.emplace_back("TAVRIK_API_BASE_URL", emulator_.base_url());
    return env;
  }

  // What a key binding runs: the command, as its own process; answers its exit status.
  int launch(const std::vector<std::string>& args) {
    return run_to_exit(binary_, args, app_env(), folder_.file("launch.log"));
  }
  std::string launch_output() const { return folder_.read("launch.log"); }

  // Recordings started: each start registers the cancel hotkey, which this desktop refuses.
  static std::size_t recordings_in(const std::string& log) {
    return count_of(log, "Cancel hotkey registered") +
           count_of(log, "Failed to register cancel hotkey");
  }
  std::size_t recordings_started() const { return recordings_in(app_->log()); }

  // Once the application's log holds `line`, or its `count`th recording started; a failure
  // names what never came.
  void wait_for_log(const std::string& line) const {
    ASSERT_TRUE(app_->wait_for_log(line, 1, 60s)) << "no \"" << line << "\"\n" << app_->log();
  }
  void wait_for_recordings(std::size_t count) const {
    ASSERT_TRUE(
        FileWatch(folder_.file("run.log"))
            .wait_until([&](const std::string& log) { return recordings_in(log) >= count; }, 60s))
        << "recording " << count << " did not start\n"
        << app_->log();
  }

  void focus(TextFieldProcess& field) {
    auto focused = sway_->command("[title=\"" + field.title() + "\"] focus");
    ASSERT_TRUE(focused.has_value()) << focused.error();
    ASSERT_TRUE(field.wait_until([&] { return field.focused(); }, 10s)) << field.output();
  }

  // Entries in the application's history file, as `text` holds it.
  static std::size_t history_size(const std::string& text) {
    auto history = parse_history(text);
    return history ? history->entries.size() : 0;
  }

  // `tavrik --toggle`, speech into the microphone, `tavrik --toggle` again. Done once the history
  // holds the dictation: its last step saves it, and until then a toggle is ignored (the text is
  // still being processed), so the next one waits for it.
  void dictate() {
    const std::size_t started = recordings_started();
    FileWatch history(folder_.file("history.json"));
    const std::size_t saved = history_size(history.text());
    ASSERT_EQ(launch({"--toggle"}), 0) << launch_output();
    ASSERT_NO_FATAL_FAILURE(wait_for_recordings(started + 1));
    ASSERT_EQ(run_tool({"paplay", "--latency-msec=20", "--device=micsink", speech_.string()}), 0);
    ASSERT_EQ(launch({"--toggle"}), 0) << launch_output();
    ASSERT_TRUE(history.wait_until(
        [&](const std::string& text) { return history_size(text) > saved; }, 60s))
        << "the dictation never reached the history\n"
        << app_->log();
  }

  static inline std::string skip_reason_;
  static inline fs::path speech_;

  TempAppDir folder_;
  fs::path binary_;
  ServiceEmulator emulator_;
  std::unique_ptr<SwaySession> sway_;
  std::unique_ptr<TextFieldProcess> wayland_field_;
  std::unique_ptr<TextFieldProcess> x11_field_;
  std::unique_ptr<AppProcess> app_;
};

TEST_F(SwayDictation, ToggleCommandPastesOnceIntoANativeAndAnX11FieldInTurn) {
  EXPECT_EQ(app_->log_count("Synthetic key presses through the compositor's virtual keyboard"), 1u)
      << app_->log();
  // No portal on this desktop: the log says which line the sway configuration needs.
  EXPECT_EQ(app_->log_count("Global shortcuts unavailable: no desktop portal (xdg-desktop-portal) "
                            "is running; to dictate, add “bindsym --no-repeat F9 exec " +
                            binary_.string() + " --toggle” to the sway configuration"),
            1u)
      << app_->log();

  std::vector<std::string> expected(2);
  TextFieldProcess* fields[] = {wayland_field_.get(), x11_field_.get()};
  for (int round = 0; round < kDictationsPerField; ++round) {
    for (int f = 0; f < 2; ++f) {
      SCOPED_TRACE(fields[f]->title() + " #" + std::to_string(round + 1));
      const std::string said = "dictée " + std::to_string(round * 2 + f + 1);
      emulator_.push_reply(TranscribeReply::text(said));
      expected[f] += clean_transcript(said, TranscriptFormat{});
      ASSERT_NO_FATAL_FAILURE(focus(*fields[f]));
      ASSERT_NO_FATAL_FAILURE(dictate());
      ASSERT_TRUE(fields[f]->wait_until([&] { return fields[f]->text() == expected[f]; }, 30s))
          << "field: '" << fields[f]->text() << "'\n"
          << fields[f]->output() << app_->log();
    }
  }
  EXPECT_EQ(emulator_.uploads().size(), 2u * kDictationsPerField);
  // One Ctrl+V per dictation, each key released: nothing is held afterwards.
  std::vector<KeyEvent> pastes;
  for (int i = 0; i < kDictationsPerField; ++i) {
    pastes.insert(pastes.end(),
                  {{"Control_L", true}, {"v", true}, {"v", false}, {"Control_L", false}});
  }
  EXPECT_EQ(wayland_field_->keys(), pastes) << wayland_field_->output();
  EXPECT_EQ(x11_field_->keys(), pastes) << x11_field_->output();
  EXPECT_EQ(wayland_field_->text(), expected[0]);
  EXPECT_EQ(x11_field_->text(), expected[1]);
}

TEST_F(SwayDictation, CancelCommandThrowsTheRecordingAwayAndToggleStillWorks) {
  ASSERT_NO_FATAL_FAILURE(focus(*wayland_field_));
  ASSERT_EQ(launch({"--toggle"}), 0) << launch_output();
  ASSERT_NO_FATAL_FAILURE(wait_for_recordings(1));
  ASSERT_EQ(run_tool({"paplay", "--latency-msec=20", "--device=micsink", speech_.string()}), 0);
  ASSERT_EQ(launch({"--cancel"}), 0) << launch_output();
  ASSERT_NO_FATAL_FAILURE(wait_for_log("Cancel hotkey pressed - canceling recording"));

  // The next dictation is the first upload: the cancelled recording sent nothing.
  emulator_.push_reply(TranscribeReply::text("après l'annulation"));
  ASSERT_NO_FATAL_FAILURE(dictate());
  const std::string expected = clean_transcript("après l'annulation", TranscriptFormat{});
  ASSERT_TRUE(wayland_field_->wait_until([&] { return wayland_field_->text() == expected; }, 30s))
      << wayland_field_->text() << "\n"
      << app_->log();
  EXPECT_EQ(emulator_.uploads().size(), 1u);
  EXPECT_EQ(app_->log_count("Cancel hotkey pressed"), 1u);
}

TEST_F(SwayDictation, UnknownOptionsAreRefusedAndReachNoRunningCopy) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, {"--toggle", "--cancel"}, {"-h"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    folder_.write("launch.log", "");
    EXPECT_EQ(launch(args), 2);
    EXPECT_NE(launch_output().find("usage: tavrik [--toggle | --cancel | tavrik://link]"),
              std::string::npos)
        << launch_output();
  }
  // The running copy heard nothing: a toggle now is its first recording.
  EXPECT_EQ(recordings_started(), 0u);
  ASSERT_EQ(launch({"--toggle"}), 0) << launch_output();
  ASSERT_NO_FATAL_FAILURE(wait_for_recordings(1));
  EXPECT_EQ(recordings_started(), 1u);
}

// A key binding pressed while the application is not running starts it, and only that.
class SwayWithoutRunningCopy : public SwayDictation {
 protected:
  bool start_application() override { return false; }
};

TEST_F(SwayWithoutRunningCopy, ToggleStartsTheApplicationWithoutRecording) {
  // The launch becomes the running copy: it ends only when stopped.
  app_ =
      std::make_unique<AppProcess>(folder_.path(), app_env(), std::vector<std::string>{"--toggle"});
  ASSERT_NO_FATAL_FAILURE(wait_for_log("Pages loaded"));
  EXPECT_EQ(app_->log_count("Synthetic key presses through the compositor's virtual keyboard"), 1u);
  EXPECT_EQ(recordings_started(), 0u) << app_->log();
  // The next press reaches it and starts the first recording.
  ASSERT_EQ(launch({"--toggle"}), 0) << launch_output();
  ASSERT_NO_FATAL_FAILURE(wait_for_recordings(1));
  EXPECT_EQ(recordings_started(), 1u);
}

}  // namespace
}  // namespace tavrik::testing
