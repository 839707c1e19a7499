#pragma once
// One shortcut group at the desktop portal's GlobalShortcuts interface: the shortcuts a desktop
// keeps under one application id. The portal binds a session's shortcuts only once, and desktops
// keep one set per id that each bind replaces (KDE removes what a bind leaves out; GNOME saves
// exactly the last bind's set), so each change of the group's set closes its session and binds
// the whole new set in a fresh one. The session's handle token is fixed: a desktop that has no
// application id for us (a portal before 1.20) names the group after it, and keeps one group
// across runs instead of a new one per session.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/portal/portal_connection.h"
#include "platform/linux/portal/portal_requests.h"

namespace tavrik::platform {

// Main thread only.
class PortalShortcutGroup {
 public:
  struct Shortcut {
    std::string id;  // also its trigger in the desktop's format ("CTRL+F9")
    std::string description;
    bool operator==(const Shortcut&) const = default;
  };
  struct Events {
    // The desktop bound it; `trigger` as the desktop describes it (empty: no key yet).
    std::function<void(const std::string& id, const std::string& trigger)> bound;
    // The desktop refused it, or dropped it later; `reason` in the desktop's words where it
    // gave any.
    std::function<void(const std::string& id, const std::string& reason)> refused;
    std::function<void(const std::string& id, bool pressed)> activated;
  };
  // Before the group's first session, `prepare` runs (once) and calls its argument when done.
  using Prepare = std::function<void(std::function<void()> done)>;

  // `connection` must outlive the group. `version`: the portal's GlobalShortcuts version.
  PortalShortcutGroup(PortalConnection& connection, std::string session_token,
                      std::uint32_t version, Prepare prepare, Events events);
  ~PortalShortcutGroup();
  PortalShortcutGroup(const PortalShortcutGroup&) = delete;
  PortalShortcutGroup& operator=(const PortalShortcutGroup&) = delete;

  // The shortcuts the group holds from now on; an empty set closes the session.
  void want(std::vector<Shortcut> shortcuts);

 private:
  void sync();
  void close_then_open();
  void open();
  void list();
  void bind();
  void bound(GVariant* shortcuts);
  void refuse_all(const std::string& reason);
  void done();
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer self);

  PortalConnection& connection_;
  PortalRequests requests_;
  std::string session_token_;
  std::uint32_t version_;
  Prepare prepare_;
  Events events_;
  std::vector<Shortcut> wanted_;
  std::vector<Shortcut> binding_;  // the set the session in work binds
  std::string session_;
  bool busy_ = false;
  bool dirty_ = false;
  guint signals_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrik::platform
