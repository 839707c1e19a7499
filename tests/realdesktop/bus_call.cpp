/*
 * Turns GLib's blocking D-Bus calls into Results whose errors are readable text. The session
 * variant obtains the connection, hands the call to the general one and drops its reference
 * afterwards. Both pass their GError to one helper that also frees it, so an error must not be
 * touched after that.
 */
#include "realdesktop/bus_call.h"

namespace tavrik::realdesktop {

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

Result<GVariant*, std::string> bus_call(GDBusConnection* bus, const char* service,
                                        const std::string& path, const char* interface,
                                        const char* method, GVariant* parameters,
                                        const GVariantType* answer, const std::string& failure) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, service, path.c_str(), interface, method, parameters, answer,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  // A null reply comes with the error set, and its text follows the caller's prefix directly, so
  // the prefix brings its own separator.
  if (!reply) return std::unexpected(failure + error_text(error));
  return reply;
}

Result<GVariant*, std::string> session_bus_call(const char* service, const std::string& path,
                                                const char* interface, const char* method,
                                                GVariant* parameters, const GVariantType* answer,
                                                const std::string& failure) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // The call that would have consumed the parameters is not reached on this path. Sinking the
    // floating reference and dropping it frees them here, so the caller has the same ownership
    // rule on success and failure.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return std::unexpected("no session bus: " + error_text(error));
  }
  auto reply = bus_call(bus, service, path, interface, method, parameters, answer, failure);
  g_object_unref(bus);
  return reply;
}

}  // namespace tavrik::realdesktop
