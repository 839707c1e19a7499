#pragma once
// A Wayland session for the real binary: a headless weston gives WAYLAND_DISPLAY (the X server of
// the test session stands in for XWayland), and tests/tools/stand_in_portal answers the desktop
// portal's calls on the session bus and replays the keys it is sent on the X server. Both are
// stopped when the object goes.
#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "support/desktop/bus_calls.h"

namespace tavrik::testing {

struct PortalKey {
  std::int32_t keysym;
  bool pressed;
  bool operator==(const PortalKey&) const = default;
};

inline void PrintTo(const PortalKey& key, std::ostream* out) {
  *out << "0x" << std::hex << key.keysym << std::dec << (key.pressed ? " down" : " up");
}

class StandInDesktop {
 public:
  // `portal_args`: the stand-in's options; `with_portal` false runs the compositor alone.
  explicit StandInDesktop(std::vector<std::string> portal_args, bool with_portal = true);
  ~StandInDesktop();
  StandInDesktop(const StandInDesktop&) = delete;
  StandInDesktop& operator=(const StandInDesktop&) = delete;

  // Empty once everything runs; else what went wrong.
  const std::string& error() const { return error_; }
  // What the application needs in its environment to find the session.
  std::vector<std::pair<std::string, std::string>> env() const;

  // The desktop delivers a press (or release) of the shortcut bound to `trigger`; false when no
  // session holds it.
  bool activate(const std::string& trigger, bool pressed);
  // A press and its release.
  bool tap(const std::string& trigger);
  // The triggers bound in open sessions, oldest first.
  std::vector<std::string> bound();
  // Every key the application sent, in the order the desktop served them.
  std::vector<PortalKey> keys();
  // The desktop fails the next such key event; false when the stand-in could not be told.
  bool refuse_key(PortalKey key);
  // How often the desktop asked the user for the keyboard.
  std::uint32_t dialogs();
  // How many shortcut confirmation dialogs the desktop showed.
  std::uint32_t shortcut_dialogs();
  // The user answers the dialogs open now (with --ask); answers how many there were.
  std::uint32_t answer_shortcut_dialogs(bool yes);
  // The shortcuts the open confirmation dialogs ask for, oldest first (with --ask).
  std::vector<std::string> open_shortcut_dialogs();
  // The user answers the keyboard permission's dialogs open now (with --ask-keyboard); answers
  // how many there were.
  std::uint32_t answer_keyboard_dialogs(bool yes);
  // The desktop's stored shortcut groups with their keys ("" for a shortcut without one).
  std::map<std::string, std::vector<std::string>> groups();
  // How often KDE 6.3 opened its shortcut settings window.
  std::uint32_t settings_windows();
  // Binds the application asked of a session that had bound already (GNOME ignores them).
  std::uint32_t repeat_binds();
  // The global-shortcut sessions open now.
  std::uint32_t shortcut_sessions();
  // The application ids connections registered, in order.
  std::vector<std::string> app_ids();

 private:
  Result<Variant, std::string> control(const char* method, GVariant* parameters);
  std::uint32_t count(const char* method, GVariant* parameters);
  std::vector<std::string> strings(const char* method);

  std::string socket_;
  GSubprocess* compositor_ = nullptr;
  GSubprocess* portal_ = nullptr;
  Connection bus_;
  std::string error_;
};

}  // namespace tavrik::testing
