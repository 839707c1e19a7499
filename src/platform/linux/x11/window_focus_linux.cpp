/*
 * Keeps a GTK window from being given the keyboard focus: hints are set on the window at once, and
 * its X protocol list is trimmed when it is realized.
 */
#include "platform/linux/x11/window_focus_linux.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <vector>

namespace tavrik::platform {
namespace {

void drop_take_focus(GtkWidget* widget, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const Window xid = GDK_WINDOW_XID(window);
  const Atom take_focus =
      gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(window), "WM_TAKE_FOCUS");
  Atom* offered = nullptr;
  int count = 0;
  if (!XGetWMProtocols(display, xid, &offered, &count)) return;
  std::vector<Atom> kept;
  for (int i = 0; i < count; ++i) {
    if (offered[i] != take_focus) kept.push_back(offered[i]);
  }
  XFree(offered);
  // The call replaces the whole property, so the other protocols have to be written back with it.
  XSetWMProtocols(display, xid, kept.data(), static_cast<int>(kept.size()));
}

}  // namespace

void refuse_keyboard_focus(GtkWindow* window) {
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  // The X window and its protocol list exist only once GTK's own realize handler has run.
  g_signal_connect_after(window, "realize", G_CALLBACK(drop_take_focus), nullptr);
}

}  // namespace tavrik::platform
