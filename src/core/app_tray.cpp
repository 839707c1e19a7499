/*
 * Describes the tray and connects its events to the shell. build_tray hands the platform a spec
 * whose two callbacks forward to the handlers above it, which open the settings window or end the
 * process. Each entry point that acts on the shell first verifies that it runs on the main thread.
 */
#include "core/app_tray.h"

#include <utility>

#include "base/main_thread.h"
#include "base/result.h"
#include "core/settings_window.h"
#include "core/tray_icon.h"

namespace tavrik {

// The ids must match those compared in on_tray_menu_event, which ignores an unknown id without a
// message.
std::vector<platform::TrayMenuItem> tray_menu() {
  return {{.id = "settings", .text = "Paramètres"}, {.id = "quit", .text = "Quitter"}};
}

void on_tray_icon_event(platform::Shell& shell, platform::TrayIconEvent event) {
  verify_on_main_thread();
  if (event == platform::TrayIconEvent::DoubleClick) show_settings_window(shell);
}

void on_tray_menu_event(platform::Shell& shell, std::string_view item_id) {
  verify_on_main_thread();
  if (item_id == "quit") {
    shell.exit(0);
  } else if (item_id == "settings") {
    show_settings_window(shell);
  }
}

Result<void, std::string> build_tray(platform::Shell& shell, platform::Tray& tray,
                                     platform::ImageDecoder& decoder) {
  verify_on_main_thread();
  // The icon is chosen once, for the scale at the time of this call.
  platform::TrayIconSpec spec{
      .icon = tray_icon_for_scale(shell, decoder),
      .tooltip = std::string(kTrayTooltip),
      .menu = tray_menu(),
      // The shell outlives the tray: both live until run() returns.
      .on_icon_event =
          [&shell](platform::TrayIconEvent event) { on_tray_icon_event(shell, event); },
      .on_menu_event = [&shell](std::string_view id) { on_tray_menu_event(shell, id); },
  };
  return tray.build(std::move(spec));
}

}  // namespace tavrik
