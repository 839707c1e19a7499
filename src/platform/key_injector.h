#pragma once
// Synthetic key presses delivered to whatever window has the keyboard focus.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tavrik::platform {

// Keys by their Windows virtual-key number (the letters and digits are their ASCII codes); a
// backend maps them to its own key codes.
enum class VirtualKey : std::uint16_t {
  Back = 0x08,
  Tab = 0x09,
  Return = 0x0D,
  Shift = 0x10,
  Control = 0x11,
  Menu = 0x12,  // Alt
  Escape = 0x1B,
  Space = 0x20,
  End = 0x23,
  Home = 0x24,
  Left = 0x25,
  Up = 0x26,
  Right = 0x27,
  Down = 0x28,
  Delete = 0x2E,
  Digit0 = 0x30,  // up to 0x39
  A = 0x41,       // up to 0x5A
  LeftWin = 0x5B,
  F1 = 0x70,  // up to F12 = 0x7B
};

struct KeyInput {
  VirtualKey key;
  bool release = false;
  bool operator==(const KeyInput&) const = default;
};

// How many inputs of a batch the desktop accepted.
using InputsSent = std::function<void(std::size_t accepted)>;

class KeyInjector {
 public:
  virtual ~KeyInjector() = default;

  // Main thread only. Sends the inputs in order, each only once the desktop has taken the one
  // before (a desktop may serve calls sent together in any order), and stops at the first one
  // refused. `done` runs once on the main thread, possibly before send_inputs returns.
  virtual void send_inputs(std::vector<KeyInput> inputs, InputsSent done) = 0;
};

// The injector of a desktop without synthetic input: every input is refused.
std::unique_ptr<KeyInjector> unavailable_key_injector();

}  // namespace tavrik::platform
