#include "app/setup_app.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "account/hardware_id.h"
#include "app/account_commands.h"
#include "app/settings_commands.h"
#include "audio/notification_player.h"
#include "audio/silero_vad.h"
#include "audio/warm_capture.h"
#include "base/ignore.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "core/app_tray.h"
#include "core/events.h"
#include "core/overlay_placement.h"
#include "dictation/hotkey_registration.h"

namespace tavrik {

namespace {

// On the blocking pool: the audio server may take seconds to answer.
void prewarm_audio(const AppHandle& app) {
  log::info("Pre-warming audio subsystem (WASAPI)...");
  platform::AudioInput& input = app.services.audio_input;
  app.runtime.spawn_blocking([&input] {
    const auto started = std::chrono::steady_clock::now();
    auto devices = input.input_devices();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    if (devices) {
      log::info("Audio pre-warm complete: {} input devices found ({:.0f}ms)", devices->size(), ms);
    } else {
      log::info("Audio pre-warm complete ({:.0f}ms)", ms);
    }
  });
}

// The fingerprint reads the machine's files: done now, on the blocking pool, so that no later
// caller does the first, slow use. The stored sign-in is not read here: a locked keyring would ask
// for its password at every start; the account's own operations, off the main thread, read it.
void preload_hardware_id(const App& app) {
  app.runtime.spawn_blocking([&hardware_id = app.components.hardware_id] { hardware_id.value(); });
}

void start_configured_warm_capture(const App& app) {
  const auto [microphone_id, enabled] = app.state->app_config.with([](const AppConfig& c) {
    return std::pair{c.microphone_id, c.warm_capture_enabled};
  });
  if (!enabled) {
    log::info("Warm capture disabled (default) - microphone will start fresh on each recording");
    return;
  }
  log::info("Warm capture enabled in config - starting continuous microphone capture");
  WarmCaptureHandle handle =
      start_warm_capture(app.runtime, app.services.audio_input, app.services.clock, microphone_id);
  app.components.warm_capture.with(
      [&](std::optional<WarmCaptureHandle>& slot) { slot.emplace(std::move(handle)); });
}

std::string register_configured_hotkey(const App& app) {
  const std::string hotkey =
      app.state->app_config.with([](const AppConfig& c) { return c.hotkey; });
  if (auto registered = register_hotkey(app, app.components.dictation, hotkey)) {
    // A desktop that binds it later says so once it has (report_hotkey_answers).
    if (*registered == platform::Registration::Bound) log::info("Registered hotkey: {}", hotkey);
  } else {
    log::error("Failed to register hotkey '{}': {}", hotkey, registered.error());
    emit_event(app.shell(), "hotkey-error", "hotkey_error");
  }
  return hotkey;
}

void show_startup_overlay(const AppHandle& app, const std::string& hotkey) {
  platform::Shell& shell = app.shell();
  if (!shell.has_window(kOverlayLabel)) return;
  if (auto monitor = shell.primary_monitor()) {
    const platform::PhysicalPoint at =
        overlay_position_for("center", *monitor, kStartBottomOffset, std::nullopt);
    ignore_failure(shell.set_window_position(kOverlayLabel, at), "it shows where it was");
  }
  ignore_failure(shell.show_window(kOverlayLabel), "the message is only a hint");
  force_topmost(shell, kOverlayLabel);
  // The page loads a second or two after this: told now, it would miss the message.
  shell.when_page_listens(kOverlayLabel, "show-startup-message", [app, hotkey] {
    // A recording that started meanwhile owns the overlay.
    if (current_phase(*app.state) != RecordingPhase::Idle) return;
    emit_event(app.shell(), "show-startup-message", hotkey);
  });
  // The timer only hands the hide to the main thread, where it checks the phase last.
  app.runtime.run_after(kStartupOverlayMs,
                        [app] { app.shell().post_to_main([app] { hide_startup_overlay(app); }); });
}

}  // namespace

std::string ui_language_for_locale(std::string_view locale) {
  const std::size_t end = locale.find_first_of("_.@-");
  std::string language(locale.substr(0, end));
  for (char& c : language) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 9> kOffered = {"de", "es", "fi", "fr", "it",
                                                               "nl", "pl", "pt", "sv"};
  for (std::string_view code : kOffered) {
    if (language == code) return language;
  }
  return "en";
}

std::string detect_ui_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return ui_language_for_locale(value);
  }
  return "en";
}

std::optional<std::string> apply_first_launch_language(const AppHandle& app,
                                                       const std::string& detected) {
  const bool unset =
      app.state->app_config.with([](const AppConfig& c) { return c.ui_language.empty(); });
  if (!unset) return std::nullopt;
  log::info("First launch: detected Windows UI language: {}", detected);
  app.state->app_config.with([&](AppConfig& c) {
    c.ui_language = detected;
    if (c.language == "fr") c.language = detected;
    // The language stays in memory when the file cannot be written.
    save_config_in_order(app, c, [](Result<void, std::string> saved) {
      if (!saved) log::error("Failed to save settings: {}", saved.error());
    });
  });
  return detected;
}

void hide_startup_overlay(const AppHandle& app) {
  verify_on_main_thread();
  if (current_phase(*app.state) != RecordingPhase::Idle) return;
  if (!app.shell().has_window(kOverlayLabel)) return;
  ignore_failure(app.shell().hide_window(kOverlayLabel), "the next recording's end hides it");
}

Result<void, std::string> setup_app(const App& app) {
  verify_on_main_thread();
  if (auto tray = build_tray(app.shell(), app.services.tray, app.services.image_decoder); !tray) {
    return tray;
  }
  // The updater needs no registration: each update operation obtains it from the application
  // context's settings. Sign-in links arrive through a second launch (run() serves them), so
  // there is no deep-link listener to register.
  app.components.sounds->start_device_listener();
  prewarm_audio(app);
  // The model file is read off the main thread, and the inference session built from it there
  // too, so that the first recording finds both ready; a recording that comes before waits for
  // the read and builds its own session if none is ready yet. Building it frees several MiB of
  // scratch that would otherwise stay resident in this thread's arena.
  app.runtime.spawn_blocking([&model = app.components.voice_model, &heap = app.services.heap] {
    model.preload();
    model.prepare_session();
    heap.release_free_memory();
  });
  start_configured_warm_capture(app);
  preload_hardware_id(app);
  apply_first_launch_language(app, detect_ui_language());
  // Every dialog of the desktop's belongs to the start, none to the middle of a recording: the
  // cancel hotkey is asked for before the toggle hotkey, which a desktop that asks then binds
  // last, so that no recording starts while one of its questions is open.
  ask_ahead_for_cancel_hotkey(app, app.components.dictation);
  const std::string hotkey = register_configured_hotkey(app);
  show_startup_overlay(app, hotkey);
  schedule_update_check(app);
  return {};
}

}  // namespace tavrik
