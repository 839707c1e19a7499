#pragma once
// Global shortcuts in a Wayland session, where no client may grab keys: bound through the desktop
// portal's GlobalShortcuts interface, the toggle hotkey and the cancel hotkey each in a shortcut
// group of its own (PortalShortcutGroup), under an application id of its own, so that the
// desktop never drops one while binding the other, and holds the cancel hotkey only while it is
// registered. The desktop may ask the user first: registrations are answered Pending, and the
// desktop's answer arrives later through on_shortcut_bound or on_shortcut_lost. A shortcut asked
// for ahead is bound in its group's own session, which closes again once the desktop answered.
//
// The desktop's questions come one after another and all before the toggle hotkey works: nothing
// is bound before the keyboard permission asked at start has its answer, a question asked ahead
// goes before the registrations still waiting then, and a registration made while it is open
// waits for its answer. So no recording can start while a dialog of the start is still open.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/liveness.h"
#include "base/result.h"
#include "platform/global_shortcuts.h"
#include "platform/linux/portal/portal_connection.h"
#include "platform/linux/portal/portal_shortcut_group_linux.h"

namespace tavrik::platform {

// The shortcut in the desktop's trigger format: modifiers CTRL, ALT, SHIFT, LOGO in that order,
// then the key's keysym name ("CTRL+SHIFT+F9", "LOGO+H"); nullopt for a code it cannot name.
std::optional<std::string> portal_trigger(const Shortcut& shortcut);

class PortalGlobalShortcuts final : public GlobalShortcuts {
 public:
  // Runs its argument once the desktop has answered the keyboard permission asked at start
  // (granted, refused or failed), at once after that; main thread.
  using AfterKeyboardAnswer = std::function<void(std::function<void()> next)>;

  // Main thread. Fails, naming the cause, when the bus has no portal or the portal has no
  // GlobalShortcuts interface. `connection` (the toggle hotkey's) must outlive the service; the
  // cancel hotkey's connection is the service's own. Without `after_keyboard` (no keyboard
  // permission is asked) the desktop is asked at once.
  static Result<std::unique_ptr<PortalGlobalShortcuts>, std::string> create(
      PortalConnection& connection, AfterKeyboardAnswer after_keyboard = nullptr);
  ~PortalGlobalShortcuts() override;
  PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
  PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;

  Result<Registration, std::string> register_shortcut(const Shortcut& shortcut,
                                                      ShortcutHandler handler,
                                                      ShortcutGroup group) override;
  Result<void, std::string> unregister_shortcut(const Shortcut& shortcut) override;
  Result<void, std::string> unregister_all() override;
  void on_shortcut_lost(ShortcutLost lost) override { lost_ = std::move(lost); }
  void on_shortcut_bound(ShortcutBound bound) override { bound_ = std::move(bound); }
  void ask_ahead(const Shortcut& shortcut, ShortcutGroup group) override;

 private:
  struct Binding {
    Shortcut shortcut;
    std::string trigger;  // also the shortcut's id in its group
    ShortcutHandler handler;
    ShortcutGroup group;
    bool answered = false;  // the desktop bound or refused it
  };
  struct Ahead {
    std::string trigger;
    ShortcutGroup group;
    bool asking = false;  // bound in its group now, until the desktop answers
  };

  PortalGlobalShortcuts(PortalConnection& connection, std::uint32_t version);
  void keyboard_answered();
  PortalShortcutGroup& group(ShortcutGroup group);
  PortalShortcutGroup::Events events(ShortcutGroup group);
  Binding* find(ShortcutGroup group, const std::string& trigger);
  // Hands the group's set to the desktop, unless it waits for an answer to another question.
  void update(ShortcutGroup group);
  void update_all();
  // Starts the question asked ahead once nothing the desktop was asked waits for its answer and
  // its group holds nothing.
  void ask_when_free();
  // The desktop answered for `trigger` in `group`: a question asked ahead ends.
  void answered(ShortcutGroup group, const std::string& trigger, bool refused_by_user);

  PortalConnection& connection_;
  std::uint32_t version_;
  // Until the keyboard permission has its answer the desktop is asked nothing.
  bool before_keyboard_answer_ = false;
  std::vector<Binding> bindings_;
  std::optional<Ahead> ahead_;
  // Triggers the user refused when asked ahead, by group: not asked again in this run.
  std::vector<std::pair<ShortcutGroup, std::string>> refused_ahead_;
  ShortcutLost lost_;
  ShortcutBound bound_;
  std::unique_ptr<PortalShortcutGroup> toggle_;
  std::unique_ptr<PortalConnection> cancel_connection_;
  std::unique_ptr<PortalShortcutGroup> cancel_;
  Liveness<PortalGlobalShortcuts> liveness_{this};
};

}  // namespace tavrik::platform
