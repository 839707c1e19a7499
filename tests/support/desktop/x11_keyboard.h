#pragma once
// The user's keyboard on the test session's X server: key presses through XTest, which reach the
// focused window or a global grab exactly as typed keys do, and a probe of the grabs other
// clients hold.
#include <X11/Xlib.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tavrik::testing {

class X11Keyboard {
 public:
  X11Keyboard();
  ~X11Keyboard();
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  bool connected() const { return display_ != nullptr; }

  // Presses the keys in order and releases them in reverse order, as fingers do for a
  // combination; returns once the server has processed them.
  void chord(std::initializer_list<KeySym> keys);

  // Whether another client holds the key with exactly these modifiers (ControlMask, Mod1Mask, …)
  // as a global shortcut: our own grab of it is refused.
  bool grabbed_elsewhere(KeySym key, unsigned int modifiers);

  // The keys the server holds down, by name: a key left down reaches the next test's presses
  // with it (a Control held down turns its F9 into Control+F9).
  std::vector<std::string> keys_down();

 private:
  Display* display_ = nullptr;
};

}  // namespace tavrik::testing
