// Global shortcuts through the desktop portal, against the stand-in portal on the test session's
// bus playing GNOME 48, GNOME 50, KDE 6.3 or KDE 6.7 behind the real frontend's rules: what the
// desktop is asked to bind for each hotkey change, what it keeps, how often it asks the user and
// when, and what reaches the handlers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "core/tray_icon.h"
#include "dictation/hotkeys.h"
#include "platform/desktop_entry.h"
#include "platform/linux/portal/global_shortcuts_portal_linux.h"
#include "support/desktop/bus_calls.h"
#include "support/desktop/stand_in_desktop.h"
#include "support/gtk_test_display.h"

namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;
using Groups = std::map<std::string, std::vector<std::string>>;

TEST(PortalTrigger, NamesModifiersAndKeysAsTheDesktopReadsThem) {
  struct Case {
    std::uint8_t modifiers;
    std::string code;
    std::string trigger;
  };
  const std::vector<Case> cases = {
      {0, "F9", "F9"},
      {kModControl | kModShift, "F9", "CTRL+SHIFT+F9"},
      {kModSuper, "KeyH", "LOGO+H"},
      {kModSuper | kModAlt | kModShift | kModControl, "Space", "CTRL+ALT+SHIFT+LOGO+space"},
      {0, "Escape", "Escape"},
      {kModAlt, "Digit7", "ALT+7"},
      {0, "NumpadAdd", "KP_Add"},
      {kModControl, "Quote", "CTRL+apostrophe"},
      {0, "IntlBackslash", "less"},
      {0, "PrintScreen", "Print"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(portal_trigger({c.modifiers, c.code}), c.trigger) << c.code;
  }
  EXPECT_EQ(portal_trigger({0, "MediaPlayPause"}), std::nullopt);
}

// The service as the application runs it: its desktop entries installed (this test program
// stands in for the executable), its id registered, its hotkeys through Hotkeys.
class PortalShortcutsTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> portal_args, std::string app_id = "com.tavrik.app") {
    app_id_ = std::move(app_id);
    DesktopIdentity identity{app_id_,
                             "Tavrik",
                             std::filesystem::read_symlink("/proc/self/exe"),
                             "tavrik",
                             {{32, embedded_tray_png(32)}}};
    ASSERT_EQ(install_desktop_identity(identity), std::vector<std::string>{});
    desktop_ = std::make_unique<testing::StandInDesktop>(std::move(portal_args));
    ASSERT_EQ(desktop_->error(), "");
    start_application();
  }
  // As a new process of the application would: a connection of its own.
  void start_application() {
    hotkeys_.reset();
    service_.reset();
    portal_.reset();
    bus_ = testing::connect_session_bus();
    ASSERT_TRUE(bus_);
    portal_ = std::make_unique<PortalConnection>(bus_.get(), app_id_);
    auto created = PortalGlobalShortcuts::create(*portal_, after_keyboard_);
    ASSERT_TRUE(created.has_value()) << created.error();
    service_ = std::move(*created);
    service_->on_shortcut_lost([this](const Shortcut& shortcut, const std::string& reason) {
      lost_.push_back(shortcut);
      reasons_.push_back(reason);
    });
    service_->on_shortcut_bound([this](const Shortcut& shortcut) { bound_.push_back(shortcut); });
    hotkeys_ = std::make_unique<Hotkeys>(*service_);
  }

  bool bound_are(const std::vector<std::string>& triggers) {
    return testing::pump_until([&] { return desktop_->bound() == triggers; });
  }
  // The cancel hotkey asked for at start: once the desktop has it, nothing holds Escape.
  bool cancel_hotkey_asked_ahead() {
    hotkeys_->ask_ahead_for_cancel_hotkey({0, "Escape"});
    return testing::pump_until([&] {
      const Groups groups = desktop_->groups();
      auto cancel = groups.find(cancel_group());
      return cancel != groups.end() && cancel->second == std::vector<std::string>{"Escape"} &&
             desktop_->shortcut_sessions() == 1;
    });
  }
  std::string cancel_group() const { return app_id_ + ".cancel"; }
  ShortcutHandler count_presses(int& presses) {
    return [&presses](const Shortcut&, ShortcutState state) {
      if (state == ShortcutState::Pressed) ++presses;
    };
  }
  // One recording's cancel hotkey: bound, pressed once, dropped.
  void one_recording() {
    const auto escape_answers = [&] { return std::ranges::count(bound_, Shortcut{0, "Escape"}); };
    const auto answers_before = escape_answers();
    ASSERT_TRUE(hotkeys_->register_cancel_hotkey({0, "Escape"}, count_presses(cancels_)));
    ASSERT_TRUE(bound_are({"F9", "Escape"}));
    // KDE makes the stored key live as the session opens, before the application has the
    // session's answer; a press that soon would find no session of the application's. Only once
    // the bind is answered is the key the user's to press.
    ASSERT_TRUE(testing::pump_until([&] { return escape_answers() > answers_before; }));
    const int before = cancels_;
    ASSERT_TRUE(desktop_->tap("Escape"));
    ASSERT_TRUE(testing::pump_until([&] { return cancels_ == before + 1; }));
    hotkeys_->unregister_cancel_hotkey();
    ASSERT_TRUE(bound_are({"F9"}));
  }

  std::string app_id_;
  // The keyboard permission the shortcuts wait for; none by default.
  PortalGlobalShortcuts::AfterKeyboardAnswer after_keyboard_;
  std::unique_ptr<testing::StandInDesktop> desktop_;
  testing::Connection bus_;
  std::unique_ptr<PortalConnection> portal_;
  std::unique_ptr<PortalGlobalShortcuts> service_;
  std::unique_ptr<Hotkeys> hotkeys_;
  std::vector<Shortcut> lost_;
  std::vector<std::string> reasons_;
  std::vector<Shortcut> bound_;
  int toggles_ = 0;
  int cancels_ = 0;
};

