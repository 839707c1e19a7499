#pragma once
// System-wide keyboard shortcuts: a set of modifiers plus one physical key, each with a handler.
// On X11 the Linux implementation grabs keys on the root window, in a Wayland session it asks the
// desktop portal; tests use a double.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace tavrik::platform {

// Bits of Shortcut::modifiers.
inline constexpr std::uint8_t kModAlt = 1;
inline constexpr std::uint8_t kModControl = 2;
inline constexpr std::uint8_t kModShift = 4;
inline constexpr std::uint8_t kModSuper = 8;  // the Windows key

struct Shortcut {
  std::uint8_t modifiers = 0;
  std::string code;  // W3C KeyboardEvent.code, e.g. "KeyA", "Digit7", "F9", "Escape"
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

// On a desktop that gives applications no global shortcut, the user binds a key to a command in
// the desktop's own settings instead; the command hands the press to the running application.
struct CommandBinding {
  std::string desktop;  // "gnome", "sway", "hyprland", or "" for another desktop
  std::string command;  // what the key must run to toggle a recording, ready to paste
  bool operator==(const CommandBinding&) const = default;
};

// Runs on the main thread. Held keys repeat: a handler may see several presses before the release.
using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

// Called on the main thread when the desktop takes back a shortcut that register_shortcut had
// accepted: a desktop that asks the user first answers after the registration has returned. The
// shortcut is no longer registered; `reason` names the cause.
using ShortcutLost = std::function<void(const Shortcut&, const std::string& reason)>;
// Called on the main thread once the desktop has bound a shortcut whose registration was
// answered Registration::Pending.
using ShortcutBound = std::function<void(const Shortcut&)>;

// The application's two shortcut groups. A desktop that keeps one set of shortcuts per group and
// replaces the set whole at each change keeps them apart, so that adding or dropping the cancel
// hotkey never touches the toggle hotkey.
enum class ShortcutGroup { Toggle, Cancel };

// What a successful registration means: the shortcut works now, or once the desktop has bound it
// (on_shortcut_bound), unless it refuses (on_shortcut_lost).
enum class Registration { Bound, Pending };

// Main thread only: registration and delivery share the display connection of the GUI toolkit.
// The shortcut is identified by its two values; a handler may register or unregister shortcuts.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // Fails when the shortcut is already registered by us, when another program holds it, or when
  // the key cannot be produced by the current keyboard.
  virtual Result<Registration, std::string> register_shortcut(const Shortcut& shortcut,
                                                              ShortcutHandler handler,
                                                              ShortcutGroup group) = 0;
  // Fails when the shortcut is not registered.
  virtual Result<void, std::string> unregister_shortcut(const Shortcut& shortcut) = 0;
  // Removes every shortcut of the application.
  virtual Result<void, std::string> unregister_all() = 0;
  // Where later refusals go. Desktops that answer every registration at once never call it.
  virtual void on_shortcut_lost([[maybe_unused]] ShortcutLost lost) {}
  // How the user binds the toggle instead, on a desktop that gives applications no global
  // shortcut; nullopt where registrations go to the desktop.
  virtual std::optional<CommandBinding> command_binding() const { return std::nullopt; }
  // Where later bindings go. Desktops that answer every registration at once never call it.
  virtual void on_shortcut_bound(ShortcutBound bound) { (void)bound; }
  // For a shortcut registered later only for short whiles (the cancel hotkey, during a
  // recording): a desktop that asks the user before it binds a shortcut asks now, once the
  // registrations it was asked so far are answered, and keeps nothing bound afterwards;
  // registrations made meanwhile wait for the answer (asked first, the toggle hotkey works only
  // once every question is answered). Such a desktop keeps the answer, so the later
  // registrations need no dialog; one the user refused here then fails at once instead of asking
  // again. Desktops that never ask do nothing.
  virtual void ask_ahead([[maybe_unused]] const Shortcut& shortcut,
                         [[maybe_unused]] ShortcutGroup group) {}
};

// The shortcuts of a desktop that offers none: every registration fails with `reason`.
std::unique_ptr<GlobalShortcuts> unavailable_global_shortcuts(
    std::string reason, std::optional<CommandBinding> binding = std::nullopt);

}  // namespace tavrik::platform
