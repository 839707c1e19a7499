#pragma once
// Answers the desktop's dialogs as a user would, through the accessibility bus (AT-SPI), as a
// screen reader's user would: what the dialog asks to allow is turned on (GNOME's Remote Desktop
// dialog keeps "Share" insensitive until "Allow Remote Interaction" is on), then its allowing
// button pressed.
#include <string>

#include "base/result.h"

namespace tavrik::realdesktop {

// One step of allowing the window titled `title`, whichever application shows it: an allowing
// switch turned on, else the allowing button pressed. Answers whether it did either: false while
// no such window or control is on the bus yet (a window the compositor shows may reach the
// accessibility bus a moment later).
Result<bool, std::string> allow_dialog(const std::string& title);

}  // namespace tavrik::realdesktop
