#include "platform/linux/x11/global_shortcuts_x11_linux.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/ignore.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "platform/linux/common/x11_keysyms.h"

namespace tavrik::platform {
namespace {

// X keycodes are evdev codes + 8 on every current X server (evdev and libinput drivers, Xvfb,
// Xwayland). Punctuation codes name physical positions whose symbols differ between layouts, so
// they are grabbed by position; every other key by the symbol it produces, as the labels on the
// user's keyboard say.
constexpr unsigned kEvdevOffset = 8;

struct Physical {
  std::string_view code;
  unsigned evdev;
};
constexpr std::array<Physical, 12> kPhysicalKeys = {{
    {"Minus", 12},
    {"Equal", 13},
    {"BracketLeft", 26},
    {"BracketRight", 27},
    {"Semicolon", 39},
    {"Quote", 40},
    {"Backquote", 41},
    {"Backslash", 43},
    {"Comma", 51},
    {"Period", 52},
    {"Slash", 53},
    {"IntlBackslash", 86},
}};

unsigned keycode_for(Display* display, std::string_view code) {
  for (const Physical& physical : kPhysicalKeys) {
    if (physical.code == code) return physical.evdev + kEvdevOffset;
  }
  if (auto keysym = keysym_for_code(code)) return XKeysymToKeycode(display, *keysym);
  return 0;
}

unsigned modifier_mask(std::uint8_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kModAlt) mask |= Mod1Mask;
  if (modifiers & kModControl) mask |= ControlMask;
  if (modifiers & kModShift) mask |= ShiftMask;
  if (modifiers & kModSuper) mask |= Mod4Mask;
  return mask;
}

// The modifier bit that Num Lock sets on this server (usually Mod2).
unsigned num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  if (map) {
    for (int modifier = 0; modifier < 8 && num_lock != 0; ++modifier) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) mask = 1u << modifier;
      }
    }
    XFreeModifiermap(map);
  }
  return mask ? mask : Mod2Mask;
}

constexpr unsigned kRelevantMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

}  // namespace

Result<std::unique_ptr<X11GlobalShortcuts>, std::string> X11GlobalShortcuts::create() {
  verify_on_main_thread();
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    return std::unexpected(std::string("global shortcuts need an X11 display"));
  }
  return std::unique_ptr<X11GlobalShortcuts>(new X11GlobalShortcuts(display));
}

X11GlobalShortcuts::X11GlobalShortcuts(GdkDisplay* display)
    : display_(display), root_(gdk_x11_get_default_root_xwindow()) {
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  // A held key then repeats as presses without releases in between, which is what tells a
  // repeat from a new press.
  XkbSetDetectableAutoRepeat(x, True, nullptr);
  const unsigned num_lock = num_lock_mask(x);
  lock_masks_[0] = 0;
  lock_masks_[1] = LockMask;
  lock_masks_[2] = num_lock;
  lock_masks_[3] = LockMask | num_lock;
  gdk_window_add_filter(nullptr, &X11GlobalShortcuts::filter, this);
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  gdk_window_remove_filter(nullptr, &X11GlobalShortcuts::filter, this);
  ignore_failure(unregister_all(), "the display connection drops what is left when it closes");
}

int X11GlobalShortcuts::grab(unsigned keycode, unsigned mask, bool ungrab) {
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  // Another client holding the key answers BadAccess, asynchronously: sync inside the trap.
  gdk_x11_display_error_trap_push(display_);
  for (unsigned lock : lock_masks_) {
    if (ungrab) {
      XUngrabKey(x, static_cast<int>(keycode), mask | lock, root_);
    } else {
      XGrabKey(x, static_cast<int>(keycode), mask | lock, root_, False, GrabModeAsync,
               GrabModeAsync);
    }
  }
  XSync(x, False);
  return gdk_x11_display_error_trap_pop(display_);
}

Result<Registration, std::string> X11GlobalShortcuts::register_shortcut(const Shortcut& shortcut,
                                                                        ShortcutHandler handler,
                                                                        ShortcutGroup) {
  verify_on_main_thread();
  if (std::ranges::any_of(grabs_, [&](const Grab& g) { return g.shortcut == shortcut; })) {
    return std::unexpected("HotKey already registered: " + shortcut.code);
  }
  const unsigned keycode = keycode_for(GDK_DISPLAY_XDISPLAY(display_), shortcut.code);
  if (keycode == 0) return std::unexpected("no key for " + shortcut.code + " on this keyboard");
  const unsigned mask = modifier_mask(shortcut.modifiers);
  // Two codes on one key would share one X grab, and removing either would remove both.
  if (std::ranges::any_of(grabs_,
                          [&](const Grab& g) { return g.keycode == keycode && g.mask == mask; })) {
    return std::unexpected("HotKey already registered on the same key: " + shortcut.code);
  }
  if (const int error = grab(keycode, mask, false); error != 0) {
    grab(keycode, mask, true);  // drops only the variants we did get
    if (error == BadAccess) {
      return std::unexpected("the key combination is already grabbed by another program");
    }
    return std::unexpected("X11 refused the key grab (error " + std::to_string(error) + ")");
  }
  grabs_.push_back({shortcut, std::move(handler), keycode, mask});
  return Registration::Bound;
}

Result<void, std::string> X11GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  verify_on_main_thread();
  auto it = std::ranges::find_if(grabs_, [&](const Grab& g) { return g.shortcut == shortcut; });
  if (it == grabs_.end()) return std::unexpected("HotKey not registered: " + shortcut.code);
  const unsigned keycode = it->keycode;
  const unsigned mask = it->mask;
  grabs_.erase(it);
  if (const int error = grab(keycode, mask, true); error != 0) {
    return std::unexpected("X11 refused to release the key grab (error " + std::to_string(error) +
                           ")");
  }
  return {};
}

Result<void, std::string> X11GlobalShortcuts::unregister_all() {
  verify_on_main_thread();
  std::vector<Grab> grabs = std::move(grabs_);
  grabs_.clear();
  int first_error = 0;
  for (const Grab& g : grabs) {
    const int error = grab(g.keycode, g.mask, true);
    if (first_error == 0) first_error = error;
  }
  if (first_error != 0) {
    return std::unexpected("X11 refused to release a key grab (error " +
                           std::to_string(first_error) + ")");
  }
  return {};
}

GdkFilterReturn X11GlobalShortcuts::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  auto* shortcuts = static_cast<X11GlobalShortcuts*>(self);
  if (event->xkey.window != shortcuts->root_) return GDK_FILTER_CONTINUE;
  return shortcuts->on_key_event(event->type == KeyPress, event->xkey.keycode, event->xkey.state);
}

GdkFilterReturn X11GlobalShortcuts::on_key_event(bool press, unsigned keycode, unsigned state) {
  auto it = std::ranges::find_if(grabs_, [&](const Grab& g) {
    if (g.keycode != keycode) return false;
    // A release belongs to the grab that saw the press, whatever modifiers were let go first.
    return press ? g.mask == (state & kRelevantMask) : g.down;
  });
  if (it == grabs_.end()) return GDK_FILTER_CONTINUE;
  it->down = press;
  // The handler may register or unregister shortcuts, which moves the vector.
  const Shortcut shortcut = it->shortcut;
  const ShortcutHandler handler = it->handler;
  handler(shortcut, press ? ShortcutState::Pressed : ShortcutState::Released);
  return GDK_FILTER_REMOVE;
}

}  // namespace tavrik::platform
