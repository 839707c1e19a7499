#pragma once
// One shortcut group at the desktop portal's GlobalShortcuts interface: the shortcuts a desktop
// keeps under one application id. The portal binds a session's shortcuts only once (GNOME answers
// a second bind on a session with nothing and changes nothing), and desktops keep one set per id
// that each bind replaces (KDE removes what a bind leaves out; GNOME saves exactly the last
// bind's set), so each change of the group's set closes its session and binds the whole new set
// in a fresh one. The session's handle token is fixed: a desktop that has no application id for
// us (a portal before 1.20) names the group after it, and keeps one group across runs instead of
// a new one per session.
//
// A shortcut counts as bound when the desktop lists it in any of its ways: in the bind's answer
// (GNOME 48 answers 2, "failed", with the shortcut bound and listed), in a ShortcutsChanged for
// the session, or in ListShortcuts. After a refusal only a listing with a key counts: KDE keeps
// a shortcut the user refused, without a key. A session left with nothing bound is closed at
// once: GNOME holds a key bound in a session from every other application until it closes.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/liveness.h"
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
  // A shortcut as the desktop lists it: its id and the trigger it describes ("" for no key).
  using Listed = std::pair<std::string, std::string>;
  struct Events {
    // The desktop bound it; `trigger` as the desktop describes it (empty: no key yet).
    std::function<void(const std::string& id, const std::string& trigger)> bound;
    // The desktop refused it, or dropped it later; `reason` in the desktop's words where it
    // gave any; `by_user` when the user said no in the desktop's dialog.
    std::function<void(const std::string& id, const std::string& reason, bool by_user)> refused;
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
  // The bind's answer was not a plain yes: what the desktop listed elsewhere decides.
  void judge(const PortalRefusal& refusal);
  // Settles the set in work: those listed are bound, the others refused for `reason`.
  void settle(const std::vector<Listed>& listed, const std::string& reason, bool by_user);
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
  // The set the session in work binds; once settled, the set it holds.
  std::vector<Shortcut> binding_;
  // What a ShortcutsChanged for the session in work listed with a key.
  std::vector<Listed> announced_;
  std::string session_;
  bool busy_ = false;
  bool dirty_ = false;
  guint signals_ = 0;
  Liveness<PortalShortcutGroup> liveness_{this};
};

}  // namespace tavrik::platform
