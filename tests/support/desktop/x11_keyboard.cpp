/*
 * Types and probes keys over its own X connection: chord() sends fake key events,
 * grabbed_elsewhere() tries a grab and watches for its refusal, and keys_down() decodes the
 * server's key map. These methods use the display unchecked, so connected() must be true first.
 */
#include "support/desktop/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <iterator>

namespace tavrik::testing {

namespace {

// An Xlib error handler gets no pointer of the caller's, so the outcome travels through this
// variable.
bool refused = false;

int note_refusal(Display*, XErrorEvent* event) {
  if (event->error_code == BadAccess) refused = true;
  return 0;
}

}  // namespace

X11Keyboard::X11Keyboard() : display_(XOpenDisplay(nullptr)) {}

X11Keyboard::~X11Keyboard() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

void X11Keyboard::chord(std::initializer_list<KeySym> keys) {
  for (KeySym key : keys) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
  }
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, CurrentTime);
  }
  XSync(display_, False);
}

bool X11Keyboard::grabbed_elsewhere(KeySym key, unsigned int modifiers) {
  const KeyCode code = XKeysymToKeycode(display_, key);
  const Window root = DefaultRootWindow(display_);
  // Errors of earlier requests are delivered here, before the flag is cleared, so they cannot pass
  // for a refusal of this grab.
  XSync(display_, False);
  refused = false;
  XErrorHandler previous = XSetErrorHandler(&note_refusal);
  XGrabKey(display_, code, modifiers, root, False, GrabModeAsync, GrabModeAsync);
  // Errors arrive asynchronously; this round trip brings the refusal in before the flag is read.
  XSync(display_, False);
  const bool held = refused;
  if (!held) XUngrabKey(display_, code, modifiers, root);
  XSync(display_, False);
  XSetErrorHandler(previous);
  return held;
}

std::vector<std::string> X11Keyboard::keys_down() {
  char keys[32] = {};
  XQueryKeymap(display_, keys);
  std::vector<std::string> names;
  for (int code = 0; code < 256; ++code) {
    // Each byte covers eight keycodes, lowest bit first: keycode 37 is bit 5 of byte 4.
    if ((keys[code / 8] & (1 << (code % 8))) == 0) continue;
    const char* name = XKeysymToString(XkbKeycodeToKeysym(display_, code, 0, 0));
    names.emplace_back(name ? name : std::to_string(code));
  }
  return names;
}

}  // namespace tavrik::testing
