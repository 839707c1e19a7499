#include "core/settings_commands.h"

#include <cstdio>
#include <optional>

#include "audio/warm_capture.h"
#include "core/command_args.h"
#include "core/settings_store.h"
#include "dictation/hotkey_registration.h"

namespace tavrik {

namespace {

// Takes the running warm capture out of its slot, stops it and waits for its thread, all under
// the slot's mutex so that a new handle cannot slip in meanwhile.
void stop_warm_capture(AppState& state) {
  state.warm_capture.with([](std::optional<WarmCaptureHandle>& slot) {
    std::optional<WarmCaptureHandle> running = std::exchange(slot, std::nullopt);
    if (running) std::move(*running).stop();
  });
}

// start_warm_capture runs without the mutex; a handle unexpectedly still in the slot is dropped.
void start_warm_capture_into(AppState& state, const std::string& microphone_id) {
  WarmCaptureHandle started = start_warm_capture(microphone_id);
  state.warm_capture.with(
      [&](std::optional<WarmCaptureHandle>& slot) { slot.emplace(std::move(started)); });
}

}  // namespace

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
  const Before before = app.state->app_config.with([](const AppConfig& c) {
    return Before{c.hotkey, c.microphone_id, c.warm_capture_enabled};
  });

  // Written under the settings mutex so that two saves never interleave. A failed write still
  // leaves the new values live: the page already shows them.
  auto saved = app.state->app_config.with([&](AppConfig& live) {
    live = std::move(*settings);
    return save_config(live);
  });
  if (!saved) return std::unexpected(std::move(saved.error()));

  const auto [hotkey, warm_capture_enabled] = app.state->app_config.with([](const AppConfig& c) {
    return std::pair{c.hotkey, c.warm_capture_enabled};
  });
  // Byte for byte: a change of letter case registers again. A failure is only logged.
  if (hotkey != before.hotkey) {
    if (auto registered = register_hotkey(app, hotkey)) {
      std::printf("Updated hotkey: %s -> %s\n", before.hotkey.c_str(), hotkey.c_str());
      std::fflush(stdout);
    } else {
      std::fprintf(stderr, "Failed to update hotkey: %s\n", registered.error().c_str());
    }
  }

  const std::string microphone_id =
      app.state->app_config.with([](const AppConfig& c) { return c.microphone_id; });
  // Decided by the flag before and after the save, never by what the slot holds.
  if (before.warm_capture_enabled && !warm_capture_enabled) {
    std::printf("Warm capture disabled - stopping continuous microphone capture\n");
    std::fflush(stdout);
    stop_warm_capture(*app.state);
  } else if (before.warm_capture_enabled && warm_capture_enabled) {
    if (microphone_id != before.microphone_id) {
      std::printf("Microphone changed: '%s' -> '%s' - restarting warm capture\n",
                  before.microphone_id.c_str(), microphone_id.c_str());
      std::fflush(stdout);
      stop_warm_capture(*app.state);
      start_warm_capture_into(*app.state, microphone_id);
    }
  } else if (!before.warm_capture_enabled && warm_capture_enabled) {
    std::printf("Warm capture enabled - starting continuous microphone capture\n");
    std::fflush(stdout);
    start_warm_capture_into(*app.state, microphone_id);
  }

  return Json(nullptr);
}

}  // namespace tavrik
