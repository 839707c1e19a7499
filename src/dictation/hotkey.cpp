/*
 * Turns hotkey text into a modifier mask plus key code, registers it with the shortcut service and
 * acts on its presses. Text passes through parse_hotkey, and a valid combination is registered
 * with a handler wrapped by gate_repeats, then recorded once the service accepts it. Those records
 * later decide what is unregistered and which hotkey a service answer concerns. A toggle press
 * picks a task from the recording phase; a cancel press ends the recording and schedules the
 * removal of its own shortcut. Registration changes and press handlers verify that they run on the
 * main thread.
 */
#include "dictation/hotkey.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <chrono>
#include <memory>

#include "base/ignore.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "core/events.h"
#include "dictation/key_name_case.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;

// Keep the size equal to the number of names: spare elements would be empty strings, and an empty
// token would match one of them.
constexpr std::array<std::string_view, 39> kNamedCodes = {
    "Backquote",     "Backslash",    "BracketLeft", "BracketRight",   "Comma",          "Equal",
    "IntlBackslash", "Minus",        "Period",      "Quote",          "Semicolon",      "Slash",
    "Backspace",     "CapsLock",     "ContextMenu", "Enter",          "Space",          "Tab",
    "Delete",        "End",          "Home",        "Insert",         "PageDown",       "PageUp",
    "ArrowDown",     "ArrowLeft",    "ArrowRight",  "ArrowUp",        "NumLock",        "NumpadAdd",
    "NumpadDecimal", "NumpadDivide", "NumpadEnter", "NumpadMultiply", "NumpadSubtract", "Escape",
    "PrintScreen",   "ScrollLock",   "Pause"};

// White space of any script and characters that show nothing (zero-width space, byte-order
// mark). Trimming ASCII space alone left "Ctrl\u00A0" an unknown word, skipped, and the key was
// then registered without its modifier.
bool is_blank(UChar32 c) {
  // The ICU macros give a negative value for malformed UTF-8, so broken bytes count as visible and
  // stay in the token.
  return c >= 0 &&
         (u_isUWhiteSpace(c) || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT));
}

