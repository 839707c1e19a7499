#include "core/settings_commands.h"

#include "core/command_args.h"
#include "core/settings_store.h"

namespace tavrik {

std::vector<CommandSpec> settings_commands() {
  return {
      {"get_settings", CommandKind::Sync, get_settings},
      {"save_settings", CommandKind::Sync, save_settings},
  };
}

CommandResult get_settings(const AppHandle& app, const CommandCall&) {
  const AppConfig copy = app.state->app_config.copy();
  return app_config_to_json(copy);
}

CommandResult save_settings(const AppHandle& app, const CommandCall& call) {
  auto settings = read_arg(call, "settings", [](const Json& value, std::string_view) {
    return app_config_from_json(value, FieldPresence::Required);
  });
  if (!settings) return std::unexpected(std::move(settings.error()));

  struct Before {
    std::string hotkey;
    std::string microphone_id;
    bool warm_capture_enabled;
  };
  [[maybe_unused]] const Before before = app.state->app_config.with([](const AppConfig& c) {
    return Before{c.hotkey, c.microphone_id, c.warm_capture_enabled};
  });

  // Written under the settings mutex so that two saves never interleave. A failed write still
  // leaves the new values live: the page already shows them.
  auto saved = app.state->app_config.with([&](AppConfig& live) {
    live = std::move(*settings);
    return save_config(live);
  });
  if (!saved) return std::unexpected(std::move(saved.error()));

  // FIXME: register the toggle hotkey again when before.hotkey differs from the new text.

  [[maybe_unused]] const std::string microphone_id =
      app.state->app_config.with([](const AppConfig& c) { return c.microphone_id; });
  // FIXME: start, stop or restart warm capture from before.warm_capture_enabled, the new flag and
  // before.microphone_id / microphone_id.

  return Json(nullptr);
}

}  // namespace tavrik
