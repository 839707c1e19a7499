// Global shortcuts through the desktop portal, against the stand-in portal on the test session's
// bus: what the desktop is asked to bind for each hotkey change, and what reaches the handlers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictation/hotkey.h"
#include "platform/linux/global_shortcuts_portal_linux.h"
#include "support/desktop/bus_calls.h"
#include "support/desktop/stand_in_desktop.h"
#include "support/gtk_test_display.h"

namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;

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

class PortalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<testing::StandInDesktop>(std::vector<std::string>{});
    ASSERT_EQ(desktop_->error(), "");
    bus_ = testing::connect_session_bus();
    ASSERT_TRUE(bus_);
    auto created = PortalGlobalShortcuts::create(bus_.get());
    ASSERT_TRUE(created.has_value()) << created.error();
    service_ = std::move(*created);
    service_->on_shortcut_lost(
        [this](const Shortcut& shortcut, const std::string&) { lost_.push_back(shortcut); });
    hotkeys_ = std::make_unique<Hotkeys>(*service_);
  }

  bool bound_are(const std::vector<std::string>& triggers) {
    return testing::pump_until([&] { return desktop_->bound() == triggers; }, 10s);
  }
  ShortcutHandler count_presses() {
    return [this](const Shortcut&, ShortcutState state) {
      if (state == ShortcutState::Pressed) ++presses_;
    };
  }

  std::unique_ptr<testing::StandInDesktop> desktop_;
  testing::Connection bus_;
  std::unique_ptr<PortalGlobalShortcuts> service_;
  std::unique_ptr<Hotkeys> hotkeys_;
  std::vector<Shortcut> lost_;
  int presses_ = 0;
};

TEST_F(PortalShortcutsTest, EachHotkeyChangeRebindsOnlyWhatTheApplicationHolds) {
  ASSERT_TRUE(hotkeys_->register_hotkey("Ctrl+Shift+F9", count_presses()).has_value());
  ASSERT_TRUE(bound_are({"CTRL+SHIFT+F9"}));

  // A new toggle hotkey replaces the old one; an invalid text changes nothing.
  ASSERT_TRUE(hotkeys_->register_hotkey("Win+H", count_presses()).has_value());
  ASSERT_TRUE(bound_are({"LOGO+H"}));
  EXPECT_FALSE(hotkeys_->register_hotkey("Ctrl+a", count_presses()).has_value());

  // The cancel hotkey comes and goes on its own, leaving the toggle hotkey bound.
  ASSERT_TRUE(hotkeys_->register_cancel_hotkey({0, "Escape"}, count_presses()).has_value());
  ASSERT_TRUE(bound_are({"LOGO+H", "Escape"}));
  hotkeys_->unregister_cancel_hotkey();
  ASSERT_TRUE(bound_are({"LOGO+H"}));

  // Detection mode: nothing is held until the hotkey is enabled again.
  ASSERT_TRUE(hotkeys_->unregister_all().has_value());
  ASSERT_TRUE(bound_are({}));
  ASSERT_TRUE(hotkeys_->register_hotkey("Win+H", count_presses()).has_value());
  ASSERT_TRUE(bound_are({"LOGO+H"}));
  EXPECT_TRUE(lost_.empty());
}

TEST_F(PortalShortcutsTest, APressActsOnceHoweverOftenTheDesktopRepeatsIt) {
  ASSERT_TRUE(hotkeys_->register_hotkey("F9", count_presses()).has_value());
  ASSERT_TRUE(bound_are({"F9"}));
  ASSERT_TRUE(desktop_->activate("F9", true));
  ASSERT_TRUE(desktop_->activate("F9", true));
  ASSERT_TRUE(desktop_->activate("F9", false));
  ASSERT_TRUE(desktop_->tap("F9"));
  EXPECT_TRUE(testing::pump_until([&] { return presses_ == 2; }, 10s));
  ASSERT_TRUE(desktop_->tap("F9"));
  EXPECT_TRUE(testing::pump_until([&] { return presses_ == 3; }, 10s));
}

TEST_F(PortalShortcutsTest, ARemovedShortcutIsNoLongerDelivered) {
  ASSERT_TRUE(hotkeys_->register_hotkey("F9", count_presses()).has_value());
  ASSERT_TRUE(bound_are({"F9"}));
  // Removed while its session is still being opened: the session is closed once it exists.
  ASSERT_TRUE(hotkeys_->register_cancel_hotkey({0, "Escape"}, count_presses()).has_value());
  hotkeys_->unregister_cancel_hotkey();
  ASSERT_TRUE(hotkeys_->register_hotkey("F10", count_presses()).has_value());
  ASSERT_TRUE(bound_are({"F10"}));
  EXPECT_FALSE(desktop_->tap("F9"));
  EXPECT_FALSE(desktop_->tap("Escape"));
  ASSERT_TRUE(desktop_->tap("F10"));
  EXPECT_TRUE(testing::pump_until([&] { return presses_ == 1; }, 10s));
}

}  // namespace
}  // namespace tavrik::platform
