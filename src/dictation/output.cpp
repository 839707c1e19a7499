/*
 * Puts a text on the clipboard and replays key steps as injected input. A step goes from names to
 * virtual keys, then to a list of presses and releases, then to the injector, whose callback tells
 * how many inputs were accepted. A sequence is a chain of such callbacks: the completion of one
 * step posts or schedules the next, and a shared AsyncSequence keeps the steps and the final
 * callback alive in between. Errors end the chain and travel through `done`.
 */
#include "dictation/output.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "base/ignore.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "dictation/key_name_case.h"

namespace tavrik {
namespace {

using platform::KeyInput;
using platform::VirtualKey;

// Relies on the digits, the letters and F1 to F12 each having consecutive values in VirtualKey.
VirtualKey offset(VirtualKey base, int by) {
  return static_cast<VirtualKey>(static_cast<int>(base) + by);
}

}  // namespace

Result<void, std::string> copy_text_to_clipboard(platform::Clipboard& clipboard,
                                                 std::string_view text) {
  verify_on_main_thread();
  if (auto copied = clipboard.set_text(text); !copied) {
    return std::unexpected(fmt::format("Failed to copy to clipboard: {}", copied.error()));
  }
  return {};
}

std::optional<VirtualKey> key_from_name(std::string_view name) {
  const std::string upper = upper_case_for_names(name);
  if (upper.size() == 1) {
    const char c = upper[0];
    // A single space is itself a key name, so names must not be trimmed before they get here.
    if (c == ' ') return VirtualKey::Space;
    if (c >= '0' && c <= '9') return offset(VirtualKey::Digit0, c - '0');
    if (c >= 'A' && c <= 'Z') return offset(VirtualKey::A, c - 'A');
  }
  // The first digit is 1 to 9, so "F0" and "F01" fall through to the table and find nothing there.
  // "F12" gives 1 * 10 + 2 = 12, eleven places after F1; "F13" is refused.
  if (upper.size() >= 2 && upper.size() <= 3 && upper[0] == 'F' && upper[1] >= '1' &&
      upper[1] <= '9') {
    int number = upper[1] - '0';
    if (upper.size() == 3) {
      if (upper[2] < '0' || upper[2] > '9') return std::nullopt;
      number = number * 10 + (upper[2] - '0');
    }
    if (number >= 1 && number <= 12) return offset(VirtualKey::F1, number - 1);
    return std::nullopt;
  }
  struct Named {
    std::string_view name;
    VirtualKey key;
  };
  static constexpr Named kNamed[] = {
      {"SPACE", VirtualKey::Space},   {"ENTER", VirtualKey::Return},
      {"RETURN", VirtualKey::Return}, {"TAB", VirtualKey::Tab},
      {"BACK", VirtualKey::Back},     {"BACKSPACE", VirtualKey::Back},
      {"DEL", VirtualKey::Delete},    {"DELETE", VirtualKey::Delete},
      {"ESC", VirtualKey::Escape},    {"ESCAPE", VirtualKey::Escape},
      {"HOME", VirtualKey::Home},     {"END", VirtualKey::End},
      {"LEFT", VirtualKey::Left},     {"ARROWLEFT", VirtualKey::Left},
      {"UP", VirtualKey::Up},         {"ARROWUP", VirtualKey::Up},
      {"RIGHT", VirtualKey::Right},   {"ARROWRIGHT", VirtualKey::Right},
      {"DOWN", VirtualKey::Down},     {"ARROWDOWN", VirtualKey::Down},
  };
  for (const Named& named : kNamed) {
    if (upper == named.name) return named.key;
  }
  return std::nullopt;
}

std::optional<VirtualKey> modifier_from_name(std::string_view name) {
  const std::string upper = upper_case_for_names(name);
  if (upper == "CTRL" || upper == "CONTROL") return VirtualKey::Control;
  if (upper == "ALT" || upper == "MENU") return VirtualKey::Menu;
  if (upper == "SHIFT") return VirtualKey::Shift;
  if (upper == "WIN" || upper == "WINDOWS" || upper == "META" || upper == "SUPER") {
    return VirtualKey::LeftWin;
  }
  return std::nullopt;
}

// Every name is resolved before the list is built, so a step with an unknown name yields an error
// and no inputs at all.
Result<std::vector<KeyInput>, std::string> key_step_inputs(const KeyStep& step) {
  const auto key = key_from_name(step.key);
  if (!key) return std::unexpected(fmt::format("Unknown key: {}", step.key));
  std::vector<VirtualKey> modifiers;
  for (const std::string& name : step.modifiers) {
    const auto modifier = modifier_from_name(name);
    if (!modifier) return std::unexpected(fmt::format("Unknown modifier: {}", name));
    modifiers.push_back(*modifier);
  }
  std::vector<KeyInput> inputs;
  // Two inputs per modifier and two for the key: Ctrl+V makes four, Control down, V down, V up,
  // Control up.
  inputs.reserve(modifiers.size() * 2 + 2);
  for (VirtualKey modifier : modifiers) inputs.push_back({modifier, false});
  inputs.push_back({*key, false});
  inputs.push_back({*key, true});
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) inputs.push_back({*it, true});
  return inputs;
}

