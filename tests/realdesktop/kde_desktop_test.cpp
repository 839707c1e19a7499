// The application on a real KDE Plasma desktop (tests/realdesktop/kde_session.sh): KWin with
// XWayland, the real desktop portal and its KDE back end. Keys go in through the compositor as a
// user's would; speech is played into the session's virtual microphone; the service emulator
// answers each recording with its own text, which must arrive once in the focused text field,
// an X11 one (through XWayland) or a native Wayland one. Every dialog the desktop raises is
// answered as a user would answer it, and counted; none may open while a recording runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "realdesktop/desktop_checks.h"
#include "realdesktop/fake_keyboard.h"
#include "realdesktop/kwin_windows.h"
#include "realdesktop/shortcut_groups.h"
#include "support/patience.h"
#include "support/skip_or_fail.h"

namespace tavrik::realdesktop {
namespace {

using namespace std::chrono_literals;

// The desktop's own windows that ask the user something.
bool is_dialog(const KwinWindow& window) {
  return window.resource_class == "org.freedesktop.impl.portal.desktop.kde";
}

class KdeDesktop : public DesktopChecks {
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
    make_speech();
  }
  static void TearDownTestSuite() {
    windows_.reset();
    keyboard_.reset();
  }

  void SetUp() override {
    if (!skip_reason_.empty()) TAVRIK_SKIP_OR_FAIL(skip_reason_);
    bound_line_ = "Global shortcut F9 bound by the desktop to: F9";
    escape_bound_line_ = "Global shortcut Escape bound by the desktop";
    DesktopChecks::SetUp();
  }

  Result<void, std::string> tap(unsigned key) override { return keyboard_->tap(key); }

  // A dialog of the desktop is answered as soon as it is there: it gets the focus, and Enter
  // takes its default answer (allow). A dialog still loading misses the key: Enter again until
  // it closes.
  void answer_dialogs() override {
    for (const KwinWindow& window : windows_->added()) {
      if (seen_.insert(window.id).second) {
        std::cout << "[ window   ] '" << window.caption << "' " << window.resource_class
                  << std::endl;
      }
      if (!is_dialog(window) || answered_.contains(window.id)) continue;
      answered_.insert(window.id);
      dialogs_.push_back({window.caption, during_});
      std::cout << "[ dialog   ] " << window.caption << " (" << during_or_idle() << ")"
                << std::endl;
      const auto deadline = std::chrono::steady_clock::now() + testing::patient(20s);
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
    const auto deadline = std::chrono::steady_clock::now() + testing::patient(10s);
    while (std::chrono::steady_clock::now() < deadline) {
      if (windows_->active() == id) return true;
      (void)windows_->activate(id);
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  void find_field_window(const std::string& title) override {
    ASSERT_TRUE(wait_until([&] { return windows_->find(title).has_value(); }))
        << "the field's window never appeared";
    field_id_ = windows_->find(title)->id;
    focus_field();
  }
  void focus_field() override {
    ASSERT_TRUE(wait_active(field_id_)) << "the field never got the focus";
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
    for (const DialogSeen& dialog : dialogs_) {
      if (dialog.title.find("emote") != std::string::npos) ++count;
    }
    return count;
  }

  static inline std::unique_ptr<FakeKeyboard> keyboard_;
  static inline std::unique_ptr<KwinWindows> windows_;
  static inline std::set<std::string> answered_;
  static inline std::set<std::string> seen_;

  std::string field_id_;
};

TEST_F(KdeDesktop, TheHotkeyBindsAndAPressThroughTheCompositorStartsAndStopsARecording) {
  start_app_and_wait_bound();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(press_hotkey_and_wait_recording()) << app_->log();
  stop_silent_recording();
}

TEST_F(KdeDesktop, TenPastesIntoAnX11FieldEachLandOnce) { ten_pastes_into("x11"); }

TEST_F(KdeDesktop, TenPastesIntoANativeWaylandFieldEachLandOnce) { ten_pastes_into("wayland"); }

TEST_F(KdeDesktop, EscapeCancelsARecordingAndTheHotkeyStillWorksAfterwards) {
  escape_cancels_twice();
}

TEST_F(KdeDesktop, ARestartedApplicationTypesWithoutAskingAgain) {
  dictate_across_a_restart([&] { return keyboard_dialogs(); });
  EXPECT_EQ(keyboard_dialogs(), 1u);
}

TEST_F(KdeDesktop, RecordingsLeaveNoNewShortcutGroups) {
  start_app_and_wait_bound();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::string> before;
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE("recording " + std::to_string(round));
    const std::size_t escape_bound = log_count(escape_bound_line_);
    ASSERT_TRUE(press_hotkey_and_wait_recording()) << app_->log();
    // The cancel key's binding, when there is one, is done before the recording ends.
    wait_until([&] { return log_count(escape_bound_line_) > escape_bound; }, 5s);
    stop_silent_recording();
    // The first recording may add what the application keeps; later ones add nothing.
    if (round == 1) before = groups();
  }
  EXPECT_EQ(groups(), before);
}

TEST_F(KdeDesktop, EscapeReachesOtherApplicationsWhileNoRecordingRuns) {
  start_app_and_wait_bound();
  ASSERT_FALSE(HasFatalFailure());
  open_field("x11");
  // One recording binds the cancel key and drops it again at its end.
  const std::size_t escape_bound = log_count(escape_bound_line_);
  ASSERT_TRUE(press_hotkey_and_wait_recording()) << app_->log();
  wait_until([&] { return log_count(escape_bound_line_) > escape_bound; }, 5s);
  stop_silent_recording();
  focus_field();
  const std::string keys_before = field_keys();
  ASSERT_TRUE(tap(kKeyEsc));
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
  start_app_and_wait_bound();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(log_count("Removed the shortcut group token_tavrik3 that an earlier version left"), 1u)
      << app_->log();
  ASSERT_TRUE(press_hotkey_and_wait_recording()) << app_->log();
  stop_silent_recording();
  for (const std::string& group : groups()) EXPECT_FALSE(group.starts_with("token_")) << group;
}

}  // namespace
}  // namespace tavrik::realdesktop