TEST_F(PortalShortcutsTest, EachHotkeyChangeRebindsOnlyWhatTheApplicationHolds) {
  start({});
  ASSERT_EQ(hotkeys_->register_hotkey("Ctrl+Shift+F9", count_presses(toggles_)),
            Registration::Pending);
  ASSERT_TRUE(bound_are({"CTRL+SHIFT+F9"}));
  EXPECT_TRUE(testing::pump_until([&] {
    return bound_ == std::vector<Shortcut>{{kModControl | kModShift, "F9"}};
  }));

  // A new toggle hotkey replaces the old one; an invalid text changes nothing.
  ASSERT_TRUE(hotkeys_->register_hotkey("Win+H", count_presses(toggles_)).has_value());
  ASSERT_TRUE(bound_are({"LOGO+H"}));
  EXPECT_FALSE(hotkeys_->register_hotkey("Ctrl+a", count_presses(toggles_)).has_value());

  // Detection mode: nothing is held until the hotkey is enabled again.
  ASSERT_TRUE(hotkeys_->unregister_all().has_value());
  ASSERT_TRUE(bound_are({}));
  ASSERT_TRUE(hotkeys_->register_hotkey("Win+H", count_presses(toggles_)).has_value());
  ASSERT_TRUE(bound_are({"LOGO+H"}));
  EXPECT_TRUE(desktop_->tap("LOGO+H"));
  EXPECT_TRUE(testing::pump_until([&] { return toggles_ == 1; }));
  EXPECT_TRUE(lost_.empty());
  EXPECT_EQ(desktop_->app_ids(), std::vector<std::string>{"com.tavrik.app"});
}

TEST_F(PortalShortcutsTest, APressActsOnceHoweverOftenTheDesktopRepeatsIt) {
  start({});
  ASSERT_TRUE(hotkeys_->register_hotkey("F9", count_presses(toggles_)).has_value());
  ASSERT_TRUE(bound_are({"F9"}));
  ASSERT_TRUE(desktop_->activate("F9", true));
  ASSERT_TRUE(desktop_->activate("F9", true));
  ASSERT_TRUE(desktop_->activate("F9", false));
  ASSERT_TRUE(desktop_->tap("F9"));
  EXPECT_TRUE(testing::pump_until([&] { return toggles_ == 2; }));
  ASSERT_TRUE(desktop_->tap("F9"));
  EXPECT_TRUE(testing::pump_until([&] { return toggles_ == 3; }));
}

