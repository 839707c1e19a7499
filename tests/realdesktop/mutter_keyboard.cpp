#include "realdesktop/mutter_keyboard.h"

#include <gio/gio.h>

#include "realdesktop/bus_call.h"

namespace tavrik::realdesktop {
namespace {

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";

}  // namespace

struct MutterKeyboard::Impl {
  GDBusConnection* bus = nullptr;
  std::string session;

  ~Impl() {
    if (!bus) return;
    if (!session.empty()) {
      GVariant* stopped = g_dbus_connection_call_sync(
          bus, kService, session.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr,
          nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (stopped) g_variant_unref(stopped);
    }
    g_object_unref(bus);
  }

  Result<GVariant*, std::string> call(const std::string& path, const char* interface,
                                      const char* method, GVariant* parameters) {
    return bus_call(bus, kService, path, interface, method, parameters, nullptr,
                    std::string(method) + " failed: ");
  }
};

Result<std::unique_ptr<MutterKeyboard>, std::string> MutterKeyboard::connect() {
  auto impl = std::make_unique<Impl>();
  // A connection of its own: mutter serves a session only to the connection that made it.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return std::unexpected("no session bus: " + error_text(error));
  impl->bus = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!impl->bus) return std::unexpected("no session bus: " + error_text(error));
  GVariant* created =
      TRY(impl->call("/org/gnome/Mutter/RemoteDesktop", kService, "CreateSession", nullptr));
  const char* path = nullptr;
  g_variant_get(created, "(&o)", &path);
  impl->session = path;
  g_variant_unref(created);
  GVariant* started =
      TRY(impl->call(impl->session, "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr));
  g_variant_unref(started);
  auto keyboard = std::unique_ptr<MutterKeyboard>(new MutterKeyboard(std::move(impl)));
  // A headless shell's seat has no keyboard until the session's first key makes its virtual
  // one; clients (XWayland among them) learn of it only then, and lose that first key. One
  // Shift now, before any client that the checks type into starts.
  TRY(keyboard->tap(kKeyLeftShift));
  return keyboard;
}

MutterKeyboard::MutterKeyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MutterKeyboard::~MutterKeyboard() = default;

Result<void, std::string> MutterKeyboard::send(unsigned key, bool pressed) {
  GVariant* done = TRY(impl_->call(impl_->session, "org.gnome.Mutter.RemoteDesktop.Session",
                                   "NotifyKeyboardKeycode", g_variant_new("(ub)", key, pressed)));
  g_variant_unref(done);
  return {};
}

Result<void, std::string> MutterKeyboard::press(unsigned key) { return send(key, true); }
Result<void, std::string> MutterKeyboard::release(unsigned key) { return send(key, false); }

Result<void, std::string> MutterKeyboard::tap(unsigned key) {
  TRY(press(key));
  return release(key);
}

}  // namespace tavrik::realdesktop