// Steps over whole code points from each end, since a blank may take several bytes. The result is
// a view into the caller's text and lives only as long as that text.
std::string_view trim(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t start = 0;
  std::int32_t end = static_cast<std::int32_t>(text.size());
  while (start < end) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, end, c);
    if (!is_blank(c)) break;
    start = next;
  }
  // Bounded by the new start, so a text of blanks alone ends as an empty view.
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (!is_blank(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// "F1".."F24", "Numpad0".."Numpad9", "KeyA".."KeyZ", "Digit0".."Digit9".
bool is_numbered_code(std::string_view token) {
  auto suffix_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!token.starts_with(prefix)) return std::nullopt;
    return token.substr(prefix.size());
  };
  // A matching prefix decides at once. "NumpadAdd" is therefore refused here, its rest being
  // longer than one digit, and is found later in kNamedCodes.
  if (auto rest = suffix_after("Key")) return rest->size() == 1 && is_upper((*rest)[0]);
  if (auto rest = suffix_after("Digit")) return rest->size() == 1 && is_digit((*rest)[0]);
  if (auto rest = suffix_after("Numpad")) return rest->size() == 1 && is_digit((*rest)[0]);
  if (auto rest = suffix_after("F")) {
    // Refuses "F", "F0" and "F01", and the two-digit limit keeps the number below 100 before the
    // range test.
    if (rest->empty() || rest->size() > 2 || (*rest)[0] == '0') return false;
    int number = 0;
    for (char c : *rest) {
      if (!is_digit(c)) return false;
      number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= 24;
  }
  return false;
}

std::optional<std::uint8_t> modifier_bit(std::string_view token) {
  // Only modifier words are folded to upper case; key tokens are compared as written, so "ctrl+A"
  // works while "ctrl+a" names no key.
  const std::string upper = upper_case_for_names(token);
  if (upper == "ALT") return platform::kModAlt;
  if (upper == "CTRL" || upper == "CONTROL") return platform::kModControl;
  if (upper == "SHIFT") return platform::kModShift;
  if (upper == "META" || upper == "SUPER" || upper == "WIN" || upper == "CMD") {
    return platform::kModSuper;
  }
  return std::nullopt;
}

// Lets a press through only when the shortcut was released since the previous one: a held key
// repeats its press many times a second and must act once.
platform::ShortcutHandler gate_repeats(platform::ShortcutHandler handler) {
  // The flag sits behind a shared pointer so that copies of the returned handler see one state; a
  // bool captured by value would be separate in each copy. Each registration starts with its own
  // flag, not held.
  auto held = std::make_shared<bool>(false);
  return [held, handler = std::move(handler)](const platform::Shortcut& shortcut,
                                              platform::ShortcutState state) {
    // Press, press, release, press reaches the handler as press, release, press.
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

std::optional<std::string> parse_key_code(std::string_view token) {
  // A single character is a shorthand for the code: "7" becomes "Digit7" and "A" becomes "KeyA".
  if (token.size() == 1 && (is_digit(token[0]) || is_upper(token[0]))) {
    return std::string(is_digit(token[0]) ? "Digit" : "Key") + token[0];
  }
  if (token == "\u00B2") return "IntlBackslash";
  if (is_numbered_code(token)) return std::string(token);
  for (std::string_view code : kNamedCodes) {
    if (token == code) return std::string(code);
  }
  return std::nullopt;
}

HotkeyCombo parse_hotkey(std::string_view text) {
  text = trim(text);
  HotkeyCombo combo;
  // Without a plus the text can only be a key, so a lone "Ctrl" comes out invalid.
  if (text.find('+') == std::string_view::npos) {
    combo.key = parse_key_code(text).value_or("");
    return combo;
  }
  std::size_t start = 0;
  // Equality is allowed so that the empty token after a trailing plus is read too: in "Ctrl+" the
  // second round starts at 5, the size. A search that finds no plus is cut to the size, so the
  // next start lies past it and ends the loop.
  while (start <= text.size()) {
    const std::size_t plus = std::min(text.find('+', start), text.size());
    const std::string_view token = trim(text.substr(start, plus - start));
    // Modifiers add up in any position, while a later key replaces an earlier one:
    // "Ctrl+A+Shift+B" gives Ctrl and Shift with KeyB. A token that is neither is passed over.
    if (auto bit = modifier_bit(token)) {
      combo.modifiers |= *bit;
    } else if (auto key = parse_key_code(token)) {
      combo.key = std::move(*key);
    }
    start = plus + 1;
  }
  // Modifiers without a key are dropped, so every unusable text yields the same empty combination.
  if (!combo.is_valid()) combo.modifiers = 0;
  return combo;
}

HotkeyCombo cancel_hotkey_combo(AppState& state) {
  std::string text =
      state.app_config.with([](const AppConfig& config) { return config.cancel_hotkey; });
  if (text.empty()) text = kDefaultCancelHotkey;
  HotkeyCombo combo = parse_hotkey(text);
  // "Escape" is set directly as a key code, not parsed, so this last resort cannot fail.
  if (!combo.is_valid()) combo = HotkeyCombo{0, "Escape"};
  return combo;
}

// ---- Hotkeys ----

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
  // Parsed before anything is removed, so an invalid text leaves the present hotkeys working.
  HotkeyCombo combo = parse_hotkey(text);
  if (!combo.is_valid()) return std::unexpected(fmt::format("Invalid hotkey: {}", text));
  // A failed removal is only logged; the new registration is still tried, and the records are
  // already empty.
  if (auto cleared = unregister_all(); !cleared) {
    log::error("Failed to unregister shortcuts: {}", cleared.error());
  }
  auto registered = service_.register_shortcut(combo.shortcut(), gate_repeats(std::move(on_hotkey)),
                                               platform::ShortcutGroup::Toggle);
  if (!registered) {
    return std::unexpected(fmt::format("Failed to register hotkey: {}", registered.error()));
  }
  // Recorded only after the service accepted it, so a failed registration leaves no toggle on
  // record.
  toggle_ = std::move(combo);
  toggle_text_ = std::string(text);
  return *registered;
}

Result<platform::Registration, std::string> Hotkeys::register_cancel_hotkey(
    const HotkeyCombo& combo, platform::ShortcutHandler on_cancel) {
  verify_on_main_thread();
  // Both modifiers and key must match: Escape and Ctrl+Escape can be held side by side. The test
  // precedes the removal below, so a refusal leaves an older cancel hotkey as it was.
  if (toggle_ && *toggle_ == combo) {
    return std::unexpected(fmt::format("{} is the toggle hotkey", combo.key));
  }
  if (cancel_) {
    ignore_failure(service_.unregister_shortcut(cancel_->shortcut()),
                   "the registration below takes the key again");
    // Cleared before registering, so if that fails no cancel hotkey is on record.
    cancel_.reset();
  }
  const platform::Registration registered = TRY(service_.register_shortcut(
      combo.shortcut(), gate_repeats(std::move(on_cancel)), platform::ShortcutGroup::Cancel));
  cancel_ = combo;
  return registered;
}

void Hotkeys::unregister_cancel_hotkey() {
  verify_on_main_thread();
  // The removal arrives by timer and may find the hotkey already gone; then nothing is sent to the
  // service.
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
  // Compares modifiers and key, so an answer about a combination since replaced gives None.
  if (toggle_ && toggle_->shortcut() == shortcut) return Held::Toggle;
  if (cancel_ && cancel_->shortcut() == shortcut) return Held::Cancel;
  return Held::None;
}

Hotkeys::Held Hotkeys::forget(const platform::Shortcut& shortcut) {
  verify_on_main_thread();
  // Looked up before the reset, since the record is what identifies the shortcut. The service is
  // not called; only our own record changes.
  const Held which = held(shortcut);
  if (which == Held::Toggle) {
    toggle_.reset();
    toggle_text_.clear();
  } else if (which == Held::Cancel) {
    cancel_.reset();
  }
  return which;
}

std::optional<HotkeyCombo> Hotkeys::toggle_hotkey() const { return toggle_; }
std::optional<HotkeyCombo> Hotkeys::cancel_hotkey() const { return cancel_; }

// ---- Press handling ----

HotkeyAction hotkey_action(RecordingPhase phase) {
  // Every known phase is listed without a default, which lets the compiler warn when one is added;
  // the return after the switch covers values outside the enumeration.
  switch (phase) {
    case RecordingPhase::Recording:
      return HotkeyAction::Stop;
    case RecordingPhase::Stopping:
    case RecordingPhase::Processing:
      return HotkeyAction::Ignore;
    case RecordingPhase::Idle:
    case RecordingPhase::Done:
    case RecordingPhase::Error:
      return HotkeyAction::Start;
  }
  return HotkeyAction::Ignore;
}

void on_hotkey(const AppHandle& app, platform::ShortcutState state, const HotkeyTasks& tasks) {
  verify_on_main_thread();
  if (state != platform::ShortcutState::Pressed) return;
  // The task runs later on the runtime, so the phase may have moved on by the time it starts.
  switch (hotkey_action(current_phase(*app.state))) {
    case HotkeyAction::Start:
      app.runtime.spawn(tasks.start);
      break;
    case HotkeyAction::Stop:
      app.runtime.spawn(tasks.stop);
      break;
    case HotkeyAction::Ignore:
      break;
  }
}

namespace {
void report_task_failure(const AppHandle& app, std::string_view operation,
                         const std::string& error) {
  log::error("Hotkey: {} failed: {}", operation, error);
  emit_event(app.shell(), "recording-error", error);
}
}  // namespace

void hotkey_start_finished(const AppHandle& app, const Result<void, std::string>& result) {
  if (!result) report_task_failure(app, "do_start_recording", result.error());
}

void hotkey_stop_finished(const AppHandle& app, const Result<std::string, std::string>& result,
                          bool superseded) {
  // A superseded failure is dropped entirely, log line included.
  if (!result && !superseded) report_task_failure(app, "do_stop_recording", result.error());
}

void on_cancel_hotkey(const AppHandle& app, Hotkeys& hotkeys, platform::ShortcutState state,
                      const std::function<void(std::uint64_t generation)>& discard_recording) {
  verify_on_main_thread();
  if (state != platform::ShortcutState::Pressed) return;
  // The swap succeeds only from Recording and yields the generation it ended, so a press that
  // comes after the recording has begun stopping discards nothing.
  if (auto cancelled = leave_phase(*app.state, RecordingPhase::Recording, RecordingPhase::Idle)) {
    log::info("Cancel hotkey pressed - canceling recording");
    app.state->stop_requested.store(true);
    // An empty std::function would throw when called, hence the test.
    if (discard_recording) discard_recording(*cancelled);
  }
  // Reached even when no recording was cancelled, so a late press still gives the key back.
  release_cancel_hotkey_task(app, hotkeys);
}

void release_cancel_hotkey_task(const AppHandle& app, Hotkeys& hotkeys) {
  platform::Shell& shell = app.shell();
  // Two hops: the timer fires on the runtime, and the removal must run on the main thread. Both
  // closures hold references, so the shell and the hotkeys object must outlive them.
  app.runtime.run_after(10ms, [&shell, &hotkeys] {
    shell.post_to_main([&hotkeys] { hotkeys.unregister_cancel_hotkey(); });
  });
}

}  // namespace tavrik
