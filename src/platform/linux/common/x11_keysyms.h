#pragma once
// The keys of the platform interfaces as X keysyms: the X11 grabs and XTest use them, and so do
// the desktop portals, which take the same keysym values and names.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/key_injector.h"

namespace tavrik::platform {

// The keysym a W3C KeyboardEvent.code names (letters, digits, F1-F24, the keypad, the named
// keys). The punctuation codes name positions, not symbols: nullopt, like an unknown code.
std::optional<std::uint32_t> keysym_for_code(std::string_view code);

// The keysym of a virtual key the key sequence sends; nullopt when it has none.
std::optional<std::uint32_t> keysym_for_key(VirtualKey key);

}  // namespace tavrik::platform
