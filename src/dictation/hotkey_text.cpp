/*
 * Turns the text of a hotkey setting into modifier bits and one KeyboardEvent.code name.
 * parse_hotkey trims the text, splits it at "+" and offers each token first to modifier_bit, then
 * to parse_key_code; a token that neither knows is dropped without an error. Validity rests on the
 * key alone, so an empty key is the one sign of failure. cancel_hotkey_combo sends the cancel
 * setting through the same parser and puts a fixed key behind it. No state is kept between calls.
 */
#include "dictation/hotkey_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "dictation/key_name_case.h"

namespace tavrik {
namespace {

// The size has to equal the number of names. A larger one would leave empty views at the end, and
// parse_key_code would then match an empty token against them.
constexpr std::array<std::string_view, 39> kNamedCodes = {
    "Backquote",     "Backslash",    "BracketLeft", "BracketRight",   "Comma",          "Equal",
    "IntlBackslash", "Minus",        "Period",      "Quote",          "Semicolon",      "Slash",
    "Backspace",     "CapsLock",     "ContextMenu", "Enter",          "Space",          "Tab",
    "Delete",        "End",          "Home",        "Insert",         "PageDown",       "PageUp",
    "ArrowDown",     "ArrowLeft",    "ArrowRight",  "ArrowUp",        "NumLock",        "NumpadAdd",
    "NumpadDecimal", "NumpadDivide", "NumpadEnter", "NumpadMultiply", "NumpadSubtract", "Escape",
    "PrintScreen",   "ScrollLock",   "Pause"};

// White space of any script and characters that show nothing (zero-width space, byte-order
// mark). Trimming ASCII space alone left "Ctrl\u00A0" an unknown word, skipped, and the key was
// then registered without its modifier.
bool is_blank(UChar32 c) {
  // ICU's U8_NEXT and U8_PREV give a negative value for malformed UTF-8. Such a byte counts as
  // visible and stops the trimming.
  return c >= 0 &&
         (u_isUWhiteSpace(c) || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT));
}

// The result is a view into the caller's bytes, so it lives no longer than `text` does.
std::string_view trim(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t start = 0;
  std::int32_t end = static_cast<std::int32_t>(text.size());
  while (start < end) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, end, c);
    if (!is_blank(c)) break;
    start = next;
  }
  // Bounded by the new `start`: a text of blanks only was used up by the first loop and comes out
  // empty.
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (!is_blank(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// "F1".."F24", "Numpad0".."Numpad9", "KeyA".."KeyZ", "Digit0".."Digit9".
bool is_numbered_code(std::string_view token) {
  auto suffix_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!token.starts_with(prefix)) return std::nullopt;
    return token.substr(prefix.size());
  };
  if (auto rest = suffix_after("Key")) return rest->size() == 1 && is_upper((*rest)[0]);
  if (auto rest = suffix_after("Digit")) return rest->size() == 1 && is_digit((*rest)[0]);
  if (auto rest = suffix_after("Numpad")) return rest->size() == 1 && is_digit((*rest)[0]);
  if (auto rest = suffix_after("F")) {
    // At most two digits and no leading zero, so "F05" is not a second spelling of "F5". "F24"
    // gives 2 * 10 + 4 = 24 and passes the range check below; "F25" does not.
    if (rest->empty() || rest->size() > 2 || (*rest)[0] == '0') return false;
    int number = 0;
    for (char c : *rest) {
      if (!is_digit(c)) return false;
      number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= 24;
  }
  return false;
}

std::optional<std::uint8_t> modifier_bit(std::string_view token) {
  const std::string upper = upper_case_for_names(token);
  if (upper == "ALT") return platform::kModAlt;
  if (upper == "CTRL" || upper == "CONTROL") return platform::kModControl;
  if (upper == "SHIFT") return platform::kModShift;
  if (upper == "META" || upper == "SUPER" || upper == "WIN" || upper == "CMD") {
    return platform::kModSuper;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_key_code(std::string_view token) {
  if (token.size() == 1 && (is_digit(token[0]) || is_upper(token[0]))) {
    return std::string(is_digit(token[0]) ? "Digit" : "Key") + token[0];
  }
  // U+00B2 takes two bytes in UTF-8, so the one-character test above cannot catch it.
  if (token == "\u00B2") return "IntlBackslash";
  if (is_numbered_code(token)) return std::string(token);
  for (std::string_view code : kNamedCodes) {
    if (token == code) return std::string(code);
  }
  return std::nullopt;
}

std::span<const std::string_view> named_key_codes() { return kNamedCodes; }

HotkeyCombo parse_hotkey(std::string_view text) {
  text = trim(text);
  HotkeyCombo combo;
  if (text.find('+') == std::string_view::npos) {
    combo.key = parse_key_code(text).value_or("");
    return combo;
  }
  std::size_t start = 0;
  // With "Ctrl+A" (size 6) the tokens start at 0 and 5; the last one sets `start` to 7 and ends
  // the loop. `<=` admits one more, empty token after a trailing "+", which neither lookup knows,
  // so "Ctrl+A+" parses like "Ctrl+A".
  while (start <= text.size()) {
    const std::size_t plus = std::min(text.find('+', start), text.size());
    const std::string_view token = trim(text.substr(start, plus - start));
    if (auto bit = modifier_bit(token)) {
      combo.modifiers |= *bit;
    } else if (auto key = parse_key_code(token)) {
      combo.key = std::move(*key);
    }
    start = plus + 1;
  }
  // "Ctrl+Shift" has collected two bits by now but no key. Clearing them makes an invalid result
  // equal to a default HotkeyCombo.
  if (!combo.is_valid()) combo.modifiers = 0;
  return combo;
}

HotkeyCombo cancel_hotkey_combo(AppState& state) {
  std::string text =
      state.app_config.with([](const AppConfig& config) { return config.cancel_hotkey; });
  if (text.empty()) text = kDefaultCancelHotkey;
  HotkeyCombo combo = parse_hotkey(text);
  // Covers the default text as well as the setting, so the result has a key whichever of them was
  // parsed.
  if (!combo.is_valid()) combo = HotkeyCombo{0, "Escape"};
  return combo;
}

}  // namespace tavrik
