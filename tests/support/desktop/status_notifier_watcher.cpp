/*
 * Plays the bus service that tray icons register with. The constructor exports the object and asks
 * for the name; GDBus then calls the static handlers from the main loop, with the watcher as their
 * data. A registration is stored in items_, answered and announced by a signal, while the
 * registering process's pid is asked of the bus and filled in later by on_pid. owned_ and lost_
 * tell how the request for the name went, and lost_ is also set when there is no bus.
 */
#include "support/desktop/status_notifier_watcher.h"

#include <memory>
#include <string_view>

namespace tavrik::testing {

namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description before it runs a handler, so a call with
// other argument types never gets there.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered">
      <arg type="s"/>
    </signal>
    <signal name="StatusNotifierItemUnregistered">
      <arg type="s"/>
    </signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// A pending question for the pid of item `index`.
struct PidCall {
  StatusNotifierWatcher* watcher;
  // An index stays right when later registrations make items_ grow, where a pointer to the item
  // might not.
  std::size_t index;
};

// Parsed once and kept for the life of the process; the interface returned belongs to the node and
// is not freed by the caller.
GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return g_dbus_node_info_lookup_interface(node, kName);
}

}  // namespace

StatusNotifierWatcher::StatusNotifierWatcher() : connection_(connect_session_bus()) {
  if (!connection_) {
    lost_ = true;
    return;
  }
  static const GDBusInterfaceVTable vtable{&on_method_call, &on_get_property, nullptr, {}};
  // The object is exported before the name is requested, so a client that sees the name appear
  // finds the object there.
  registration_ =
      g_dbus_connection_register_object(connection_.get(), "/StatusNotifierWatcher",
                                        interface_info(), &vtable, this, nullptr, nullptr);
  // Without queueing, a name that another watcher holds is reported as lost at once instead of
  // being waited for.
  owner_id_ = g_bus_own_name_on_connection(
      connection_.get(), kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const char*, gpointer self) {
        static_cast<StatusNotifierWatcher*>(self)->owned_ = true;
      },
      [](GDBusConnection*, const char*, gpointer self) {
        static_cast<StatusNotifierWatcher*>(self)->lost_ = true;
      },
      this, nullptr);
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
  // Pid questions still pending then finish as cancelled, which tells on_pid to leave the
  // destroyed watcher alone.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (!connection_) return;
  g_bus_unown_name(owner_id_);
  // Zero means that the export failed and there is nothing to withdraw.
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
  g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

void StatusNotifierWatcher::on_method_call(GDBusConnection* connection, const char* sender,
                                           const char*, const char*, const char* method,
                                           GVariant* parameters, GDBusMethodInvocation* invocation,
                                           gpointer data) {
  auto* self = static_cast<StatusNotifierWatcher*>(data);
  const char* service = nullptr;
  // Both methods in the description take exactly one string, so this fits before the method is
  // known.
  g_variant_get(parameters, "(&s)", &service);
  // A host's registration is acknowledged and not recorded.
  if (std::string_view(method) != "RegisterStatusNotifierItem") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // With a refusal set, the item gets its text as a D-Bus error and is neither stored nor
  // announced.
  if (self->refusal_) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               self->refusal_->c_str());
    return;
  }
  // A service is a bus name, or (as some items send it) an object path on the sender.
  Item item{sender, service, "/StatusNotifierItem"};
  // From sender :1.42, the service "org.example.Item" gives that bus name with the path
  // /StatusNotifierItem, while "/org/example/Item" gives the bus name :1.42 with that path.
  if (service[0] == '/') item = Item{sender, sender, service};
  self->items_.push_back(item);
  // Asks about the sender's connection, which holds for both forms of service. The call is
  // asynchronous, so the item is in the list before its pid is known.
  g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                         g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable_, &on_pid,
                         new PidCall{self, self->items_.size() - 1});
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Name and path are joined without a separator, as in ":1.42/org/example/Item"; the items
  // property lists them in the same form.
  const std::string announced = item.bus_name + item.path;
  // The null destination broadcasts the signal to whoever listens.
  g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", kName,
                                "StatusNotifierItemRegistered",
                                g_variant_new("(s)", announced.c_str()), nullptr);
}

void StatusNotifierWatcher::on_pid(GObject* source, GAsyncResult* result, gpointer data) {
  // Owns the question from here on, so every return below frees it.
  std::unique_ptr<PidCall> call(static_cast<PidCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    // Checked before call->watcher is touched, because after a cancellation that pointer no longer
    // leads to a live object.
    const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (gone) return;  // the watcher is gone
    // 0 marks an item whose process could not be found, for instance because its sender had left
    // the bus.
    call->watcher->items_[call->index].pid = 0;
    return;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  call->watcher->items_[call->index].pid = pid;
}

// GDBus takes over the value returned; a null return must come with `error` set, as for an unknown
// property at the end.
GVariant* StatusNotifierWatcher::on_get_property(GDBusConnection*, const char*, const char*,
                                                 const char*, const char* property, GError** error,
                                                 gpointer data) {
  auto* self = static_cast<StatusNotifierWatcher*>(data);
  const std::string_view name(property);
  // Reports a host at all times, whether or not one has registered, so that items see a tray that
  // can show them.
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  if (name == "RegisteredStatusNotifierItems") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const Item& item : self->items_) {
      g_variant_builder_add(&list, "s", (item.bus_name + item.path).c_str());
    }
    return g_variant_builder_end(&list);
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace tavrik::testing
