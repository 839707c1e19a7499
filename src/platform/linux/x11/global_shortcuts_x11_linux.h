#pragma once
// Global shortcuts on X11: passive key grabs on the root window through GDK's own display
// connection, with a GDK event filter that turns the grabbed key events into handler calls.
#include <gdk/gdk.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/global_shortcuts.h"

namespace tavrik::platform {

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  // Main thread, after gtk_init. Fails when the default display is not an X11 display.
  static Result<std::unique_ptr<X11GlobalShortcuts>, std::string> create();
  // Main thread; releases every grab.
  ~X11GlobalShortcuts() override;
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  Result<Registration, std::string> register_shortcut(const Shortcut& shortcut,
                                                      ShortcutHandler handler,
                                                      ShortcutGroup group) override;
  Result<void, std::string> unregister_shortcut(const Shortcut& shortcut) override;
  Result<void, std::string> unregister_all() override;

 private:
  struct Grab {
    Shortcut shortcut;
    ShortcutHandler handler;
    unsigned keycode;
    unsigned mask;
    bool down = false;
  };

  explicit X11GlobalShortcuts(GdkDisplay* display);
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  GdkFilterReturn on_key_event(bool press, unsigned keycode, unsigned state);
  // The four lock-key variants of one grab; answers the X error code of the grab (0 when none).
  int grab(unsigned keycode, unsigned mask, bool ungrab);

  GdkDisplay* display_;
  unsigned long root_;
  unsigned lock_masks_[4];
  std::vector<Grab> grabs_;
};

}  // namespace tavrik::platform
