/*
 * Keeps registrations in a vector, in the order they were made, and lets the test play the
 * desktop's side by looking them up by shortcut. No mutex guards this state: the overridden calls
 * that register, unregister or ask ahead compare their thread with the one that built the object.
 * Handlers and the bound and lost callbacks run synchronously, inside the test's own call.
 */
#include "support/fake_global_shortcuts.h"

#include <algorithm>

#include "base/main_thread.h"
#include "base/result.h"

namespace tavrik::testing {

FakeGlobalShortcuts::FakeGlobalShortcuts() : owner_(std::this_thread::get_id()) {}

// A call from another thread is counted but still goes ahead, so a test has to check
// off_thread_calls itself.
void FakeGlobalShortcuts::note_thread() {
  if (std::this_thread::get_id() != owner_) ++off_thread_calls_;
}

Result<platform::Registration, std::string> FakeGlobalShortcuts::register_shortcut(
    const platform::Shortcut& shortcut, platform::ShortcutHandler handler,
    platform::ShortcutGroup group) {
  verify_on_main_thread();
  note_thread();
  // Refusing duplicates keeps at most one entry per shortcut, so the lookups below can stop at the
  // first match. The group plays no part: the same shortcut under another group is refused too.
  if (is_registered(shortcut)) return std::unexpected("already registered: " + describe(shortcut));
  if (std::ranges::find(held_elsewhere_, shortcut) != held_elsewhere_.end()) {
    return std::unexpected("held by another program: " + describe(shortcut));
  }
  entries_.push_back({shortcut, std::move(handler), group});
  // The entry is already stored when the answer is Pending, so press reaches the handler even
  // before bind is called.
  return binds_later_ ? platform::Registration::Pending : platform::Registration::Bound;
}

// Changes no entry, it just tells the application; a second call for the same shortcut reports it
// again.
bool FakeGlobalShortcuts::bind(const platform::Shortcut& shortcut) {
  if (!is_registered(shortcut)) return false;
  if (bound_) bound_(shortcut);
  return true;
}

std::optional<platform::ShortcutGroup> FakeGlobalShortcuts::group_of(
    const platform::Shortcut& shortcut) const {
  auto it = std::ranges::find(entries_, shortcut, &Entry::shortcut);
  if (it == entries_.end()) return std::nullopt;
  return it->group;
}

void FakeGlobalShortcuts::ask_ahead(const platform::Shortcut& shortcut,
                                    platform::ShortcutGroup group) {
  note_thread();
  // Nothing is registered or checked for duplicates here; a shortcut asked for twice is listed
  // twice.
  asked_ahead_.emplace_back(shortcut, group);
}

Result<void, std::string> FakeGlobalShortcuts::unregister_shortcut(
    const platform::Shortcut& shortcut) {
  verify_on_main_thread();
  note_thread();
  auto it = std::ranges::find(entries_, shortcut, &Entry::shortcut);
  if (it == entries_.end()) return std::unexpected("not registered: " + describe(shortcut));
  entries_.erase(it);
  return {};
}

Result<void, std::string> FakeGlobalShortcuts::unregister_all() {
  verify_on_main_thread();
  note_thread();
  entries_.clear();
  if (unregister_all_error_) return std::unexpected(*unregister_all_error_);
  return {};
}

bool FakeGlobalShortcuts::deliver(const platform::Shortcut& shortcut,
                                  platform::ShortcutState state) {
  auto it = std::ranges::find(entries_, shortcut, &Entry::shortcut);
  if (it == entries_.end()) return false;
  // A handler may change the registrations; call a copy.
  platform::ShortcutHandler handler = it->handler;
  handler(shortcut, state);
  return true;
}

bool FakeGlobalShortcuts::press(const platform::Shortcut& shortcut) {
  return deliver(shortcut, platform::ShortcutState::Pressed);
}

bool FakeGlobalShortcuts::release(const platform::Shortcut& shortcut) {
  return deliver(shortcut, platform::ShortcutState::Released);
}

bool FakeGlobalShortcuts::is_registered(const platform::Shortcut& shortcut) const {
  return std::ranges::find(entries_, shortcut, &Entry::shortcut) != entries_.end();
}

std::vector<platform::Shortcut> FakeGlobalShortcuts::registered() const {
  std::vector<platform::Shortcut> shortcuts;
  for (const Entry& entry : entries_) shortcuts.push_back(entry.shortcut);
  return shortcuts;
}

bool FakeGlobalShortcuts::take_back(const platform::Shortcut& shortcut, const std::string& reason) {
  auto it = std::ranges::find(entries_, shortcut, &Entry::shortcut);
  if (it == entries_.end()) return false;
  // Erased before the callback runs, so the application sees the shortcut as gone and may register
  // it again from there.
  entries_.erase(it);
  if (lost_) lost_(shortcut, reason);
  return true;
}

void FakeGlobalShortcuts::hold_elsewhere(const platform::Shortcut& shortcut) {
  // Looked at by register_shortcut alone: a registration made earlier stays and still gets its
  // events.
  held_elsewhere_.push_back(shortcut);
}

void FakeGlobalShortcuts::fail_unregister_all(std::optional<std::string> error) {
  unregister_all_error_ = std::move(error);
}

// The order of modifiers is fixed, whatever order they were combined in: Shift and Control with
// the code KeyA give "Ctrl+Shift+KeyA".
std::string describe(const platform::Shortcut& shortcut) {
  std::string text;
  if (shortcut.modifiers & platform::kModAlt) text += "Alt+";
  if (shortcut.modifiers & platform::kModControl) text += "Ctrl+";
  if (shortcut.modifiers & platform::kModShift) text += "Shift+";
  if (shortcut.modifiers & platform::kModSuper) text += "Super+";
  return text + shortcut.code;
}

}  // namespace tavrik::testing
