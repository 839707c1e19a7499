#pragma once
// Our own connection to the Wayland compositor, beside GTK's (GTK runs on X11 through XWayland
// and never sees it): the virtual keyboard and the clipboard's data control speak on it. Opened at
// start-up, when the compositor's globals are listed once; from then on what the compositor sends
// is read and dispatched on the main loop as it comes, and nothing waits for it.
#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace tavrik::platform {

class WaylandConnection {
 public:
  // Main thread, at start-up. Connects to the compositor of WAYLAND_DISPLAY and lists its globals,
  // waiting at most a second for them; binds its first seat.
  static Result<std::unique_ptr<WaylandConnection>, std::string> open();
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const;
  // The compositor's first seat; null when it offers none.
  wl_seat* seat() const;
  // Binds the compositor's global of this interface at `version` (or the compositor's own, when
  // lower); null when it offers none. The proxy is the caller's to destroy, before this object.
  void* bind(const wl_interface& interface, std::uint32_t version);

  // Start-up only: waits until the compositor has answered every request sent so far, at most a
  // second, and fails with the compositor's reason when it ended the connection.
  Result<void, std::string> await_answers();
  // Main thread. From now on, what the compositor sends is dispatched on the main loop.
  void watch();
  // Hands the queued requests to the compositor without waiting: what a full socket holds back
  // goes out later from the main loop.
  void flush();
  // The compositor ended the connection (logged once): requests go nowhere.
  bool lost();

  struct Impl;

 private:
  explicit WaylandConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrik::platform