namespace {

// The keys pressed among the first `accepted` inputs and not released after them, in press order.
// The same modifier may be listed twice, so presses and releases are counted per key.
std::vector<VirtualKey> keys_left_down(const std::vector<KeyInput>& inputs, std::size_t accepted) {
  // For Ctrl+Shift+V with 3 of 6 inputs accepted, this ends as Control, Shift, V; with 4 accepted,
  // V has been released and Control, Shift remain. `accepted` must not exceed the number of
  // inputs.
  std::vector<VirtualKey> still_down;
  for (std::size_t i = 0; i < accepted; ++i) {
    if (!inputs[i].release) {
      still_down.push_back(inputs[i].key);
      continue;
    }
    // Searched from the back, so that a release cancels the latest press of its key and leaves an
    // earlier one standing.
    for (auto it = still_down.rbegin(); it != still_down.rend(); ++it) {
      if (*it == inputs[i].key) {
        // A reverse iterator's base() lies one past its element, hence the step forward first. The
        // erase invalidates `it`, so the loop has to end here.
        still_down.erase(std::next(it).base());
        break;
      }
    }
  }
  return still_down;
}

// Releases the keys from the last to the first, one call each, so that a refused release does
// not keep the others down.
void release_keys(platform::KeyInjector& injector, std::vector<VirtualKey> keys,
                  std::function<void()> done) {
  // End of the recursion: `done` runs once the last release has been answered, or at once when no
  // key was down.
  if (keys.empty()) return done();
  const VirtualKey last = keys.back();
  keys.pop_back();
  injector.send_inputs({KeyInput{last, true}},
                       [&injector, keys = std::move(keys), done = std::move(done)](
                           std::size_t) mutable { release_keys(injector, std::move(keys), done); });
}

}  // namespace

void send_key_step(platform::KeyInjector& injector, std::vector<KeyInput> inputs,
                   KeySequenceDone done) {
  verify_on_main_thread();
  // The injector gets a copy, because the callback needs the full list to work out which keys are
  // still down.
  std::vector<KeyInput> batch = inputs;
  injector.send_inputs(std::move(batch), [&injector, inputs = std::move(inputs),
                                          done = std::move(done)](std::size_t sent) {
    if (sent >= inputs.size()) return done({});
    // A key left down would stay held for the whole desktop.
    release_keys(injector, keys_left_down(inputs, sent), [sent, total = inputs.size(), done] {
      // Reported after the releases, so the caller does not hear of the failure while they are
      // still being sent.
      done(std::unexpected(fmt::format("SendInput failed: sent {} of {} inputs", sent, total)));
    });
  });
}

namespace {

// What one replay needs from its first step to its last. The callbacks share ownership of it, but
// injector, shell and runtime are only referenced and must outlive the replay.
struct AsyncSequence {
  KeySequence sequence;
  platform::KeyInjector& injector;
  platform::Shell& shell;
  AsyncRuntime& runtime;
  KeySequenceDone done;
};

// Main thread: sends step `index`; once the desktop has taken it, arms the timer for the next one.
void send_step_on_main(std::shared_ptr<AsyncSequence> run, std::size_t index) {
  // Names are looked up when the step's turn comes, so an unknown key in the third step is found
  // after the first two were sent.
  auto inputs = key_step_inputs(run->sequence.steps[index]);
  if (!inputs) return run->done(std::unexpected(inputs.error()));
  send_key_step(run->injector, std::move(*inputs), [run, index](Result<void, std::string> result) {
    // The last step ends here as well, so `index + 1` below is a valid step.
    if (!result || index + 1 == run->sequence.steps.size()) {
      run->done(std::move(result));
      return;
    }
    auto next = [run, index] {
      // The timer belongs to the runtime, while send_key_step checks for the main thread, so the
      // next step is posted back there.
      run->shell.post_to_main([run, index] { send_step_on_main(run, index + 1); });
    };
    // Without a delay the timer is skipped, but the next step is still posted to the main thread.
    if (run->sequence.delay_ms == 0) {
      next();
    } else {
      run->runtime.run_after(std::chrono::milliseconds(run->sequence.delay_ms), std::move(next));
    }
  });
}

}  // namespace

void send_key_sequence_async(KeySequence sequence, platform::KeyInjector& injector,
                             platform::Shell& shell, AsyncRuntime& runtime, KeySequenceDone done) {
  auto run = std::make_shared<AsyncSequence>(
      AsyncSequence{std::move(sequence), injector, shell, runtime, std::move(done)});
  // Steps must not be empty past this point, as the first post reads step 0. The early success is
  // posted too, so that `done` runs on the main thread whichever thread called.
  if (!run->sequence.enabled || run->sequence.steps.empty()) {
    shell.post_to_main([run] { run->done({}); });
    return;
  }
  shell.post_to_main([run] { send_step_on_main(run, 0); });
}

}  // namespace tavrik
