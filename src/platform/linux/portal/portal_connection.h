#pragma once
// One D-Bus connection to the desktop portal, known to it by one application id. The portal fixes
// a connection's id at its first call and gives a program outside a sandbox an id only when the
// program registers one (org.freedesktop.host.portal.Registry, portal 1.20 and later) before
// anything else: so Register goes first, and every other call waits for its answer. The id must
// name an installed desktop entry.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/liveness.h"
#include "platform/linux/common/gobject_ptr.h"

namespace tavrik::platform {

// Main thread only.
class PortalConnection {
 public:
  // Registers `app_id` on `bus` (the process's session bus connection) at once.
  PortalConnection(GDBusConnection* bus, std::string app_id);
  // Opens a connection of its own to the session bus, then registers `app_id` on it.
  static std::unique_ptr<PortalConnection> open_private(std::string app_id);
  ~PortalConnection();
  PortalConnection(const PortalConnection&) = delete;
  PortalConnection& operator=(const PortalConnection&) = delete;

  // Null until a private connection is open, and when it could not be opened.
  GDBusConnection* bus() const { return bus_.get(); }
  // Runs `next` once the portal has answered the registration (at once after that), in the order
  // asked. It then finds bus() null if no connection could be had.
  void when_ready(std::function<void()> next);
  bool ready() const { return ready_; }
  // The id the portal knows this connection by: empty when it took none (no Registry, or it
  // refused).
  const std::string& app_id() const { return registered_id_; }
  // The id asked for.
  const std::string& requested_id() const { return wanted_id_; }

 private:
  explicit PortalConnection(std::string app_id);
  void register_id(int attempt);
  void registered(bool accepted, GError* error);
  void open();

  GObjectPtr<GDBusConnection> bus_;
  std::string wanted_id_;
  std::string registered_id_;
  bool ready_ = false;
  std::vector<std::function<void()>> waiting_;
  GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
  int attempt_ = 0;
  guint retry_ = 0;
  // What an answer arriving after the object went must not touch.
  Liveness<PortalConnection> liveness_{this};
};

}  // namespace tavrik::platform
