#pragma once
// The application's two global hotkeys as the desktop holds them: the toggle hotkey (setting
// `hotkey`), registered for the life of the process, and the cancel hotkey (setting
// `cancel_hotkey`), registered only while a recording runs (cancel_hotkey.h decides when).
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "dictation/hotkey_text.h"
#include "platform/global_shortcuts.h"

namespace tavrik {

// At most one toggle and one cancel hotkey. Main thread only, like the global-shortcut service
// below it; other threads post their changes to the main thread and never wait for them. The
// object must outlive every task that uses it. All shortcut changes of the application go through
// this object, so that it knows what is held.
//
// Each handler it registers is gated against key repeat: a press reaches the handler only when
// the shortcut was released since its last press (or was never pressed), so holding a hotkey
// acts once. Releases always reach the handler.
class Hotkeys {
 public:
  explicit Hotkeys(platform::GlobalShortcuts& service);
  Hotkeys(const Hotkeys&) = delete;
  Hotkeys& operator=(const Hotkeys&) = delete;

  // Makes `text` the only registered shortcut, with `on_hotkey` as its handler. An invalid text
  // answers "Invalid hotkey: {text as received}" and changes nothing. Otherwise every shortcut
  // (the cancel hotkey included) is removed first ("Failed to unregister shortcuts: {}" on
  // standard error when that fails), then the new one is registered: "Failed to register hotkey:
  // {}" leaves no toggle hotkey.
  // Pending: the desktop binds it later (the service then reports it bound or lost).
  Result<platform::Registration, std::string> register_hotkey(std::string_view text,
                                                              platform::ShortcutHandler on_hotkey);

  // Registers the cancel hotkey of a starting recording. When `combo` equals the toggle hotkey it
  // is not registered (the error says so): the toggle keeps its handler and presses stop the
  // recording. Replaces a cancel hotkey still held from an earlier recording.
  Result<platform::Registration, std::string> register_cancel_hotkey(
      const HotkeyCombo& combo, platform::ShortcutHandler on_cancel);

  // Removes the cancel hotkey that register_cancel_hotkey registered, whatever the setting says
  // now; never touches the toggle hotkey. Nothing happens when none is held; failures are ignored.
  void unregister_cancel_hotkey();

  // A desktop that asks the user before it binds a shortcut asks for `combo` as the cancel
  // hotkey now (at start, or when the setting changes), not during the recording that will
  // register it. Nothing when it is the toggle hotkey.
  void ask_ahead_for_cancel_hotkey(const HotkeyCombo& combo);

  // Removes every shortcut of the application (disable_hotkey); the service's error text on
  // failure.
  Result<void, std::string> unregister_all();

  // Which hotkey `shortcut` is.
  enum class Held { None, Toggle, Cancel };
  Held held(const platform::Shortcut& shortcut) const;
  // The desktop took `shortcut` back after accepting it: the record of it goes. Answers which
  // hotkey it was.
  Held forget(const platform::Shortcut& shortcut);
  // The text the toggle hotkey was registered from, as received; empty when none is held.
  const std::string& toggle_text() const { return toggle_text_; }

  // For tests and diagnostics: what is held now.
  std::optional<HotkeyCombo> toggle_hotkey() const;
  std::optional<HotkeyCombo> cancel_hotkey() const;

 private:
  platform::GlobalShortcuts& service_;
  std::optional<HotkeyCombo> toggle_;
  std::string toggle_text_;
  std::optional<HotkeyCombo> cancel_;
};

}  // namespace tavrik