TEST_F(PortalShortcutsTest, ARemovedShortcutIsNoLongerDelivered) {
  start({});
  ASSERT_TRUE(hotkeys_->register_hotkey("F9", count_presses(toggles_)).has_value());
  ASSERT_TRUE(bound_are({"F9"}));
  // Removed while its session is still being opened: the session is closed once it exists.
  ASSERT_TRUE(hotkeys_->register_cancel_hotkey({0, "Escape"}, count_presses(cancels_)));
  hotkeys_->unregister_cancel_hotkey();
  ASSERT_TRUE(hotkeys_->register_hotkey("F10", count_presses(toggles_)).has_value());
  ASSERT_TRUE(bound_are({"F10"}));
  EXPECT_FALSE(desktop_->tap("F9"));
  EXPECT_FALSE(desktop_->tap("Escape"));
  ASSERT_TRUE(desktop_->tap("F10"));
  EXPECT_TRUE(testing::pump_until([&] { return toggles_ == 1; }));
}

// What a user of each desktop gets over recordings and restarts: the toggle hotkey is never
// dropped, Escape is live only during a recording, each shortcut is asked for once and at the
// first start, never during a recording, and the desktop keeps two groups, never one more per
// recording. No session is bound twice: GNOME would ignore the second bind.
struct DesktopCase {
  std::string desktop;
  std::uint32_t dialogs;           // shortcut confirmations, ever
  std::uint32_t settings_windows;  // KDE 6.3's shortcut settings, opened by a bind
};

void PrintTo(const DesktopCase& value, std::ostream* out) { *out << value.desktop; }

class PortalShortcutGroups : public PortalShortcutsTest,
                             public ::testing::WithParamInterface<DesktopCase> {};

TEST_P(PortalShortcutGroups, TheToggleSurvivesRecordingsAndEachShortcutIsAskedForAtTheFirstStart) {
  start({"--desktop", GetParam().desktop});
  ASSERT_TRUE(hotkeys_->register_hotkey("F9", count_presses(toggles_)).has_value());
  ASSERT_TRUE(bound_are({"F9"}));
  ASSERT_TRUE(cancel_hotkey_asked_ahead());
  ASSERT_TRUE(bound_are({"F9"}));
  EXPECT_EQ(desktop_->shortcut_dialogs(), GetParam().dialogs);
  EXPECT_EQ(desktop_->settings_windows(), GetParam().settings_windows);
  for (int recording = 0; recording < 3; ++recording) {
    SCOPED_TRACE(recording);
    one_recording();
    ASSERT_TRUE(desktop_->tap("F9"));
    ASSERT_TRUE(testing::pump_until([&] { return toggles_ == recording + 1; }));
  }
  const Groups groups = {{"com.tavrik.app", {"F9"}}, {"com.tavrik.app.cancel", {"Escape"}}};
  EXPECT_EQ(desktop_->groups(), groups);

  // A new run: KDE's new session holds F9 as it opens, so nothing is bound again, and a press
  // reaches the new run.
  start_application();
  ASSERT_TRUE(hotkeys_->register_hotkey("F9", count_presses(toggles_)).has_value());
  ASSERT_TRUE(bound_are({"F9"}));
  hotkeys_->ask_ahead_for_cancel_hotkey({0, "Escape"});
  ASSERT_TRUE(desktop_->tap("F9"));
  ASSERT_TRUE(testing::pump_until([&] { return toggles_ == 4; }));
  one_recording();
  ASSERT_TRUE(bound_are({"F9"}));
  EXPECT_EQ(desktop_->groups(), groups);
  EXPECT_EQ(desktop_->shortcut_dialogs(), GetParam().dialogs);
  EXPECT_EQ(desktop_->settings_windows(), GetParam().settings_windows);
  EXPECT_EQ(desktop_->repeat_binds(), 0u);
  EXPECT_TRUE(lost_.empty()) << ::testing::PrintToString(reasons_);
  EXPECT_EQ(desktop_->app_ids(),
            (std::vector<std::string>{"com.tavrik.app", "com.tavrik.app.cancel", "com.tavrik.app",
                                      "com.tavrik.app.cancel"}));
}

INSTANTIATE_TEST_SUITE_P(Desktops, PortalShortcutGroups,
                         ::testing::Values(DesktopCase{"gnome-48", 2, 0},
                                           DesktopCase{"gnome", 2, 0}, DesktopCase{"kde-6.3", 0, 2},
                                           DesktopCase{"kde-6.7", 2, 0}),
                         [](const auto& info) {
                           std::string name = info.param.desktop;
                           std::erase(name, '-');
                           std::erase(name, '.');
                           return name;
                         });

