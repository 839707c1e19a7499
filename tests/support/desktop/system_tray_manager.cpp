/*
 * Plays the tray side on the default screen. The constructor creates a window that it never maps,
 * makes it the owner of the screen's tray selection and announces that to the clients listening on
 * the root window. Later events are drained by the base class into handle(), which keeps the dock
 * requests. Without a display the constructor returns at once and the members keep their zero
 * values.
 */
#include "support/desktop/system_tray_manager.h"

#include <string>

namespace tavrik::testing {

namespace {
constexpr long kRequestDock = 0;
}  // namespace

SystemTrayManager::SystemTrayManager() {
  if (!connected()) return;
  Display* x = display();
  const int screen = DefaultScreen(x);
  const Window root = RootWindow(x, screen);
  const Atom selection =
      XInternAtom(x, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  opcode_ = XInternAtom(x, "_NET_SYSTEM_TRAY_OPCODE", False);
  manager_ = XCreateSimpleWindow(x, root, -1, -1, 1, 1, 0, 0, 0);
  XSetSelectionOwner(x, selection, manager_, CurrentTime);
  // Asked back from the server, since XSetSelectionOwner does not itself say whether it succeeded.
  owns_selection_ = XGetSelectionOwner(x, selection) == manager_;

  // Tells the icons already waiting that a tray is there.
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = XInternAtom(x, "MANAGER", False);
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(manager_);
  XSendEvent(x, root, False, StructureNotifyMask, &announce);
  XFlush(x);
}

SystemTrayManager::~SystemTrayManager() {
  // This runs before the base destructor closes the connection, so display() still works here.
  if (connected() && manager_ != 0) XDestroyWindow(display(), manager_);
}

void SystemTrayManager::handle(const XEvent& event) {
  if (event.type == ClientMessage && event.xclient.message_type == opcode_ &&
      event.xclient.data.l[1] == kRequestDock) {
    dock_requests_.push_back(static_cast<Window>(event.xclient.data.l[2]));
  }
}

}  // namespace tavrik::testing
