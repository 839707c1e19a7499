#pragma once
// Calls to the desktop portal (org.freedesktop.portal.Desktop on the session bus) whose answers
// come later, through the Response signal of a Request object, and the Session objects they open.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace tavrik::platform {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// Main thread, at start: the version of the portal's `interface`, or why it cannot be used (no
// portal on the bus, or a portal without that interface). One round trip to the portal.
Result<std::uint32_t, std::string> portal_interface_version(GDBusConnection* bus,
                                                            const char* interface);

// Why a request was not answered with a plain yes.
struct PortalRefusal {
  bool by_user = false;  // the user dismissed the desktop's dialog
  std::string detail;
  // What the answer carried all the same (a{sv}, lent for the call); null when nothing.
  GVariant* results = nullptr;
};
// The request's results (a{sv}, lent for the call), or the refusal.
using PortalAnswer = std::function<void(Result<GVariant*, PortalRefusal>)>;

class PortalConnection;

// Main thread only. Every call waits until the connection's application id is settled.
class PortalRequests {
 public:
  explicit PortalRequests(PortalConnection& connection);
  // Requests still unanswered are dropped: their answers never run.
  ~PortalRequests();
  PortalRequests(const PortalRequests&) = delete;
  PortalRequests& operator=(const PortalRequests&) = delete;

  PortalConnection& connection() const { return connection_; }
  // A handle token no other request or session of this process has used.
  static std::string new_token();
  // Calls `method` with the arguments that `args` builds around `options`, the call's a{sv}
  // options already holding a fresh handle token (`args` ends the builder; it runs at once),
  // listening to that request's Response first so that no answer is missed. `answered` runs
  // once, later. `unanswered`, when given, runs once if the desktop has not answered within a
  // second: it is then most likely asking the user.
  void call(const char* interface, const char* method,
            const std::function<GVariant*(GVariantBuilder& options)>& args, PortalAnswer answered,
            std::function<void()> unanswered = {});
  // Opens a session of `interface` (its handle token `session_token`, a fresh one when empty):
  // `opened` gets its handle, or the refusal.
  void create_session(const char* interface, std::string session_token,
                      std::function<void(Result<std::string, PortalRefusal>)> opened);
  // Closes a session the portal opened for us; `closed`, when given, runs once the portal has
  // answered (or failed to).
  void close_session(const std::string& session_handle, std::function<void()> closed = {});
  // `closed` gets the handle of every session the portal closes, as long as this object lives.
  // Set once.
  void on_session_closed(std::function<void(const std::string& session_handle)> closed);

  // What the answers of calls in flight reach, as long as it lives.
  struct Core;

 private:
  PortalConnection& connection_;
  std::shared_ptr<Core> core_;
  std::function<void(const std::string&)> session_closed_;
  guint closed_subscription_ = 0;
};

}  // namespace tavrik::platform
