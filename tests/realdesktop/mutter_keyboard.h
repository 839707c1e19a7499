#pragma once
// Key presses that enter GNOME as if typed on a keyboard: a session of mutter's own remote desktop
// interface (org.gnome.Mutter.RemoteDesktop, the one GNOME's remote desktop server uses), whose
// virtual keyboard takes the same path as a user's: the shell's and the portal's shortcuts first,
// then the focused window. It needs no screen cast.
#include <memory>
#include <string>

#include "base/result.h"
#include "realdesktop/key_codes.h"

namespace tavrik::realdesktop {

class MutterKeyboard {
 public:
  // A remote desktop session of its own on the session bus, started.
  static Result<std::unique_ptr<MutterKeyboard>, std::string> connect();
  ~MutterKeyboard();
  MutterKeyboard(const MutterKeyboard&) = delete;
  MutterKeyboard& operator=(const MutterKeyboard&) = delete;

  // A press and its release, each sent once mutter took the one before.
  Result<void, std::string> tap(unsigned key);
  Result<void, std::string> press(unsigned key);
  Result<void, std::string> release(unsigned key);

  struct Impl;

 private:
  explicit MutterKeyboard(std::unique_ptr<Impl> impl);
  Result<void, std::string> send(unsigned key, bool pressed);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrik::realdesktop
