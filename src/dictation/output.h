#pragma once
// Delivery of a text to the focused application: the clipboard, and the key sequence that pastes
// it (by default Ctrl+V). Neither operation touches application state; failures come back as the
// error text and the caller decides.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/settings_store.h"
#include "infra/async_runtime.h"
#include "platform/clipboard.h"
#include "platform/key_injector.h"
#include "platform/shell.h"

namespace tavrik {

// Puts the UTF-8 text on the clipboard; "Failed to copy to clipboard: {}" with the platform error.
// Main thread, like the clipboard itself.
Result<void, std::string> copy_text_to_clipboard(platform::Clipboard& clipboard,
                                                 std::string_view text);

// Key and modifier names of a key sequence, matched after Unicode upper-casing ("ctrl", "CTRL").
std::optional<platform::VirtualKey> key_from_name(std::string_view name);
std::optional<platform::VirtualKey> modifier_from_name(std::string_view name);

// The inputs of one step: each modifier pressed in order, the key pressed and released, the
// modifiers released in reverse order. "Unknown key: {}" (looked up first) or
// "Unknown modifier: {}" with the text as written.
Result<std::vector<platform::KeyInput>, std::string> key_step_inputs(const KeyStep& step);

using KeySequenceDone = std::function<void(Result<void, std::string>)>;

// Sends one step's inputs (main thread). When the injector refuses one midway, every key the step
// pressed and has not released yet is released (in reverse order) before `done` hears
// "SendInput failed: sent {accepted} of {total} inputs". `done` runs once, on the main thread.
void send_key_step(platform::KeyInjector& injector, std::vector<platform::KeyInput> inputs,
                   KeySequenceDone done);

// Replays the sequence without blocking any thread: each step's inputs are sent on the main thread
// (through Shell::post_to_main) and the `delay_ms` between steps (never before the first or after
// the last) runs as a timer of the runtime, started once the desktop has taken the step's keys. A
// disabled sequence or one without steps succeeds without sending anything. The first failing step
// ends the replay; earlier steps stay sent. `done` is called exactly once, on the main thread. The
// injector must outlive the call.
void send_key_sequence_async(KeySequence sequence, platform::KeyInjector& injector,
                             platform::Shell& shell, AsyncRuntime& runtime, KeySequenceDone done);

}  // namespace tavrik
