/*
 * Puts a C++ object on the bus as one D-Bus interface. The constructor parses the description,
 * export_on registers the object with itself as user data, and the two static callbacks cast that
 * pointer back and forward calls and property reads to the virtual methods of the derived class.
 * The destructor undoes the registration.
 */
#include "platform/linux/dbus/dbus_object.h"

#include <memory>

#include "base/result.h"
#include "platform/linux/common/gobject_ptr.h"

namespace tavrik::platform {

void DbusObject::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                const char* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<DbusObject*>(self)->method_call(method, parameters, invocation);
}

GVariant* DbusObject::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                      const char* property, GError** error, gpointer self) {
  return static_cast<DbusObject*>(self)->property(property, error);
}

DbusObject::DbusObject(const char* introspection_xml, const char* interface_name) {
  std::unique_ptr<GDBusNodeInfo, ReleaseWith<&g_dbus_node_info_unref>> node(
      g_dbus_node_info_new_for_xml(introspection_xml, nullptr));
  interface_ = node ? g_dbus_node_info_lookup_interface(node.get(), interface_name) : nullptr;
  // The interface belongs to node, which is freed on return, so it needs its own reference. A
  // failed parse leaves it null, and export_on reports that.
  if (interface_) g_dbus_interface_info_ref(interface_);
}

DbusObject::~DbusObject() {
  // Goes first: GDBus holds this object as a raw pointer, and unregistering still needs the
  // connection.
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  if (connection_) g_object_unref(connection_);
  if (interface_) g_dbus_interface_info_unref(interface_);
}

Result<void, std::string> DbusObject::export_on(GDBusConnection* connection, const char* path) {
  if (!interface_) return std::unexpected(std::string("invalid interface description"));
  if (registration_ != 0) return std::unexpected(std::string("already exported"));
  static const GDBusInterfaceVTable vtable{&on_method_call, &on_get_property, nullptr, {}};
  GError* raw = nullptr;
  registration_ =
      g_dbus_connection_register_object(connection, path, interface_, &vtable, this, nullptr, &raw);
  if (registration_ == 0) {
    GErrorPtr error(raw);
    return std::unexpected(std::string(error ? error->message : "cannot export the object"));
  }
  connection_ = static_cast<GDBusConnection*>(g_object_ref(connection));
  return {};
}

}  // namespace tavrik::platform
