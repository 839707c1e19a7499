#pragma once
// Opening the settings window from the tray (and from a second launch). Main thread.
#include "platform/shell.h"
#include "platform/window_builder.h"

namespace tavrik {

// A builder with the settings window's label and page; show_settings_window adds the rest.
platform::WindowBuilder settings_window_builder();

// Shows the settings window and gives it the focus. When it no longer exists it is rebuilt from
// its definition (title, sizes, centred, background), visible, and focused. Best effort: never
// fails and reports nothing.
void show_settings_window(platform::Shell& shell);

}  // namespace tavrik
