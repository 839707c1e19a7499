#pragma once
// A static menu served over com.canonical.dbusmenu, the menu protocol of StatusNotifierItem hosts:
// the host reads the layout and sends "clicked" events back. Item n of the list has the protocol
// id n + 1; id 0 is the root. Main thread: calls are served in the main context.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/dbus/dbus_object.h"
#include "platform/tray.h"

namespace tavrik::platform {

class DbusMenu final : public DbusObject {
 public:
  using OnClicked = std::function<void(std::string_view item_id)>;

  DbusMenu(std::vector<TrayMenuItem> items, OnClicked on_clicked);

  // The label as the protocol writes it: an underscore marks a mnemonic there, so ours are
  // doubled to show as typed.
  static std::string protocol_label(std::string_view text);

 private:
  void method_call(std::string_view method, GVariant* parameters,
                   GDBusMethodInvocation* invocation) override;
  GVariant* property(std::string_view name, GError** error) override;

  bool known(int id) const { return id >= 0 && id <= static_cast<int>(items_.size()); }
  GVariant* properties(int id, GVariant* wanted) const;         // a{sv}, floating
  GVariant* layout(int id, int depth, GVariant* wanted) const;  // (ia{sv}av), floating
  // Whether the event is one the menu acts on; runs nothing.
  bool is_click(int id, std::string_view event) const;
  void clicked(int id);

  std::vector<TrayMenuItem> items_;
  OnClicked on_clicked_;
};

}  // namespace tavrik::platform
