// The application on a real GNOME desktop (tests/realdesktop/gnome_session.sh): gnome-shell with
// XWayland, the real desktop portal with its GNOME back end and gnome-control-center's shortcut
// provider. Keys go in through mutter's own remote desktop keyboard, as a user's would; speech is
// played into the session's virtual microphone; the service emulator answers each recording with
// its own text, which must arrive once in the focused text field, an X11 one (through XWayland)
// or a native Wayland one. Every dialog the desktop raises is answered through the accessibility
// bus as a user would answer it, and recorded with what the user was doing then: none may open
// while a recording runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dictation/text_format.h"
#include "realdesktop/accessible_dialogs.h"
#include "realdesktop/desktop_checks.h"
#include "realdesktop/mutter_keyboard.h"
#include "realdesktop/shell_windows.h"
#include "support/patience.h"
#include "support/skip_or_fail.h"
#include "support/speech_fixture.h"

namespace tavrik::realdesktop {
namespace {

using namespace std::chrono_literals;

// The windows of the portal's GNOME back end (the keyboard permission) and of the settings'
// shortcut provider (each new global shortcut), GNOME 43 to 50.
const std::set<std::string> kDialogTitles = {"Remote Desktop", "Remote desktop",
                                             "Add Keyboard Shortcuts"};

class GnomeChecks : public DesktopChecks {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("DISPLAY")) {
      skip_reason_ = "needs the GNOME session of tests/realdesktop/gnome_session.sh";
      return;
    }
    auto keyboard = MutterKeyboard::connect();
    if (!keyboard) {
      skip_reason_ = "no remote desktop keyboard: " + keyboard.error();
      return;
    }
    keyboard_ = std::move(*keyboard);
    make_speech();
  }
  static void TearDownTestSuite() { keyboard_.reset(); }

  void SetUp() override {
    if (!skip_reason_.empty()) TAVRIK_SKIP_OR_FAIL(skip_reason_);
    // Each recording's encoder starts with it, whether or not the desktop binds the cancel key.
    recording_line_ = "Opus encoder: Audio mode";
    DesktopChecks::SetUp();
  }

  Result<void, std::string> tap(unsigned key) override { return keyboard_->tap(key); }

  // Each dialog is recorded when first seen, then allowed through the accessibility bus step by
  // step until the window goes (it may reach that bus a moment after it is shown).
  void answer_dialogs() override {
    auto windows = shell_windows();
    ASSERT_TRUE(windows.has_value()) << windows.error();
    for (const ShellWindow& window : *windows) {
      if (seen_.insert(window.id).second) {
        std::cout << "[ window   ] '" << window.title << "' " << window.wm_class << std::endl;
        if (kDialogTitles.contains(window.title)) {
          dialogs_.push_back({window.title, during_});
          std::cout << "[ dialog   ] " << window.title << " (" << during_or_idle() << ")"
                    << std::endl;
        }
      }
      if (!kDialogTitles.contains(window.title)) continue;
      const auto deadline = std::chrono::steady_clock::now() + testing::patient(20s);
      bool gone = false;
      while (!gone && std::chrono::steady_clock::now() < deadline) {
        auto allowed = allow_dialog(window.title);
        ASSERT_TRUE(allowed.has_value()) << allowed.error();
        for (int i = 0; i < 25 && !gone; ++i) {
          std::this_thread::sleep_for(20ms);
          gone = !still_shown(window.id);
        }
      }
      ASSERT_TRUE(gone) << "the dialog '" << window.title << "' stayed";
    }
  }

  static bool still_shown(const std::string& id) {
    auto windows = shell_windows();
    if (!windows) return true;
    for (const ShellWindow& window : *windows) {
      if (window.id == id) return true;
    }
    return false;
  }

  void find_field_window(const std::string& title) override {
    ASSERT_TRUE(wait_until([&] { return find_shell_window(title).has_value(); }))
        << "the field's window never appeared";
    field_id_ = find_shell_window(title)->id;
    focus_field();
  }

  // The shell activates the field's window; done once the field itself reports the focus.
  void focus_field() override {
    if (field_->focused()) return;
    auto activated = activate_shell_window(field_id_);
    ASSERT_TRUE(activated.has_value()) << activated.error();
    ASSERT_TRUE(wait_until([&] { return field_->focused(); }, 10s))
        << "the field never got the focus";
  }

  static inline std::unique_ptr<MutterKeyboard> keyboard_;
  static inline std::set<std::string> seen_;

  std::string field_id_;
};

// GNOME 48 and later: the toggle and cancel keys through the GlobalShortcuts portal.
class GnomeDesktop : public GnomeChecks {
 protected:
  void SetUp() override {
    bound_line_ = "Global shortcut F9 bound by the desktop";
    escape_bound_line_ = "Global shortcut Escape bound by the desktop";
    GnomeChecks::SetUp();
  }
};

