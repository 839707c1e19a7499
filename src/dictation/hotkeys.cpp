/*
 * Keeps a record of the toggle and cancel shortcuts in step with the calls made to the desktop
 * service. A registration is recorded after the service has accepted it; a removal clears the
 * record even when the service reports a failure. Changing the toggle clears both records, and a
 * cancel combination equal to the toggle is refused, so the two records differ and held and forget
 * have one answer per shortcut. Main-thread checks take the place of a lock.
 */
#include "dictation/hotkeys.h"

#include <fmt/format.h>

#include <memory>

#include "base/ignore.h"
#include "base/log.h"
#include "base/main_thread.h"

namespace tavrik {

namespace {

// Lets a press through only when the shortcut was released since the previous one: a held key
// repeats its press many times a second and must act once.
platform::ShortcutHandler gate_repeats(platform::ShortcutHandler handler) {
  // On the heap, so that copies of the returned handler share one flag and the non-mutable lambda
  // can change it. Each registration gets a new flag and so starts as released.
  auto held = std::make_shared<bool>(false);
  return [held, handler = std::move(handler)](const platform::Shortcut& shortcut,
                                              platform::ShortcutState state) {
    if (state == platform::ShortcutState::Pressed) {
      if (*held) return;
      *held = true;
    } else {
      *held = false;
    }
    handler(shortcut, state);
  };
}

}  // namespace

Hotkeys::Hotkeys(platform::GlobalShortcuts& service) : service_(service) {}

Result<void, std::string> Hotkeys::unregister_all() {
  verify_on_main_thread();
  auto result = service_.unregister_all();
  // Whatever the service says, our records must not claim shortcuts that may be gone.
  toggle_.reset();
  toggle_text_.clear();
  cancel_.reset();
  return result;
}

Result<platform::Registration, std::string> Hotkeys::register_hotkey(
    std::string_view text, platform::ShortcutHandler on_hotkey) {
  verify_on_main_thread();
  HotkeyCombo combo = parse_hotkey(text);
  if (!combo.is_valid()) return std::unexpected(fmt::format("Invalid hotkey: {}", text));
  // A failure here is logged and the registration still goes ahead; its own result decides what
  // the caller hears.
  if (auto cleared = unregister_all(); !cleared) {
    log::error("Failed to unregister shortcuts: {}", cleared.error());
  }
  auto registered = service_.register_shortcut(combo.shortcut(), gate_repeats(std::move(on_hotkey)),
                                               platform::ShortcutGroup::Toggle);
  if (!registered) {
    return std::unexpected(fmt::format("Failed to register hotkey: {}", registered.error()));
  }
  // Recorded for a Pending answer too, so that a later refusal by the desktop can be matched
  // through held and forget.
  toggle_ = std::move(combo);
  // `text` is read again after unregister_all cleared toggle_text_, so a caller must not pass a
  // view of toggle_text() itself.
  toggle_text_ = std::string(text);
  return *registered;
}

Result<platform::Registration, std::string> Hotkeys::register_cancel_hotkey(
    const HotkeyCombo& combo, platform::ShortcutHandler on_cancel) {
  verify_on_main_thread();
  if (toggle_ && *toggle_ == combo) {
    return std::unexpected(fmt::format("{} is the toggle hotkey", combo.key));
  }
  if (cancel_) {
    ignore_failure(service_.unregister_shortcut(cancel_->shortcut()),
                   "the registration below takes the key again");
    // Cleared before the new attempt: when TRY returns early with an error, no record of the old
    // combination remains.
    cancel_.reset();
  }
  const platform::Registration registered = TRY(service_.register_shortcut(
      combo.shortcut(), gate_repeats(std::move(on_cancel)), platform::ShortcutGroup::Cancel));
  cancel_ = combo;
  return registered;
}

void Hotkeys::unregister_cancel_hotkey() {
  verify_on_main_thread();
  if (!cancel_) return;
  // Never the toggle: register_hotkey clears the cancel record whenever it changes the toggle, and
  // register_cancel_hotkey refuses a combination equal to it.
  if (!(toggle_ && *toggle_ == *cancel_)) {
    ignore_failure(service_.unregister_shortcut(cancel_->shortcut()),
                   "a key left grabbed reaches no handler and goes at the next registration");
  }
  cancel_.reset();
}

Hotkeys::Held Hotkeys::held(const platform::Shortcut& shortcut) const {
  verify_on_main_thread();
  if (toggle_ && toggle_->shortcut() == shortcut) return Held::Toggle;
  if (cancel_ && cancel_->shortcut() == shortcut) return Held::Cancel;
  return Held::None;
}

// Changes the records only and makes no service call, since the desktop has already dropped the
// shortcut. A second call for the same shortcut answers None.
Hotkeys::Held Hotkeys::forget(const platform::Shortcut& shortcut) {
  verify_on_main_thread();
  const Held which = held(shortcut);
  if (which == Held::Toggle) {
    toggle_.reset();
    toggle_text_.clear();
  } else if (which == Held::Cancel) {
    cancel_.reset();
  }
  return which;
}

// Writes no record: held does not answer Cancel for this combination until register_cancel_hotkey
// has succeeded.
void Hotkeys::ask_ahead_for_cancel_hotkey(const HotkeyCombo& combo) {
  verify_on_main_thread();
  if (toggle_ && *toggle_ == combo) return;
  service_.ask_ahead(combo.shortcut(), platform::ShortcutGroup::Cancel);
}

std::optional<HotkeyCombo> Hotkeys::toggle_hotkey() const { return toggle_; }
std::optional<HotkeyCombo> Hotkeys::cancel_hotkey() const { return cancel_; }

}  // namespace tavrik
