#pragma once
// A test's own connection to an X server, closed with its owner.
#include <X11/Xlib.h>

#include <memory>

namespace tavrik::testing {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

}  // namespace tavrik::testing
