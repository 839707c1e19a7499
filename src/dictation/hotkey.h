#pragma once
// The two global hotkeys of dictation: the toggle hotkey (setting `hotkey`), registered for the
// life of the process, and the cancel hotkey (setting `cancel_hotkey`), registered only while a
// recording runs. This module owns the hotkey text format, the registration of both and the press
// handling; the recording operations themselves are the controller's and come in as callbacks.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/app_handle.h"
#include "core/app_state.h"
#include "platform/global_shortcuts.h"

namespace tavrik {

// The parsed form of a hotkey text.
struct HotkeyCombo {
  std::uint8_t modifiers = 0;  // platform::kMod* bits
  std::string key;             // W3C KeyboardEvent.code; empty when the text names no key
  bool is_valid() const { return !key.empty(); }
  platform::Shortcut shortcut() const { return {modifiers, key}; }
  bool operator==(const HotkeyCombo&) const = default;
};

// One key token, matched exactly (case-sensitive): "0".."9", "A".."Z", U+00B2, or a supported
// KeyboardEvent.code name. nullopt when it names no key.
std::optional<std::string> parse_key_code(std::string_view token);

// "Ctrl+Shift+A" and the like: tokens joined by "+", white space (of any script, and invisible
// characters such as a zero-width space) around the text and each token ignored, modifier words
// in any case, the last key token wins. Invalid (empty key) without a key.
HotkeyCombo parse_hotkey(std::string_view text);

// The cancel hotkey from the current setting (copied under the settings mutex); an empty or
// unparsable setting gives Escape without modifiers. Never invalid.
HotkeyCombo cancel_hotkey_combo(AppState& state);

// The application's shortcuts: at most one toggle and one cancel hotkey. Main thread only, like the
// global-shortcut service below it; other threads post their changes to the main thread and never
// wait for them. The object must outlive every task that uses it. All shortcut changes of the
// application go through this object, so that it knows what is held.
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

// What a press of the toggle hotkey does in a phase.
enum class HotkeyAction { Ignore, Start, Stop };
HotkeyAction hotkey_action(RecordingPhase phase);

// The controller's two tasks behind the toggle hotkey; each runs on the async runtime.
struct HotkeyTasks {
  AsyncRuntime::Task start;  // runs do_start_recording, then hotkey_start_finished
  AsyncRuntime::Task stop;   // runs do_stop_recording, then hotkey_stop_finished
};

// Handler body of the toggle hotkey (main thread): on a press, reads the phase once and spawns
// the start task (Idle, Done, Error) or the stop task (Recording); drops presses in Stopping and
// Processing, and every release. Never waits for the task.
void on_hotkey(const AppHandle& app, platform::ShortcutState state, const HotkeyTasks& tasks);

// Ends of the hotkey tasks: a failure writes "Hotkey: do_start_recording failed: {}" (or
// do_stop_recording) to standard error and emits "recording-error" with the text as a JSON string
// (a failed emit is ignored). A success does nothing, and so does the failure of a stop whose
// recording was superseded: the page shows the newer recording, which that error is not about.
void hotkey_start_finished(const AppHandle& app, const Result<void, std::string>& result);
void hotkey_stop_finished(const AppHandle& app, const Result<std::string, std::string>& result,
                          bool superseded);

// Handler body of the cancel hotkey (main thread). On a press that finds the phase Recording it
// swaps it to Idle, writes "Cancel hotkey pressed - canceling recording", sets stop_requested and
// calls `discard_recording` with the generation of the recording it cancelled (the controller
// drops the session and hides the overlay). On every press it then removes the cancel hotkey
// 10 ms later, never from inside the handler. Releases do nothing.
void on_cancel_hotkey(const AppHandle& app, Hotkeys& hotkeys, platform::ShortcutState state,
                      const std::function<void(std::uint64_t generation)>& discard_recording);

// Removes the cancel hotkey after 10 ms: a runtime timer that posts the removal to the main thread.
void release_cancel_hotkey_task(const AppHandle& app, Hotkeys& hotkeys);

}  // namespace tavrik
