#pragma once
// A connection of its own to the test session's X server whose events are handled from the
// default main context: reading the connection wakes iterate_until, and drain() handles what
// Xlib has already queued. Base of the X11 peers a test plays (a system tray, a window watch).
#include <X11/Xlib.h>
#include <glib.h>

namespace tavrik::testing {

class X11Peer {
 public:
  X11Peer();
  virtual ~X11Peer();
  X11Peer(const X11Peer&) = delete;
  X11Peer& operator=(const X11Peer&) = delete;

  bool connected() const { return display_ != nullptr; }
  // Handles every event received so far; call it in iterate_until's condition.
  void drain();

 protected:
  virtual void handle(const XEvent& event) = 0;
  Display* display() const { return display_; }

 private:
  Display* display_ = nullptr;
  guint source_ = 0;
};

}  // namespace tavrik::testing
