/*
 * Maps keys to X keysyms through two independent, stateless lookups, one from a KeyboardEvent.code
 * string and one from a virtual-key number. Both turn runs of letters, digits and function keys
 * into keysyms by offset arithmetic, then look up the rest one by one. A key that neither step
 * covers gives nullopt, so callers must handle that case.
 */
#include "platform/linux/common/x11_keysyms.h"

#include <X11/keysym.h>

#include <array>

namespace tavrik::platform {
namespace {

struct Named {
  std::string_view code;
  std::uint32_t keysym;
};
// The size is spelled out, so it must change with the list: a missing entry would leave an element
// with an empty code and keysym 0, which an empty input would match.
constexpr std::array<Named, 27> kNamedKeys = {{
    {"Backspace", XK_BackSpace},
    {"CapsLock", XK_Caps_Lock},
    {"ContextMenu", XK_Menu},
    {"Enter", XK_Return},
    {"Space", XK_space},
    {"Tab", XK_Tab},
    {"Delete", XK_Delete},
    {"End", XK_End},
    {"Home", XK_Home},
    {"Insert", XK_Insert},
    {"PageDown", XK_Next},
    {"PageUp", XK_Prior},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"ArrowUp", XK_Up},
    {"NumLock", XK_Num_Lock},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadEnter", XK_KP_Enter},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadSubtract", XK_KP_Subtract},
    {"Escape", XK_Escape},
    {"PrintScreen", XK_Print},
    {"ScrollLock", XK_Scroll_Lock},
    {"Pause", XK_Pause},
}};

}  // namespace

std::optional<std::uint32_t> keysym_for_code(std::string_view code) {
  // Reads a suffix of one or two digits after the prefix. The length limit keeps value below 100,
  // and longer suffixes fall through: "NumpadAdd" leaves "Add", fails here and is found in
  // kNamedKeys.
  auto numbered = [&](std::string_view prefix, int first, int last) -> std::optional<int> {
    if (!code.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = code.substr(prefix.size());
    if (rest.empty() || rest.size() > 2) return std::nullopt;
    int value = 0;
    for (char c : rest) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value < first || value > last) return std::nullopt;
    return value;
  };
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    return XK_a + (code[3] - 'A');
  }
  if (auto digit = numbered("Digit", 0, 9)) return XK_0 + *digit;
  if (auto digit = numbered("Numpad", 0, 9)) return XK_KP_0 + *digit;
  // Function keys count from 1, so F5 becomes XK_F1 + 4.
  if (auto f = numbered("F", 1, 24)) return XK_F1 + (*f - 1);
  for (const Named& named : kNamedKeys) {
    if (named.code == code) return named.keysym;
  }
  return std::nullopt;
}

// The ranges are tested as numbers because VirtualKey names only their first members: 0x42 has no
// enumerator but gives XK_a + 1, which is XK_b. Modifiers map to the left-hand key.
std::optional<std::uint32_t> keysym_for_key(VirtualKey key) {
  const auto code = static_cast<unsigned>(key);
  if (code >= 0x30 && code <= 0x39) return XK_0 + (code - 0x30);
  if (code >= 0x41 && code <= 0x5A) return XK_a + (code - 0x41);
  if (code >= 0x70 && code <= 0x7B) return XK_F1 + (code - 0x70);
  switch (key) {
    case VirtualKey::Back:
      return XK_BackSpace;
    case VirtualKey::Tab:
      return XK_Tab;
    case VirtualKey::Return:
      return XK_Return;
    case VirtualKey::Shift:
      return XK_Shift_L;
    case VirtualKey::Control:
      return XK_Control_L;
    case VirtualKey::Menu:
      return XK_Alt_L;
    case VirtualKey::Escape:
      return XK_Escape;
    case VirtualKey::Space:
      return XK_space;
    case VirtualKey::End:
      return XK_End;
    case VirtualKey::Home:
      return XK_Home;
    case VirtualKey::Left:
      return XK_Left;
    case VirtualKey::Up:
      return XK_Up;
    case VirtualKey::Right:
      return XK_Right;
    case VirtualKey::Down:
      return XK_Down;
    case VirtualKey::Delete:
      return XK_Delete;
    case VirtualKey::LeftWin:
      return XK_Super_L;
    default:
      return std::nullopt;
  }
}

}  // namespace tavrik::platform
