/*
 * Opens or adopts a D-Bus connection, registers the application id on it, and holds callers back
 * until that has ended one way or the other. Once there is a bus, both ways in lead to
 * register_id, whose answer goes to registered(). That either schedules another attempt or sets
 * ready_ and runs the callbacks queued by when_ready. Failures are logged, not returned: callers
 * are let through all the same and find bus() null or app_id() empty.
 */
#include "platform/linux/portal/portal_connection.h"

#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/main_thread.h"
#include "platform/linux/portal/portal_requests.h"

namespace tavrik::platform {

namespace {

constexpr const char* kRegistry = "org.freedesktop.host.portal.Registry";
// A desktop entry written moments ago may not be in the portal's index yet: GIO watches a folder
// that did not exist when the portal started only by looking again every few seconds.
constexpr int kRegisterAttempts = 6;
constexpr guint kRegisterRetryMs = 1000;

// The portal's own words, without GDBus's "GDBus.Error:<name>: " in front.
std::string portal_words(GError* error) {
  // The strip call rewrites the message in place, and the error still belongs to the caller, so it
  // works on a copy.
  GErrorPtr copy(g_error_copy(error));
  g_dbus_error_strip_remote_error(copy.get());
  return copy->message;
}

}  // namespace

PortalConnection::PortalConnection(std::string app_id) : wanted_id_(std::move(app_id)) {}

PortalConnection::PortalConnection(GDBusConnection* bus, std::string app_id)
    : PortalConnection(std::move(app_id)) {
  bus_ = retain(bus);
  register_id(1);
}

std::unique_ptr<PortalConnection> PortalConnection::open_private(std::string app_id) {
  std::unique_ptr<PortalConnection> connection(new PortalConnection(std::move(app_id)));
  connection->open();
  return connection;
}

// Cancelling ends an open or a Register in flight, whose callback still runs later and finds no
// object. The retry timer holds a bare `this`, so it must be removed here.
PortalConnection::~PortalConnection() {
  g_cancellable_cancel(cancellable_.get());
  if (retry_ != 0) g_source_remove(retry_);
}

void PortalConnection::open() {
  GError* raw = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!address) {
    log::error("No connection to the desktop portal: {}", error->message);
    ready_ = true;
    return;
  }
  // The message-bus flag makes GDBus say Hello to the bus, which gives the connection the unique
  // name that request paths are built from.
  g_dbus_connection_new_for_address(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable_.get(),
      [](GObject*, GAsyncResult* result, gpointer guard) {
        GError* raw = nullptr;
        GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_finish(result, &raw));
        GErrorPtr error(raw);
        PortalConnection* self = WeakRef<PortalConnection>::from_user_data(guard);
        if (!self) return;
        if (!bus) {
          log::error("No connection to the desktop portal: {}", error->message);
          self->ready_ = true;
          for (auto& next : std::exchange(self->waiting_, {})) next();
          return;
        }
        self->bus_ = std::move(bus);
        self->register_id(1);
      },
      liveness_.ref().to_user_data());
}

void PortalConnection::register_id(int attempt) {
  if (wanted_id_.empty()) return registered(false, nullptr);
  attempt_ = attempt;
  g_dbus_connection_call(
      bus_.get(), kPortalName, kPortalPath, kRegistry, "Register",
      g_variant_new("(sa{sv})", wanted_id_.c_str(), nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer guard) {
        GError* raw = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        if (PortalConnection* self = WeakRef<PortalConnection>::from_user_data(guard)) {
          self->registered(reply != nullptr, error.get());
        }
      },
      liveness_.ref().to_user_data());
}

void PortalConnection::registered(bool accepted, GError* error) {
  if (accepted) {
    registered_id_ = wanted_id_;
    log::info("Registered with the desktop portal as {}", registered_id_);
  } else if (error) {
    // Null for a local failure such as a timeout, which then matches no name below and ends in the
    // log.
    GCharPtr remote(g_dbus_error_get_remote_error(error));
    const std::string_view name = remote ? remote.get() : "";
    if (name == "org.freedesktop.DBus.Error.UnknownMethod" ||
        name == "org.freedesktop.DBus.Error.UnknownInterface" ||
        name == "org.freedesktop.DBus.Error.UnknownObject" ||
        name == "org.freedesktop.DBus.Error.ServiceUnknown") {
      // A portal before 1.20: it knows this program by no id, as before.
    } else if (name == "org.freedesktop.portal.Error.Failed" && attempt_ < kRegisterAttempts) {
      // Attempts 1 to 5 each wait 1000 ms and try again; a sixth failure goes to the log instead,
      // so callers are held for about five seconds plus the calls' own time. ready_ stays false
      // meanwhile.
      retry_ = g_timeout_add(
          kRegisterRetryMs,
          [](gpointer data) -> gboolean {
            auto* self = static_cast<PortalConnection*>(data);
            // This source ends on return; a stale id would make the destructor remove a source
            // that is gone.
            self->retry_ = 0;
            self->register_id(self->attempt_ + 1);
            return G_SOURCE_REMOVE;
          },
          this);
      return;
    } else {
      log::error("The desktop portal refused the application id {}: {}", wanted_id_,
                 portal_words(error));
    }
  }
  // Set before the callbacks run, so that a when_ready called from one of them runs at once
  // instead of joining a list nobody reads again.
  ready_ = true;
  for (auto& next : std::exchange(waiting_, {})) next();
}

void PortalConnection::when_ready(std::function<void()> next) {
  verify_on_main_thread();
  if (ready_) return next();
  waiting_.push_back(std::move(next));
}

}  // namespace tavrik::platform