TEST_F(GnomeDesktop, TheHotkeyBindsAndAPressStartsAndASecondPressStopsARecording) {
  start_app_and_wait_bound();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(press_hotkey_and_wait_recording()) << app_->log();
  stop_silent_recording();
}

TEST_F(GnomeDesktop, TenPastesIntoAnX11FieldEachLandOnce) { ten_pastes_into("x11"); }

TEST_F(GnomeDesktop, TenPastesIntoANativeWaylandFieldEachLandOnce) { ten_pastes_into("wayland"); }

TEST_F(GnomeDesktop, EscapeCancelsARecordingAndTheHotkeyStillWorksAfterwards) {
  escape_cancels_twice();
}

// Escape belongs to the focused application while no recording runs: before the first dictation
// (the desktop's own behaviour, the control) and after one.
TEST_F(GnomeDesktop, EscapeReachesTheFocusedFieldWhileNoRecordingRuns) {
  start_app_and_wait_bound();
  ASSERT_FALSE(HasFatalFailure());
  open_field("x11");
  std::size_t seen = field_->keys().size();
  ASSERT_TRUE(tap(kKeyEsc));
  EXPECT_TRUE(wait_until([&] { return field_saw_press("Escape", seen); }, 5s))
      << "Escape did not reach the field before any recording";
  dictate("Une dictée ");
  ASSERT_FALSE(HasFatalFailure());
  focus_field();
  seen = field_->keys().size();
  ASSERT_TRUE(tap(kKeyEsc));
  EXPECT_TRUE(wait_until([&] { return field_saw_press("Escape", seen); }, 5s))
      << "Escape did not reach the field after a dictation";
}

TEST_F(GnomeDesktop, ARestartedApplicationAsksNothingAndDictates) {
  dictate_across_a_restart([&] { return dialogs_.size(); });
}

// GNOME before 48 has no GlobalShortcuts portal: the user binds a key to the command the log names
// in the desktop's own settings (the settings daemon's custom key bindings), and each press of it
// runs that command, which hands the press to the running application.
class GnomeCustomShortcut : public GnomeChecks {
 protected:
  // The command in the log's hint: "... bind a key to the command “/path/tavrik --toggle” in ...".
  std::string hinted_command() const {
    const std::string log = app_->log();
    const std::string opening = "bind a key to the command \u201c";
    const std::size_t start = log.find(opening);
    if (start == std::string::npos) return "";
    const std::size_t end = log.find("\u201d", start);
    return log.substr(start + opening.size(), end - start - opening.size());
  }

  // What a user does in Settings > Keyboard > Custom Shortcuts: a custom binding of `key` to
  // `command`, kept by the settings daemon's media keys, which has the shell grab the key.
  void bind_custom_shortcut(const std::string& key, const std::string& command) {
    const std::string schema = "org.gnome.settings-daemon.plugins.media-keys";
    const std::string path =
        "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
    const std::string binding = schema + ".custom-keybinding:" + path;
    ASSERT_EQ(testing::run_tool({"gsettings", "set", binding, "name", "Tavrik"}), 0);
    ASSERT_EQ(testing::run_tool({"gsettings", "set", binding, "command", command}), 0);
    ASSERT_EQ(testing::run_tool({"gsettings", "set", binding, "binding", key}), 0);
    ASSERT_EQ(
        testing::run_tool({"gsettings", "set", schema, "custom-keybindings", "['" + path + "']"}),
        0);
  }
};

TEST_F(GnomeCustomShortcut, TheLogNamesTheCommandAndAKeyBoundToItInTheSettingsDictates) {
  start_app();
  ASSERT_TRUE(wait_for_log("bind a key to the command", 60s)) << app_->log();
  const std::string command = hinted_command();
  EXPECT_EQ(command, (folder_.path() / "tavrik").string() + " --toggle") << app_->log();
  bind_custom_shortcut("F9", command);
  ASSERT_FALSE(HasFatalFailure());
  // The shell grabs F9 for the settings daemon (F9 is key code 67 + 8 to the shell).
  ASSERT_TRUE(wait_until([] {
    auto action = shell_eval("global.display.get_keybinding_action(75, 0)");
    return action && *action != "0";
  })) << "the desktop never bound F9";
  open_field("x11");
  std::string expected;
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE("dictation " + std::to_string(i));
    const std::string text = "Essai numéro " + std::to_string(i) + " ";
    focus_field();
    dictate(text);
    ASSERT_FALSE(HasFatalFailure());
    expected += clean_transcript(text, TranscriptFormat{});
    EXPECT_TRUE(wait_until([&] { return field_text() == expected; }, 5s))
        << "field: '" << field_text() << "'\nexpected: '" << expected << "'";
  }
}

}  // namespace
}  // namespace tavrik::realdesktop
