#pragma once
// A window that must never take the keyboard focus (the overlay: a synthetic paste must land in
// the user's window below it).
#include <gtk/gtk.h>

namespace tavrik::platform {

// Main thread, before the window is realized. Besides GTK's "accept no focus" (WM_HINTS input
// false), an X11 window leaves WM_TAKE_FOCUS out of its WM_PROTOCOLS, which together declare the
// "no input" model: with WM_TAKE_FOCUS still offered, a window manager may hand such a window the
// focus and let it decline, and sway (through XWayland) gives it the keyboard outright.
void refuse_keyboard_focus(GtkWindow* window);

}  // namespace tavrik::platform
