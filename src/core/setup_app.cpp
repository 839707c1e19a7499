/*
 * Brings the application up in a fixed order: tray, sound, voice model, warm capture, language,
 * hotkey, startup overlay and update check. Only a tray failure is returned to the caller; the
 * later steps hand no error back to setup_app. Settings are copied out of the shared state before
 * devices or hotkeys are touched, so the callbacks that read them stay short.
 */
#include "core/setup_app.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "audio/audio_backends.h"
#include "audio/notification_player.h"
#include "audio/silero_vad.h"
#include "audio/warm_capture.h"
#include "core/account_commands.h"
#include "core/overlay_placement.h"
#include "core/settings_store.h"
#include "core/tray.h"
#include "dictation/hotkey_registration.h"

namespace tavrik {

namespace {

// Flushed after each line, because standard output is usually buffered in blocks when it goes to a
// file or pipe.
void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Once per process, whoever calls first.
void start_sound_system() {
  // The initializer of a local static runs once, and other threads arriving meanwhile wait until
  // it has finished.
  static const bool started = [] {
    if (!notification::initialized()) notification::init();
    start_device_listener();
    return true;
  }();
  (void)started;
}

void preload_voice_model_once() {
  static const bool loaded = [] {
    preload_silero_model();
    return true;
  }();
  (void)loaded;
}

void prewarm_audio() {
  const auto started = std::chrono::steady_clock::now();
  // Only the announcement is limited to once; the device listing and its result line run on every
  // call.
  static const bool announced = [] {
    print_line("Pre-warming audio subsystem (WASAPI)...");
    return true;
  }();
  (void)announced;
  auto devices = audio_input()->input_devices();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // A failed listing only leaves the count out of the message, and startup goes on.
  if (devices) {
    print_line(fmt::format("Audio pre-warm complete: {} input devices found ({:.0f}ms)",
                           devices->size(), ms));
  } else {
    print_line(fmt::format("Audio pre-warm complete ({:.0f}ms)", ms));
  }
}

void start_configured_warm_capture(AppState& state) {
  // Both values are copied in one access, so they belong to the same state of the settings.
  const auto [microphone_id, enabled] = state.app_config.with([](const AppConfig& c) {
    return std::pair{c.microphone_id, c.warm_capture_enabled};
  });
  if (!enabled) {
    print_line("Warm capture disabled (default) - microphone will start fresh on each recording");
    return;
  }
  print_line("Warm capture enabled in config - starting continuous microphone capture");
  // Started before the slot is accessed, so the slot is not held while the capture starts. The
  // emplace then destroys any handle already there.
  WarmCaptureHandle handle = start_warm_capture(microphone_id);
  state.warm_capture.with(
      [&](std::optional<WarmCaptureHandle>& slot) { slot.emplace(std::move(handle)); });
}

// Returns the configured key even when registration fails, so the startup overlay still has a text
// to show.
std::string register_configured_hotkey(const AppHandle& app) {
  const std::string hotkey =
      app.state->app_config.with([](const AppConfig& c) { return c.hotkey; });
  if (auto registered = register_hotkey(app, hotkey)) {
    print_line("Registered hotkey: " + hotkey);
  } else {
    std::fprintf(stderr, "Failed to register hotkey '%s': %s\n", hotkey.c_str(),
                 registered.error().c_str());
    (void)app.shell->emit("hotkey-error", "\"hotkey_error\"");
  }
  return hotkey;
}

// Does nothing without an overlay window. The delayed callbacks hold their own copy of app because
// they run after this function has returned.
void show_startup_overlay(const AppHandle& app, const std::string& hotkey) {
  platform::Shell& shell = *app.shell;
  if (!shell.has_window(OVERLAY_LABEL)) return;
  // Without a primary monitor the overlay is still shown, at the position it already has.
  if (auto monitor = shell.primary_monitor()) {
    const platform::PhysicalPoint at =
        overlay_position_for("center", *monitor, START_BOTTOM_OFFSET, std::nullopt);
    (void)shell.set_window_position(OVERLAY_LABEL, at);
  }
  (void)shell.show_window(OVERLAY_LABEL);
  force_topmost(shell, OVERLAY_LABEL);
  (void)shell.emit("show-startup-message", Json(hotkey).dump());
  // The timer only hands the hide to the main thread, where it checks the phase last.
  app.runtime->run_after(STARTUP_OVERLAY_MS,
                         [app] { app.shell->post_to_main([app] { hide_startup_overlay(app); }); });
}

}  // namespace

std::string ui_language_for_locale(std::string_view locale) {
  // Keeps the part before the first separator: "pt_BR.UTF-8" gives "pt" and "de-AT" gives "de".
  // Without a separator the whole text is kept, so "C" becomes "c" and ends as "en".
  const std::size_t end = locale.find_first_of("_.@-");
  std::string language(locale.substr(0, end));
  for (char& c : language) {
    // Lowers ASCII letters only, so the result does not depend on the process locale.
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
  // The first variable that is not empty decides, even if its language is not offered:
  // LC_ALL=ja_JP with LANG=fr_FR gives "en".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return ui_language_for_locale(value);
  }
  return "en";
}

std::optional<std::string> apply_first_launch_language(AppState& state,
                                                       const std::string& detected) {
  const bool unset =
      state.app_config.with([](const AppConfig& c) { return c.ui_language.empty(); });
  if (!unset) return std::nullopt;
  print_line("First launch: detected Windows UI language: " + detected);
  // Saving inside this callback meets save_config's demand that the settings mutex is held.
  state.app_config.with([&](AppConfig& c) {
    c.ui_language = detected;
    // "fr" is the built-in default, so it is taken as not chosen. With "de" detected, "fr" becomes
    // "de" while "es" stays.
    if (c.language == "fr") c.language = detected;
    (void)save_config(c);  // the language stays in memory when the file cannot be written
  });
  return detected;
}

void hide_startup_overlay(const AppHandle& app) {
  // A recording may have started since the overlay was shown and may be using it, so it is hidden
  // only when idle.
  if (static_cast<RecordingPhase>(app.state->phase.load()) != RecordingPhase::Idle) return;
  if (!app.shell->has_window(OVERLAY_LABEL)) return;
  (void)app.shell->hide_window(OVERLAY_LABEL);
}

std::expected<void, std::string> setup_app(const AppHandle& app) {
  // The tray is optional: if either the tray or the image decoder is absent, setup continues
  // without it.
  if (app.tray && app.image_decoder) {
    if (auto tray = build_tray(*app.shell, *app.tray, *app.image_decoder); !tray) return tray;
  }
  // The updater needs no registration: each update operation obtains it from the application
  // context's settings. Sign-in links arrive through a second launch (run() serves them), so
  // there is no deep-link listener to register.
  start_sound_system();
  prewarm_audio();
  preload_voice_model_once();
  start_configured_warm_capture(*app.state);
  // The result can be ignored because the change is already in app_config.
  apply_first_launch_language(*app.state, detect_ui_language());
  const std::string hotkey = register_configured_hotkey(app);
  show_startup_overlay(app, hotkey);
  schedule_update_check(app);
  return {};
}

}  // namespace tavrik
