#pragma once
// Key presses that enter the compositor as if typed on a keyboard (KWin's fake-input protocol),
// so they take the same path as a user's: global shortcuts first, then the focused window.
#include <memory>
#include <string>

#include "base/result.h"
#include "realdesktop/key_codes.h"

namespace tavrik::realdesktop {

class FakeKeyboard {
 public:
  // Connects to $WAYLAND_DISPLAY.
  static Result<std::unique_ptr<FakeKeyboard>, std::string> connect();
  ~FakeKeyboard();
  FakeKeyboard(const FakeKeyboard&) = delete;
  FakeKeyboard& operator=(const FakeKeyboard&) = delete;

  // A press and its release; the compositor has read both when this returns.
  Result<void, std::string> tap(unsigned key);
  Result<void, std::string> press(unsigned key);
  Result<void, std::string> release(unsigned key);

  struct Impl;  // the connection, also seen by its listener

 private:
  explicit FakeKeyboard(std::unique_ptr<Impl> impl);
  Result<void, std::string> send(unsigned key, bool pressed);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrik::realdesktop
