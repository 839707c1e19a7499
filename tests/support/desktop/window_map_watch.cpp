/*
 * Listens for map and unmap events on the root window and turns each one into a title, which the
 * saw_ methods look up later. The base class drains the events into handle(), so a title is the
 * one the window has when its event is handled, not when it was sent.
 */
#include "support/desktop/window_map_watch.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace tavrik::testing {

// The handler is set for the whole process. Without it, Xlib's default handler would end the
// process when a title is asked of a window that is already gone.
WindowMapWatch::WindowMapWatch()
    : previous_handler_(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {
  if (!connected()) return;
  XSelectInput(display(), DefaultRootWindow(display()), SubstructureNotifyMask);
  XFlush(display());
}

WindowMapWatch::~WindowMapWatch() { XSetErrorHandler(previous_handler_); }

bool WindowMapWatch::saw_mapped(const std::string& title) const {
  return std::find(titles_.begin(), titles_.end(), title) != titles_.end();
}

bool WindowMapWatch::saw_unmapped(const std::string& title) const {
  return std::find(unmapped_titles_.begin(), unmapped_titles_.end(), title) !=
         unmapped_titles_.end();
}

void WindowMapWatch::handle(const XEvent& event) {
  if (event.type == MapNotify) titles_.push_back(title_of(event.xmap.window));
  if (event.type == UnmapNotify) unmapped_titles_.push_back(title_of(event.xunmap.window));
}

std::string WindowMapWatch::title_of(Window window) {
  Display* x = display();
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length counts 32-bit units, so at most 4096 bytes are read. A property of another type
  // yields no items, which leaves the title empty and leads to WM_NAME.
  if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(x, "UTF8_STRING", False), &type, &format, &count, &rest,
                         &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(x, window, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

}  // namespace tavrik::testing
