#pragma once
// An X11 system tray (the XEmbed tray protocol's manager side) on the test session's display: it
// owns the _NET_SYSTEM_TRAY_S<n> selection, announces itself, and records the dock requests icons
// send. It does not embed them.
#include <vector>

#include "support/desktop/x11_peer.h"

namespace tavrik::testing {

class SystemTrayManager : public X11Peer {
 public:
  // Takes the selection of the default screen at once.
  SystemTrayManager();
  ~SystemTrayManager() override;

  bool owns_selection() const { return owns_selection_; }
  // The icon windows that asked to be docked, in order.
  const std::vector<Window>& dock_requests() const { return dock_requests_; }

 private:
  void handle(const XEvent& event) override;

  Window manager_ = 0;
  Atom opcode_ = 0;
  bool owns_selection_ = false;
  std::vector<Window> dock_requests_;
};

}  // namespace tavrik::testing
