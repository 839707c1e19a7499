#include "app/hotkey_commands.h"

#include <string>

#include "app/command_args.h"
#include "base/log.h"
#include "base/result.h"
#include "core/settings_store.h"
#include "dictation/hotkey_registration.h"
#include "dictation/recording_controller.h"

namespace tavrik {

namespace {

CommandResult answer_registration(Result<platform::Registration, std::string> registered) {
  TRY(std::move(registered));
  return Json(nullptr);
}

// Neither reads the keyboard nor the settings.
CommandResult detect_hotkey(const AppHandle&, const CommandCall&) {
  return Json(std::string(kDefaultHotkey));
}

// The setting is left as it is: the page stores a new hotkey through save_settings.
CommandResult update_hotkey(const App& app, const CommandCall& call) {
  auto text = TRY(string_arg(call, "hotkeyStr"));
  return answer_registration(register_hotkey(app, app.components.dictation, text));
}

CommandResult enable_hotkey(const App& app, const CommandCall&) {
  std::string hotkey = app.state->app_config.with([](const AppConfig& c) { return c.hotkey; });
  if (hotkey.empty()) hotkey = kDefaultHotkey;
  log::info("Re-enabling global hotkey: {}", hotkey);
  return answer_registration(register_hotkey(app, app.components.dictation, hotkey));
}

// Removes the cancel hotkey of a running recording too; nothing registers them again by itself.
CommandResult disable_hotkey(const App& app, const CommandCall&) {
  log::info("Disabling global hotkey for detection mode");
  if (auto removed = app.components.hotkeys.unregister_all(); !removed) {
    return std::unexpected("Failed to disable hotkey: " + removed.error());
  }
  return Json(nullptr);
}

// On a desktop that gives applications no global shortcut, the page tells how to bind the
// toggle command instead; null elsewhere.
CommandResult get_hotkey_binding(const AppHandle& app, const CommandCall&) {
  const auto binding = app.services.global_shortcuts.command_binding();
  if (!binding) return Json(nullptr);
  return Json{{"desktop", binding->desktop}, {"command", binding->command}};
}

}  // namespace

std::vector<CommandSpec> hotkey_commands() {
  return {
      {"detect_hotkey", CommandKind::Async, detect_hotkey},
      {"update_hotkey", CommandKind::Sync, update_hotkey},
      {"enable_hotkey", CommandKind::Sync, enable_hotkey},
      {"disable_hotkey", CommandKind::Sync, disable_hotkey},
      {"get_hotkey_binding", CommandKind::Sync, get_hotkey_binding},
  };
}

}  // namespace tavrik
