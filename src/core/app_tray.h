#pragma once
// The application's tray: its two-item menu, what its events do, and building it over the
// platform's tray service (platform/tray.h). Main thread.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/image_decoder.h"
#include "platform/shell.h"
#include "platform/tray.h"

namespace tavrik {

inline constexpr std::string_view kTrayTooltip = "Tavrik";

// "settings" ("Paramètres") then "quit" ("Quitter"), both enabled.
std::vector<platform::TrayMenuItem> tray_menu();

// A double click opens the settings window, whichever button made it; everything else is ignored.
void on_tray_icon_event(platform::Shell& shell, platform::TrayIconEvent event);

// "settings" opens the settings window; "quit" asks the shell to end the process with code 0
// (nothing is saved then: settings and history are written when they change); other ids are
// ignored.
void on_tray_menu_event(platform::Shell& shell, std::string_view item_id);

// Builds the tray: the menu, the icon for the display scale, the tooltip and the two handlers.
// The tray's error when it cannot be built; setup_app stops start-up then.
Result<void, std::string> build_tray(platform::Shell& shell, platform::Tray& tray,
                                     platform::ImageDecoder& decoder);

}  // namespace tavrik
