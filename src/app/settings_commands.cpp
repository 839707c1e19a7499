#include "app/settings_commands.h"

#include <optional>
#include <utility>

#include "app/command_args.h"
#include "audio/warm_capture.h"
#include "base/log.h"
#include "base/result.h"
#include "core/app_dir.h"
#include "core/settings_store.h"
#include "dictation/hotkey_registration.h"
#include "infra/file_writes.h"

namespace tavrik {

namespace {

// The settings a save may have to act on, before and after it.
struct Effects {
  std::string hotkey;
  std::string cancel_hotkey;
  std::string microphone_id;
  bool warm_capture_enabled = false;

  static Effects of(const AppConfig& c) {
    return {c.hotkey, c.cancel_hotkey, c.microphone_id, c.warm_capture_enabled};
  }
};

// Takes the running warm capture out of its slot, stops it and waits for its thread, all under
// the slot's mutex so that a new handle cannot slip in meanwhile.
void stop_warm_capture(WarmCaptureSlot& warm_capture) {
  warm_capture.with([](std::optional<WarmCaptureHandle>& slot) {
    std::optional<WarmCaptureHandle> running = std::exchange(slot, std::nullopt);
    if (running) std::move(*running).stop();
  });
}

// start_warm_capture runs without the mutex; a handle unexpectedly still in the slot is dropped.
void start_warm_capture_into(const App& app, const std::string& microphone_id) {
  WarmCaptureHandle started =
      start_warm_capture(app.runtime, app.services.audio_input, app.services.clock, microphone_id);
  app.components.warm_capture.with(
      [&](std::optional<WarmCaptureHandle>& slot) { slot.emplace(std::move(started)); });
}

// Decided by the flag before and after the save, never by what the slot holds. Runs on the write
// queue, after the save's write: stopping waits for the capture thread.
void apply_warm_capture(const App& app, const Effects& before, const Effects& after) {
  const bool enabled = after.warm_capture_enabled;
  const std::string& microphone_id = after.microphone_id;
  if (before.warm_capture_enabled && !enabled) {
    log::info("Warm capture disabled - stopping continuous microphone capture");
    stop_warm_capture(app.components.warm_capture);
  } else if (before.warm_capture_enabled && enabled) {
    if (microphone_id != before.microphone_id) {
      log::info("Microphone changed: '{}' -> '{}' - restarting warm capture", before.microphone_id,
                microphone_id);
      stop_warm_capture(app.components.warm_capture);
      start_warm_capture_into(app, microphone_id);
    }
  } else if (!before.warm_capture_enabled && enabled) {
    log::info("Warm capture enabled - starting continuous microphone capture");
    start_warm_capture_into(app, microphone_id);
  }
}

// Main thread, once config.json holds the save.
void after_save(const App& app, const Effects& before, const Effects& after, CommandAnswer reply) {
  // Byte for byte: a change of letter case registers again. A failure is only logged.
  if (after.hotkey != before.hotkey) {
    if (auto registered = register_hotkey(app, app.components.dictation, after.hotkey)) {
      log::info("Updated hotkey: {} -> {}", before.hotkey, after.hotkey);
    } else {
      log::error("Failed to update hotkey: {}", registered.error());
    }
  }
  // A desktop that asks the user does it now, while the settings are open, rather than during
  // the next recording.
  if (after.cancel_hotkey != before.cancel_hotkey || after.hotkey != before.hotkey) {
    ask_ahead_for_cancel_hotkey(app, app.components.dictation);
  }
  const bool warm_change =
      before.warm_capture_enabled != after.warm_capture_enabled ||
      (after.warm_capture_enabled && after.microphone_id != before.microphone_id);
  if (!warm_change) return reply(Json(nullptr));
  app.state->config_writes.post(app.runtime, [app, before, after, reply] {
    apply_warm_capture(app, before, after);
    reply(Json(nullptr));
  });
}

}  // namespace

std::vector<CommandSpec> settings_commands() {
  return {
      {"get_settings", CommandKind::Sync, get_settings},
      {"save_settings", CommandKind::Sync, nullptr, save_settings},
  };
}

CommandResult get_settings(const AppHandle& app, const CommandCall&) {
  const AppConfig copy = app.state->app_config.copy();
  return app_config_to_json(copy);
}

void save_config_in_order(const AppHandle& app, const AppConfig& config, ConfigSaved saved) {
  auto text = serialize_config(config);
  if (!text) return saved(std::unexpected(std::move(text.error())));
  write_file_in_order(app.state->config_writes, app.runtime, app_dir() / "config.json",
                      std::move(*text), std::move(saved));
}

void save_settings(const App& app, const CommandCall& call, CommandAnswer reply) {
  auto settings = read_arg(call, "settings", [](const Json& value, std::string_view) {
    return app_config_from_json(value, FieldPresence::Required);
  });
  if (!settings) return reply(std::unexpected(std::move(settings.error())));

  const Effects after = Effects::of(*settings);
  // Before and the replacement under one hold of the mutex: two saves never interleave, and the
  // file text is queued in the order the settings changed. A failed write still leaves the new
  // values live: the page already shows them.
  app.state->app_config.with([&](AppConfig& live) {
    const Effects before = Effects::of(live);
    live = std::move(*settings);
    save_config_in_order(app, live, [app, before, after, reply](Result<void, std::string> saved) {
      if (!saved) return reply(std::unexpected(std::move(saved.error())));
      app.shell().post_to_main(
          [app, before, after, reply] { after_save(app, before, after, reply); });
    });
  });
}

}  // namespace tavrik
