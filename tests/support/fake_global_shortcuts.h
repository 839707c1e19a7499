#pragma once
// A platform::GlobalShortcuts double: keeps the registered shortcuts and their handlers, lets the
// test press and release them, and can play another program that holds a shortcut. Like the real
// service it must be used on one thread (the one that built it); calls from elsewhere are counted.
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/global_shortcuts.h"

namespace tavrik::testing {

class FakeGlobalShortcuts : public platform::GlobalShortcuts {
 public:
  FakeGlobalShortcuts();

  Result<platform::Registration, std::string> register_shortcut(
      const platform::Shortcut& shortcut, platform::ShortcutHandler handler,
      platform::ShortcutGroup group) override;
  Result<void, std::string> unregister_shortcut(const platform::Shortcut& shortcut) override;
  Result<void, std::string> unregister_all() override;
  void on_shortcut_lost(platform::ShortcutLost lost) override { lost_ = std::move(lost); }
  std::optional<platform::CommandBinding> command_binding() const override { return binding_; }
  // A desktop that gives applications no global shortcut: its users bind this command instead.
  void set_command_binding(std::optional<platform::CommandBinding> binding) {
    binding_ = std::move(binding);
  }
  void on_shortcut_bound(platform::ShortcutBound bound) override { bound_ = std::move(bound); }
  void ask_ahead(const platform::Shortcut& shortcut, platform::ShortcutGroup group) override;
  // Every shortcut asked for ahead, in order, with its group.
  const std::vector<std::pair<platform::Shortcut, platform::ShortcutGroup>>& asked_ahead() const {
    return asked_ahead_;
  }

  // From now on registrations are answered Pending, as by a desktop that binds later.
  void bind_later() { binds_later_ = true; }
  // The desktop has bound a registered shortcut; false when it is not registered.
  bool bind(const platform::Shortcut& shortcut);
  std::optional<platform::ShortcutGroup> group_of(const platform::Shortcut& shortcut) const;

  // The desktop takes a registered shortcut back after the fact (a dialog the user refused):
  // it goes, and the application hears why. False when it is not registered.
  bool take_back(const platform::Shortcut& shortcut, const std::string& reason);

  // Delivers an event to the shortcut's handler; false when it is not registered.
  bool press(const platform::Shortcut& shortcut);
  bool release(const platform::Shortcut& shortcut);

  bool is_registered(const platform::Shortcut& shortcut) const;
  std::vector<platform::Shortcut> registered() const;
  // Another program holds this shortcut: registering it fails.
  void hold_elsewhere(const platform::Shortcut& shortcut);
  // From now on unregister_all fails with this text (it still removes everything).
  void fail_unregister_all(std::optional<std::string> error);
  std::size_t off_thread_calls() const { return off_thread_calls_; }

 private:
  bool deliver(const platform::Shortcut& shortcut, platform::ShortcutState state);
  void note_thread();

  struct Entry {
    platform::Shortcut shortcut;
    platform::ShortcutHandler handler;
    platform::ShortcutGroup group;
  };
  std::thread::id owner_;
  std::vector<Entry> entries_;
  std::vector<platform::Shortcut> held_elsewhere_;
  std::vector<std::pair<platform::Shortcut, platform::ShortcutGroup>> asked_ahead_;
  std::optional<std::string> unregister_all_error_;
  platform::ShortcutLost lost_;
  std::optional<platform::CommandBinding> binding_;
  platform::ShortcutBound bound_;
  bool binds_later_ = false;
  std::size_t off_thread_calls_ = 0;
};

// "Ctrl+KeyA"-style text of a shortcut, for test messages.
std::string describe(const platform::Shortcut& shortcut);

}  // namespace tavrik::testing
