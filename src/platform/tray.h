#pragma once
// The application's icon in the desktop's notification area, with its tooltip and context menu.
// The Linux implementation is a StatusNotifierItem on the session bus, falling back to an X11 tray
// icon; tests use a double.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/image_decoder.h"

namespace tavrik::platform {

struct TrayMenuItem {
  std::string id;    // what the menu handler receives
  std::string text;  // shown as is, no mnemonic
  bool enabled = true;
};

// What the icon reports. A desktop that only offers activation reports it as DoubleClick; other
// pointer activity (moves, hovering) is not reported.
enum class TrayIconEvent { Click, DoubleClick };

struct TrayIconSpec {
  // None, or pixels the desktop cannot take (an empty or inconsistent image): no icon image.
  std::optional<RgbaImage> icon;
  std::string tooltip;
  // Opens on the desktop's context click only, never on a left click.
  std::vector<TrayMenuItem> menu;
  std::function<void(TrayIconEvent)> on_icon_event;
  std::function<void(std::string_view item_id)> on_menu_event;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Main thread, once per process. Puts the icon in the notification area for as long as this
  // object lives; the handlers run on the main thread. A desktop without a notification area is
  // not an error. Errors: a menu item without an id, two items with one id, a second build.
  virtual Result<void, std::string> build(TrayIconSpec spec) = 0;
};

// The checks every implementation applies to a spec before showing it.
inline Result<void, std::string> check_tray_spec(const TrayIconSpec& spec) {
  for (std::size_t i = 0; i < spec.menu.size(); ++i) {
    if (spec.menu[i].id.empty()) return std::unexpected(std::string("menu item without an id"));
    for (std::size_t j = 0; j < i; ++j) {
      if (spec.menu[j].id == spec.menu[i].id) {
        return std::unexpected("duplicate menu item id: " + spec.menu[i].id);
      }
    }
  }
  return {};
}

}  // namespace tavrik::platform
