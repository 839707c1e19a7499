/*
 * Follows a shortcut registration whose answer can come after the call, or be withdrawn later, and
 * checks what the user is told. Each test registers through the fixture, lets the fake service
 * bind or take back a shortcut, then reads the printed text, the emitted events and what the
 * hotkeys object still holds.
 */
#include "dictation/hotkey_registration.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "support/captured_output.h"

namespace tavrik {
namespace {

using testing::capture_output;

// A desktop that asks the user first accepts a shortcut, then binds it or takes it back.
class RefusedHotkeys : public testing::AppFixture {
 protected:
  // Connected before any test registers, so that answers arriving later have somewhere to go.
  RefusedHotkeys() { report_hotkey_answers(app, components.dictation); }
  static void ignore(const platform::Shortcut&, platform::ShortcutState) {}
};

TEST_F(RefusedHotkeys, AHotkeyIsReportedRegisteredOnceTheDesktopHasBoundIt) {
  // From here a registration returns Pending, and nothing may be printed until the service binds
  // it.
  service.bind_later();
  const auto printed = capture_output([&] {
    EXPECT_EQ(register_hotkey(app, components.dictation, " Ctrl+F9"),
              platform::Registration::Pending);
    EXPECT_EQ(hotkeys.register_cancel_hotkey({0, "Escape"}, ignore),
              platform::Registration::Pending);
  });
  EXPECT_EQ(printed.out, "");
  const auto bound = capture_output([&] {
    // Bound in the reverse order of registration: the messages follow the answers, not the
    // requests.
    EXPECT_TRUE(service.bind({0, "Escape"}));
    EXPECT_TRUE(service.bind({platform::kModControl, "F9"}));
  });
  // The text as it was registered.
  EXPECT_EQ(bound.out, "Cancel hotkey registered\nRegistered hotkey:  Ctrl+F9\n");
  EXPECT_EQ(service.group_of({platform::kModControl, "F9"}), platform::ShortcutGroup::Toggle);
  EXPECT_EQ(service.group_of({0, "Escape"}), platform::ShortcutGroup::Cancel);
}

TEST_F(RefusedHotkeys, ATakenBackToggleIsReportedAsAFailedRegistration) {
  ASSERT_TRUE(register_hotkey(app, components.dictation, "Ctrl+F9").has_value());
  ASSERT_TRUE(hotkeys.register_cancel_hotkey({0, "Escape"}, ignore).has_value());
  const auto printed = capture_output([&] {
    EXPECT_TRUE(service.take_back({platform::kModControl, "F9"}, "the user refused"));
  });
  EXPECT_EQ(printed.err, "Failed to register hotkey: the user refused\n");
  // The page gets a fixed code as a JSON string; the reason goes to stderr alone. The cancel
  // hotkey stays.
  EXPECT_EQ(shell.payloads("hotkey-error"), std::vector<std::string>{"\"hotkey_error\""});
  EXPECT_EQ(hotkeys.toggle_hotkey(), std::nullopt);
  EXPECT_EQ(hotkeys.cancel_hotkey(), (HotkeyCombo{0, "Escape"}));
  // Asked again, the desktop may say yes this time.
  EXPECT_TRUE(register_hotkey(app, components.dictation, "Ctrl+F9").has_value());
  EXPECT_TRUE(service.is_registered({platform::kModControl, "F9"}));
}

TEST_F(RefusedHotkeys, ATakenBackCancelHotkeyIsLoggedOnly) {
  ASSERT_TRUE(register_hotkey(app, components.dictation, "F9").has_value());
  ASSERT_TRUE(hotkeys.register_cancel_hotkey({0, "Escape"}, ignore).has_value());
  const auto printed = capture_output([&] {
    EXPECT_TRUE(service.take_back({0, "Escape"}, "session closed"));
  });
  EXPECT_EQ(printed.err, "Failed to register cancel hotkey: session closed\n");
  // Losing the cancel hotkey leaves dictation usable, so the page gets no event and the toggle
  // stays.
  EXPECT_TRUE(shell.payloads("hotkey-error").empty());
  EXPECT_EQ(hotkeys.toggle_hotkey(), (HotkeyCombo{0, "F9"}));
  EXPECT_EQ(hotkeys.cancel_hotkey(), std::nullopt);
}

}  // namespace
}  // namespace tavrik