// GNOME 48 answers a bind that worked with 2, "failed". A shortcut is bound when the desktop says
// so in any of its ways; only when none does is it lost, and its session is closed, or GNOME
// would keep the key from every other application.
struct BindAnswerCase {
  std::string name;
  std::string tells;  // --bind-tells
  bool bound;
};

void PrintTo(const BindAnswerCase& value, std::ostream* out) { *out << value.name; }

class PortalBindAnswers : public PortalShortcutsTest,
                          public ::testing::WithParamInterface<BindAnswerCase> {};

TEST_P(PortalBindAnswers, AShortcutTheDesktopListsIsBoundWhateverTheAnswersCode) {
  start({"--desktop", "gnome-48", "--bind-tells", GetParam().tells});
  ASSERT_TRUE(hotkeys_->register_hotkey("F9", count_presses(toggles_)).has_value());
  if (GetParam().bound) {
    ASSERT_TRUE(testing::pump_until([&] { return bound_ == std::vector<Shortcut>{{0, "F9"}}; }));
    ASSERT_TRUE(desktop_->tap("F9"));
    EXPECT_TRUE(testing::pump_until([&] { return toggles_ == 1; }));
    EXPECT_TRUE(lost_.empty());
  } else {
    ASSERT_TRUE(testing::pump_until([&] { return !lost_.empty(); }));
    EXPECT_EQ(lost_, (std::vector<Shortcut>{{0, "F9"}}));
    EXPECT_EQ(reasons_, std::vector<std::string>{"the desktop ended the request"});
    EXPECT_TRUE(bound_are({})) << "the desktop still keeps F9 from the other applications";
    EXPECT_TRUE(bound_.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Gnome48, PortalBindAnswers,
                         ::testing::Values(BindAnswerCase{"InTheAnswer", "results", true},
                                           BindAnswerCase{"InShortcutsChanged", "changed", true},
                                           BindAnswerCase{"InListShortcuts", "list", true},
                                           BindAnswerCase{"Nowhere", "none", false}),
                         [](const ::testing::TestParamInfo<BindAnswerCase>& info) {
                           return info.param.name;
                         });

TEST_F(PortalShortcutsTest, AnAnswerTheUserGivesLaterIsReported) {
  start({"--ask"});
  ASSERT_EQ(hotkeys_->register_hotkey("F9", count_presses(toggles_)), Registration::Pending);
  // The cancel hotkey is asked for once the toggle's dialog is answered, never beside it.
  hotkeys_->ask_ahead_for_cancel_hotkey({0, "Escape"});
  ASSERT_TRUE(testing::pump_until([&] { return desktop_->shortcut_dialogs() == 1; }));
  EXPECT_TRUE(desktop_->bound().empty());
  EXPECT_TRUE(bound_.empty());
  ASSERT_EQ(desktop_->answer_shortcut_dialogs(true), 1u);
  ASSERT_TRUE(testing::pump_until([&] { return bound_ == std::vector<Shortcut>{{0, "F9"}}; }));

  ASSERT_TRUE(testing::pump_until([&] { return desktop_->shortcut_dialogs() == 2; }));
  ASSERT_EQ(desktop_->shortcut_sessions(), 2u);
  ASSERT_EQ(desktop_->answer_shortcut_dialogs(false), 1u);
  // The question's session ends with its answer.
  ASSERT_TRUE(testing::pump_until([&] { return desktop_->shortcut_sessions() == 1; }));
  // Refused at the start: a recording's registration fails at once instead of asking again.
  auto registered = hotkeys_->register_cancel_hotkey({0, "Escape"}, count_presses(cancels_));
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "the user refused the shortcut in the desktop's dialog");
  EXPECT_TRUE(bound_are({"F9"}));
  EXPECT_EQ(desktop_->shortcut_dialogs(), 2u);
  EXPECT_TRUE(lost_.empty());

  // Refused during a recording (it was never asked for ahead): the shortcut is lost.
  ASSERT_TRUE(hotkeys_->register_cancel_hotkey({kModControl, "KeyQ"}, count_presses(cancels_)));
  ASSERT_TRUE(testing::pump_until([&] { return desktop_->shortcut_dialogs() == 3; }));
  ASSERT_EQ(desktop_->answer_shortcut_dialogs(false), 1u);
  ASSERT_TRUE(testing::pump_until([&] { return !lost_.empty(); }));
  EXPECT_EQ(lost_, (std::vector<Shortcut>{{kModControl, "KeyQ"}}));
  EXPECT_EQ(reasons_,
            std::vector<std::string>{"the user refused the shortcut in the desktop's dialog"});
  EXPECT_TRUE(bound_are({"F9"}));
}

// The desktop is asked nothing while the keyboard permission waits for the user, then one
// question at a time: the cancel hotkey before the toggle hotkey, even one registered first, so
// that the toggle hotkey works only once nothing is asked any more.
TEST_F(PortalShortcutsTest, AfterTheKeyboardTheCancelHotkeyIsAskedForBeforeTheToggle) {
  std::function<void()> keyboard_answered;
  after_keyboard_ = [&](std::function<void()> next) { keyboard_answered = std::move(next); };
  start({"--ask"});
  ASSERT_EQ(hotkeys_->register_hotkey("F9", count_presses(toggles_)), Registration::Pending);
  hotkeys_->ask_ahead_for_cancel_hotkey({0, "Escape"});
  ASSERT_TRUE(testing::pump_until([&] { return portal_->ready(); }));
  EXPECT_EQ(desktop_->shortcut_sessions(), 0u);
  ASSERT_TRUE(keyboard_answered);
  keyboard_answered();

  using Asked = std::vector<std::string>;
  ASSERT_TRUE(testing::pump_until([&] {
    return desktop_->open_shortcut_dialogs() == Asked{"Escape"};
  })) << ::testing::PrintToString(desktop_->open_shortcut_dialogs());
  ASSERT_EQ(desktop_->answer_shortcut_dialogs(true), 1u);
  ASSERT_TRUE(testing::pump_until([&] { return desktop_->open_shortcut_dialogs() == Asked{"F9"}; }))
      << ::testing::PrintToString(desktop_->open_shortcut_dialogs());
  EXPECT_TRUE(bound_.empty());
  ASSERT_EQ(desktop_->answer_shortcut_dialogs(true), 1u);
  ASSERT_TRUE(testing::pump_until([&] { return bound_ == std::vector<Shortcut>{{0, "F9"}}; }));
  EXPECT_TRUE(bound_are({"F9"}));
  ASSERT_TRUE(desktop_->tap("F9"));
  EXPECT_TRUE(testing::pump_until([&] { return toggles_ == 1; }));
  // Asked and answered ahead: a recording's cancel hotkey binds without a dialog.
  one_recording();
  EXPECT_EQ(desktop_->shortcut_dialogs(), 2u);
  EXPECT_TRUE(lost_.empty()) << ::testing::PrintToString(reasons_);
}

// KDE made a group per session for a program without an application id, and each keeps its keys:
// F9 in such a group would be no group's but that one's.
TEST_F(PortalShortcutsTest, GroupsAnEarlierVersionLeftOnKdeGiveTheirKeysBack) {
  start({"--desktop", "kde-6.3", "--kde-group", "token_tavrik1=F9", "--kde-group",
         "token_tavrik4=Escape", "--kde-group", "token_other=CTRL+K"});
  ASSERT_TRUE(hotkeys_->register_hotkey("F9", count_presses(toggles_)).has_value());
  ASSERT_TRUE(bound_are({"F9"}));
  one_recording();
  EXPECT_EQ(desktop_->groups(), (Groups{{"com.tavrik.app", {"F9"}},
                                        {"com.tavrik.app.cancel", {"Escape"}},
                                        {"token_other", {"CTRL+K"}}}));
}

// Portals before 1.20 know no application ids: KDE names a group after the session's handle
// token, which therefore stays the same from one session and one run to the next.
TEST_F(PortalShortcutsTest, WithoutAnApplicationIdTheGroupsStayTheSame) {
  start({"--version", "1.16", "--desktop", "kde-6.3"});
  ASSERT_TRUE(hotkeys_->register_hotkey("F9", count_presses(toggles_)).has_value());
  ASSERT_TRUE(bound_are({"F9"}));
  one_recording();
  one_recording();
  start_application();
  ASSERT_TRUE(hotkeys_->register_hotkey("F9", count_presses(toggles_)).has_value());
  ASSERT_TRUE(bound_are({"F9"}));
  one_recording();
  EXPECT_EQ(desktop_->groups(),
            (Groups{{"token_tavrik_hotkey", {"F9"}}, {"token_tavrik_cancel", {"Escape"}}}));
  EXPECT_TRUE(desktop_->app_ids().empty());
}

}  // namespace
}  // namespace tavrik::platform
