#pragma once
// The text of a hotkey setting ("Ctrl+Shift+A", "F9") and its parsed form.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "platform/global_shortcuts.h"

namespace tavrik {

// The parsed form of a hotkey text.
struct HotkeyCombo {
  std::uint8_t modifiers = 0;  // platform::kMod* bits
  std::string key;             // W3C KeyboardEvent.code; empty when the text names no key
  bool is_valid() const { return !key.empty(); }
  platform::Shortcut shortcut() const { return {modifiers, key}; }
  bool operator==(const HotkeyCombo&) const = default;
};

// One key token, matched exactly (case-sensitive): "0".."9", "A".."Z", U+00B2, or a supported
// KeyboardEvent.code name. nullopt when it names no key.
std::optional<std::string> parse_key_code(std::string_view token);

// The KeyboardEvent.code names parse_key_code takes besides "KeyA".."KeyZ", "Digit0".."Digit9",
// "F1".."F24" and "Numpad0".."Numpad9". The settings page offers the same keys
// (ui/src/views/settings/named_key_codes.json; a test compares the two lists).
std::span<const std::string_view> named_key_codes();

// "Ctrl+Shift+A" and the like: tokens joined by "+", white space (of any script, and invisible
// characters such as a zero-width space) around the text and each token ignored, modifier words
// in any case, the last key token wins. Invalid (empty key) without a key.
HotkeyCombo parse_hotkey(std::string_view text);

// The cancel hotkey from the current setting (copied under the settings mutex); an empty or
// unparsable setting gives Escape without modifiers. Never invalid.
HotkeyCombo cancel_hotkey_combo(AppState& state);

}  // namespace tavrik
