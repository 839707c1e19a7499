#pragma once
// Global shortcuts in a Wayland session, where no client may grab keys: each shortcut is bound
// through the desktop portal's GlobalShortcuts interface in a session of its own, so that one can
// be dropped (the cancel hotkey at the end of a recording) without touching the others. The
// desktop may ask the user first; a refusal arrives later, through on_shortcut_lost.
#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/global_shortcuts.h"
#include "platform/linux/portal_requests.h"

namespace tavrik::platform {

// The shortcut in the desktop's trigger format: modifiers CTRL, ALT, SHIFT, LOGO in that order,
// then the key's keysym name ("CTRL+SHIFT+F9", "LOGO+H"); nullopt for a code it cannot name.
std::optional<std::string> portal_trigger(const Shortcut& shortcut);

class PortalGlobalShortcuts final : public GlobalShortcuts {
 public:
  // Main thread. Fails, naming the cause, when the bus has no portal or the portal has no
  // GlobalShortcuts interface.
  static Result<std::unique_ptr<PortalGlobalShortcuts>, std::string> create(GDBusConnection* bus);
  ~PortalGlobalShortcuts() override;
  PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
  PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;

  // Accepts the shortcut at once and binds it in the background.
  Result<void, std::string> register_shortcut(const Shortcut& shortcut,
                                              ShortcutHandler handler) override;
  Result<void, std::string> unregister_shortcut(const Shortcut& shortcut) override;
  Result<void, std::string> unregister_all() override;
  void on_shortcut_lost(ShortcutLost lost) override { lost_ = std::move(lost); }

 private:
  struct Binding {
    std::uint64_t serial;
    Shortcut shortcut;
    std::string trigger;  // also the shortcut's id in its session
    ShortcutHandler handler;
    std::string session;  // empty until the portal has opened it
  };

  explicit PortalGlobalShortcuts(GDBusConnection* bus);
  Binding* find(std::uint64_t serial);
  void bind(std::uint64_t serial);
  void lose(std::uint64_t serial, const std::string& reason);
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer self);

  PortalRequests requests_;
  std::vector<Binding> bindings_;
  std::uint64_t next_serial_ = 0;
  ShortcutLost lost_;
  guint signals_ = 0;
};

}  // namespace tavrik::platform
