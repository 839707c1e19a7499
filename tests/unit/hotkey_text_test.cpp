// The hotkey text: what parses to which shortcut, and the cancel hotkey's fallback.
#include "dictation/hotkey_text.h"

#include <gtest/gtest.h>

namespace tavrik {
namespace {

using platform::kModAlt;
using platform::kModControl;
using platform::kModShift;
using platform::kModSuper;

TEST(ParseHotkey, AcceptedTexts) {
  struct Case {
    std::string text;
    std::uint8_t modifiers;
    std::string key;
  } cases[] = {
      {"F9", 0, "F9"},
      {"  F9 \t", 0, "F9"},
      {"Ctrl+Shift+A", kModControl | kModShift, "KeyA"},
      {"ctrl + shift + A", kModControl | kModShift, "KeyA"},
      {"A+CTRL+shift", kModControl | kModShift, "KeyA"},
      {"Control+Alt+Delete", kModControl | kModAlt, "Delete"},
      {"Shift+Shift+Space", kModShift, "Space"},
      // White space of other scripts and invisible characters are trimmed like ASCII space: a
      // modifier they stuck to was once skipped, registering the bare key system-wide.
      {"ctrl\u00A0+A", kModControl, "KeyA"},
      {"\u3000Ctrl\u2003+\u202FShift\u200B+\uFEFFA\u2060", kModControl | kModShift, "KeyA"},
      {"\u00A0F9\u1680", 0, "F9"},
      {"Alt\u0085+\u2028Space\u2029", kModAlt, "Space"},
      // Modifier words are compared after Unicode upper-casing: dotless i and long s count.
      {"sh\u0131ft+\u017Fuper+A", kModShift | kModSuper, "KeyA"},
      // Windows-key spellings all give Super.
      {"Win+Space", kModSuper, "Space"},
      {"Cmd+Space", kModSuper, "Space"},
      {"Meta+Space", kModSuper, "Space"},
      {"sUpEr+Space", kModSuper, "Space"},
      // The last key wins; tokens that are neither are skipped.
      {"Ctrl+A+B", kModControl, "KeyB"},
      {"Ctrl+Foo+A", kModControl, "KeyA"},
      {"Ctrl+A+Foo", kModControl, "KeyA"},
      {"Ctrl++A", kModControl, "KeyA"},
      // Single characters and code names.
      {"KeyA", 0, "KeyA"},
      {"A", 0, "KeyA"},
      {"Digit7", 0, "Digit7"},
      {"7", 0, "Digit7"},
      {"\u00B2", 0, "IntlBackslash"},
      {"Ctrl+\u00B2", kModControl, "IntlBackslash"},
      {"F1", 0, "F1"},
      {"Alt+F24", kModAlt, "F24"},
      {"Numpad0", 0, "Numpad0"},
      {"NumpadSubtract", 0, "NumpadSubtract"},
      {"Escape", 0, "Escape"},
      {"ArrowUp", 0, "ArrowUp"},
      {"Pause", 0, "Pause"},
      {"Backquote", 0, "Backquote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const HotkeyCombo combo = parse_hotkey(c.text);
    EXPECT_EQ(combo, (HotkeyCombo{c.modifiers, c.key}));
    EXPECT_TRUE(combo.is_valid());
  }
}

TEST(ParseHotkey, TextsWithoutAKeyAreInvalid) {
  const char* texts[] = {
      "Ctrl+a",
      "f9",
      "Ctrl",
      "Ctrl+",
      "",
      "   ",
      "Esc",
      "Del",
      "Up",
      "F25",
      "F0",
      "F09",
      "AltLeft",
      "ShiftLeft",
      "KeyAB",
      "Keya",
      "Digit",
      "+",
      "Ctrl+Shift",
      "Numpad10",
      "MediaPlayPause",
      "\u00B2\u00B2",
      "\u00A0",
      "Ctrl+\u00A0",
      "\u200BCtrl\u200B",
      // Inside a token, such a character is part of it: no key.
      "F\u00A09",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_hotkey(text).is_valid());
  }
}

TEST(ParseHotkey, DifferentTextsOfOneShortcutAreEqual) {
  EXPECT_EQ(parse_hotkey("ctrl+A"), parse_hotkey("A + CONTROL"));
  EXPECT_EQ(parse_hotkey("Win+Space"), parse_hotkey("Super+Space"));
  EXPECT_EQ(parse_hotkey("Digit7"), parse_hotkey("7"));
}

TEST(CancelHotkeyCombo, FallsBackToEscape) {
  struct Case {
    std::string setting;
    HotkeyCombo expected;
  } cases[] = {
      {"", {0, "Escape"}},     {"Esc", {0, "Escape"}},
      {"Ctrl", {0, "Escape"}}, {"Ctrl+Q", {kModControl, "KeyQ"}},
      {"F10", {0, "F10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    AppConfig config;
    config.cancel_hotkey = c.setting;
    AppState state(config);
    EXPECT_EQ(cancel_hotkey_combo(state), c.expected);
  }
}

}  // namespace
}  // namespace tavrik
