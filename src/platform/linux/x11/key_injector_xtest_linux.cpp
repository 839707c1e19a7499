/*
 * Feeds a list of key presses and releases to the X server through XTest, on GDK's own display
 * connection. An injector exists only once create() has found an X11 display and the extension;
 * send_inputs() then works through the list in order, stops at the first input it cannot hand
 * over, and calls done before it returns.
 */
#include "platform/linux/x11/key_injector_xtest_linux.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "base/main_thread.h"
#include "base/result.h"
#include "platform/linux/common/x11_keysyms.h"

namespace tavrik::platform {
Result<std::unique_ptr<XTestKeyInjector>, std::string> XTestKeyInjector::create() {
  verify_on_main_thread();
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    return std::unexpected(std::string("synthetic keys need an X11 display"));
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(GDK_DISPLAY_XDISPLAY(display), &event_base, &error_base, &major,
                           &minor)) {
    return std::unexpected(std::string("the X server has no XTest extension"));
  }
  return std::unique_ptr<XTestKeyInjector>(new XTestKeyInjector(display));
}

void XTestKeyInjector::send_inputs(std::vector<KeyInput> inputs, InputsSent done) {
  verify_on_main_thread();
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  std::size_t sent = 0;
  gdk_x11_display_error_trap_push(display_);
  for (const KeyInput& input : inputs) {
    const auto keysym = keysym_for_key(input.key);
    const KeyCode keycode = keysym ? XKeysymToKeycode(x, *keysym) : 0;
    // The count thus covers an unbroken run from the start: if the third of five inputs has no
    // keycode, done gets 2.
    if (keycode == 0) break;
    if (!XTestFakeKeyEvent(x, keycode, input.release ? False : True, CurrentTime)) break;
    ++sent;
  }
  // Pushes out the buffered requests and waits for the server to process them before done runs.
  XSync(x, False);
  // An error here cannot be tied to one input; the count of what was handed over stands.
  gdk_x11_display_error_trap_pop_ignored(display_);
  done(sent);
}

}  // namespace tavrik::platform
