/*
 * Maps command names to handlers that turn plain C++ lists and results into JSON. A handler
 * returning CommandResult answers when it returns; one that receives a CommandAnswer moves it into
 * a blocking job or a completion callback, which answers later. The free functions at the end
 * supply the data and the URL rule and know nothing of JSON. Nothing here is kept between calls:
 * the stored key sequence is read from the shared settings each time.
 */
#include "app/utility_commands.h"

#include <memory>
#include <span>
#include <string_view>

#include "app/command_args.h"
#include "base/result.h"
#include "context/app_context.h"
#include "dictation/output.h"

namespace tavrik {

namespace {

// Keeps the order of the steps. It starts from an explicit array so that an empty sequence is
// still a list.
Json steps_to_json(const std::vector<KeyStep>& steps) {
  Json list = Json::array();
  for (const KeyStep& step : steps) {
    list.push_back(Json{{"modifiers", step.modifiers}, {"key", step.key}});
  }
  return list;
}

// Enumerating asks the audio server, so it runs on the blocking pool and answers from there.
void list_microphones(const AppHandle& app, const CommandCall&, CommandAnswer answer) {
  // The job may run after this function has returned, so it owns the answer. The input layer is
  // captured by reference and has to outlive the job.
  app.runtime.spawn_blocking([&input = app.services.audio_input, answer = std::move(answer)] {
    Json list = Json::array();
    for (const MicrophoneInfo& mic : list_input_microphones(input)) {
      list.push_back(Json{{"id", mic.id}, {"name", mic.name}, {"is_default", mic.is_default}});
    }
    answer(std::move(list));
  });
}

CommandResult get_available_keys(const AppHandle&, const CommandCall&) {
  return Json(available_keys());
}

CommandResult get_available_modifiers(const AppHandle&, const CommandCall&) {
  return Json(available_modifiers());
}

CommandResult get_current_version(const AppHandle&, const CommandCall&) {
  return Json(std::string(kAppVersion));
}

CommandResult get_preset_sequences(const AppHandle&, const CommandCall&) {
  Json list = Json::array();
  for (const KeySequencePreset& preset : preset_sequences()) {
    list.push_back(Json{{"name", preset.name}, {"steps", steps_to_json(preset.steps)}});
  }
  return list;
}

// The steps go out on the main thread and the delays run as timers, so the main thread stays
// free whatever `delay_ms` holds; the call is answered after the last step.
void execute_key_sequence(const AppHandle& app, const CommandCall&, CommandAnswer answer) {
  // A copy, so a settings change during the delays does not alter the sequence being sent.
  const KeySequence sequence =
      app.state->app_config.with([](const AppConfig& c) { return c.key_sequence; });
  // The callback owns the answer, since this function returns before the last step: a failed send
  // passes its error text on, a complete one answers null.
  send_key_sequence_async(sequence, app.services.key_injector, app.shell(), app.runtime,
                          [answer = std::move(answer)](Result<void, std::string> sent) {
                            if (!sent) {
                              answer(std::unexpected(std::move(sent.error())));
                            } else {
                              answer(Json(nullptr));
                            }
                          });
}

CommandResult open_url(const AppHandle& app, const CommandCall& call) {
  // TRY returns string_arg's error to the caller, and nothing is opened.
  auto url = TRY(string_arg(call, "url"));
  if (!is_openable_url(url)) return std::unexpected(std::string("Only HTTPS URLs are allowed"));
  // Waits for the hand-over on this runtime worker.
  if (auto opened = app.services.url_opener.open(url); !opened) {
    return std::unexpected("Failed to open URL: " + opened.error());
  }
  return Json(nullptr);
}

}  // namespace

// The third field is a handler that returns its answer, the fourth one that is handed the answer
// to call. An entry using the fourth therefore has nullptr in the third. open_url is the one Async
// entry; it waits for the opener.
std::vector<CommandSpec> utility_commands() {
  return {
      {"list_microphones", CommandKind::Sync, nullptr, list_microphones},
      {"get_available_keys", CommandKind::Sync, get_available_keys},
      {"get_available_modifiers", CommandKind::Sync, get_available_modifiers},
      {"get_current_version", CommandKind::Sync, get_current_version},
      {"get_preset_sequences", CommandKind::Sync, get_preset_sequences},
      {"execute_key_sequence", CommandKind::Sync, nullptr, execute_key_sequence},
      {"open_url", CommandKind::Async, open_url},
  };
}

std::vector<MicrophoneInfo> list_input_microphones(platform::AudioInput& input) {
  std::vector<MicrophoneInfo> list;
  auto devices = input.input_devices();
  if (!devices) return list;
  for (const auto& device : *devices) {
    auto name = device->name();
    if (!name) continue;
    // The description is only for reading and falls back to the name when empty; the id is the
    // name in both cases.
    std::string shown = device->description();
    if (shown.empty()) shown = *name;
    // list.empty() is evaluated before the push, so the flag goes to the first device that gets
    // in, not to the first enumerated: if device 0 has no readable name and is skipped, device 1
    // is marked.
    list.push_back(MicrophoneInfo{*name, std::move(shown), list.empty()});
  }
  return list;
}

std::vector<std::string> available_keys() {
  std::vector<std::string> keys;
  // 26 letters, then 10 digits, 12 named keys and 12 function keys make the 60. The string_view
  // keeps the literal's terminating zero out of the loop.
  for (char letter : std::string_view("VCXAZYSBDEFGHIJKLMNOPQRTUW")) keys.emplace_back(1, letter);
  for (char digit = '0'; digit <= '9'; ++digit) keys.emplace_back(1, digit);
  for (const char* name : {"Enter", "Tab", "Space", "Backspace", "Delete", "Escape", "Home", "End",
                           "Left", "Right", "Up", "Down"}) {
    keys.emplace_back(name);
  }
  for (int f = 1; f <= 12; ++f) keys.push_back("F" + std::to_string(f));
  return keys;
}

std::vector<std::string> available_modifiers() { return {"Ctrl", "Shift", "Alt", "Win"}; }

// Each preset ends with Ctrl+V, after the steps that select, delete or move. The keys and
// modifiers used all occur in available_keys and available_modifiers, so the editor can show each
// step; keep that true for a new preset.
std::vector<KeySequencePreset> preset_sequences() {
  const KeyStep ctrl_v{{"Ctrl"}, "V"};
  const KeyStep ctrl_a{{"Ctrl"}, "A"};
  const KeyStep end{{}, "End"};
  return {
      {"Coller (Ctrl+V)", {ctrl_v}},
      {"Remplacer tout (Ctrl+A, Ctrl+V)", {ctrl_a, ctrl_v}},
      {"Effacer et coller (Ctrl+A, Suppr, Ctrl+V)", {ctrl_a, KeyStep{{}, "Delete"}, ctrl_v}},
      {"Ajouter en fin (End, Ctrl+V)", {end, ctrl_v}},
      {"Nouvelle ligne + coller (End, Enter, Ctrl+V)", {end, KeyStep{{}, "Enter"}, ctrl_v}},
  };
}

bool is_openable_url(std::string_view url) { return url.starts_with("https://"); }

}  // namespace tavrik
