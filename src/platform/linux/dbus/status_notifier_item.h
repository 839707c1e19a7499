#pragma once
// The org.kde.StatusNotifierItem object: icon pixels, tooltip, the menu's object path, and the
// host's clicks. It only serves the object; owning a bus name and registering with the watcher
// are LinuxTray's. Main thread: calls are served in the main context.
#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/linux/dbus/dbus_menu.h"
#include "platform/linux/dbus/dbus_object.h"
#include "platform/tray.h"

namespace tavrik::platform {

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

class StatusNotifierItem final : public DbusObject {
 public:
  // `id` names the application to the host (its Id property); `spec` gives the rest.
  StatusNotifierItem(std::string id, const TrayIconSpec& spec);

  // Serves the item at kItemPath and its menu at kMenuPath until destroyed. Once.
  Result<void, std::string> export_with_menu(GDBusConnection* connection);

  // The protocol's pixmap list, a(iiay): ARGB32 in network byte order. Empty without an icon.
  static GVariant* pixmaps(const std::optional<RgbaImage>& icon);

 private:
  void method_call(std::string_view method, GVariant* parameters,
                   GDBusMethodInvocation* invocation) override;
  GVariant* property(std::string_view name, GError** error) override;

  std::string id_;
  std::optional<RgbaImage> icon_;
  std::string tooltip_;
  std::function<void(TrayIconEvent)> on_icon_event_;
  DbusMenu menu_;
};

}  // namespace tavrik::platform
