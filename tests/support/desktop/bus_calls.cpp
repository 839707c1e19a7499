/*
 * Makes D-Bus calls that read as synchronous while the default main context keeps running. A call
 * is sent asynchronously with a small record as its user data; the reply callback fills the
 * record, and the caller iterates the context until it is marked done. A property read is one such
 * call with its answer unwrapped.
 */
#include "support/desktop/bus_calls.h"

#include "base/result.h"

namespace tavrik::testing {

namespace {

// Lives on the stack of call_method, which must not return before on_reply has set done.
struct Pending {
  bool done = false;
  GVariant* reply = nullptr;
  GError* error = nullptr;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &pending->error);
  pending->done = true;
}

}  // namespace

void iterate_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

Connection connect_session_bus() {
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  // Connecting by address gives a private connection, where g_bus_get_sync would return the one
  // shared in the process. The message bus flag makes it register with the bus, which is how it
  // gets a unique name.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return Connection(connection);
}

Result<Variant, std::string> call_method(GDBusConnection* connection,
                                         const std::string& destination, const std::string& path,
                                         const std::string& interface, const std::string& method,
                                         GVariant* parameters) {
  Pending pending;
  // No reply type is demanded, and -1 stands for GDBus's default timeout, so a silent peer ends as
  // an error.
  g_dbus_connection_call(connection, destination.c_str(), path.c_str(), interface.c_str(),
                         method.c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         &on_reply, &pending);
  iterate_until([&] { return pending.done; });
  if (!pending.reply) {
    std::string message = pending.error ? pending.error->message : "no reply";
    if (pending.error) g_error_free(pending.error);
    return std::unexpected(message);
  }
  return Variant(pending.reply);
}

Result<Variant, std::string> get_property(GDBusConnection* connection,
                                          const std::string& destination, const std::string& path,
                                          const std::string& interface, const std::string& name) {
  auto reply = call_method(connection, destination, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface.c_str(), name.c_str()));
  if (!reply) return std::unexpected(reply.error());
  GVariant* value = nullptr;
  // Get answers a tuple holding a variant. Unpacking yields a new reference to the value inside,
  // so it stays valid after the reply is released: a true property arrives as (<true>,) and leaves
  // as true.
  g_variant_get(reply->get(), "(v)", &value);
  return Variant(value);
}

}  // namespace tavrik::testing
