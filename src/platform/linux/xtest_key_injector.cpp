/*
 * Turns virtual key codes into X keysyms, then into the keycodes of the current keyboard mapping,
 * and sends them as fake key events through XTest. create() checks for an X11 display and the
 * extension before it builds an injector, and send_inputs() returns how many inputs it handed over
 * before the first one that failed.
 */
#include "platform/linux/xtest_key_injector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace tavrik::platform {
namespace {

KeySym keysym_for(VirtualKey key) {
  const auto code = static_cast<unsigned>(key);
  if (code >= 0x30 && code <= 0x39) return XK_0 + (code - 0x30);
  // Letters map to the lower-case keysyms: 0x43 is 2 past 0x41 and gives XK_c. Only a key is
  // chosen here, so a capital needs Shift sent as an input of its own.
  if (code >= 0x41 && code <= 0x5A) return XK_a + (code - 0x41);
  if (code >= 0x70 && code <= 0x7B) return XK_F1 + (code - 0x70);
  switch (key) {
    case VirtualKey::Back:
      return XK_BackSpace;
    case VirtualKey::Tab:
      return XK_Tab;
    case VirtualKey::Return:
      return XK_Return;
    case VirtualKey::Shift:
      return XK_Shift_L;
    case VirtualKey::Control:
      return XK_Control_L;
    case VirtualKey::Menu:
      return XK_Alt_L;
    case VirtualKey::Escape:
      return XK_Escape;
    case VirtualKey::Space:
      return XK_space;
    case VirtualKey::End:
      return XK_End;
    case VirtualKey::Home:
      return XK_Home;
    case VirtualKey::Left:
      return XK_Left;
    case VirtualKey::Up:
      return XK_Up;
    case VirtualKey::Right:
      return XK_Right;
    case VirtualKey::Down:
      return XK_Down;
    case VirtualKey::Delete:
      return XK_Delete;
    case VirtualKey::LeftWin:
      return XK_Super_L;
    default:
      // NoSymbol becomes keycode 0 in send_inputs(), which ends the batch there.
      return NoSymbol;
  }
}

}  // namespace

std::expected<std::unique_ptr<XTestKeyInjector>, std::string> XTestKeyInjector::create() {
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

std::size_t XTestKeyInjector::send_inputs(std::span<const KeyInput> inputs) {
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  std::size_t sent = 0;
  gdk_x11_display_error_trap_push(display_);
  for (const KeyInput& input : inputs) {
    const KeySym keysym = keysym_for(input.key);
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(x, keysym);
    // Keycode 0 also means that the current mapping has no key for the keysym. Later inputs are
    // dropped, not tried, so the returned count tells the caller exactly where sending stopped.
    if (keycode == 0) break;
    if (!XTestFakeKeyEvent(x, keycode, input.release ? False : True, CurrentTime)) break;
    ++sent;
  }
  // XTest requests are buffered; this sends them and waits until the server has processed them.
  XSync(x, False);
  // An error here cannot be tied to one input; the count of what was handed over stands.
  gdk_x11_display_error_trap_pop_ignored(display_);
  return sent;
}

}  // namespace tavrik::platform
