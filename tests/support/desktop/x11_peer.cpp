#include "support/desktop/x11_peer.h"

#include <glib-unix.h>

namespace tavrik::testing {

X11Peer::X11Peer() : display_(XOpenDisplay(nullptr)) {
  if (!display_) return;
  source_ = g_unix_fd_add(
      ConnectionNumber(display_), G_IO_IN,
      [](int, GIOCondition, gpointer self) -> gboolean {
        static_cast<X11Peer*>(self)->drain();
        return G_SOURCE_CONTINUE;
      },
      this);
}

X11Peer::~X11Peer() {
  if (source_ != 0) g_source_remove(source_);
  if (display_) XCloseDisplay(display_);
}

void X11Peer::drain() {
  if (!display_) return;
  // XPending also reads what the socket holds, so the fd source does not fire again for it.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    handle(event);
  }
}

}  // namespace tavrik::testing
