#include "dictation/recording_controller.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/json.h"
#include "core/overlay_placement.h"
#include "dictation/stop_and_delivery.h"

namespace tavrik {

namespace {

using namespace std::chrono_literals;

constexpr auto kWatchdogTick = 1s;
constexpr auto kLimitPause = 100ms;
constexpr auto kCancelPause = 50ms;
constexpr auto kDoneHideDelay = 800ms;
constexpr auto kErrorHideDelay = 3s;

std::uint8_t raw(RecordingPhase phase) { return static_cast<std::uint8_t>(phase); }

bool swap_phase(AppState& state, RecordingPhase from, RecordingPhase to) {
  std::uint8_t expected = raw(from);
  return state.phase.compare_exchange_strong(expected, raw(to));
}

bool is_current(const AppState& state, std::uint64_t generation) {
  return state.recording_generation.load() == generation;
}

void emit_value(const AppHandle& app, std::string_view event, const Json& payload) {
  (void)app.shell->emit(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void print_line(std::FILE* stream, const std::string& line) {
  fmt::print(stream, "{}\n", line);
  std::fflush(stream);
}

// The end of a recording the controller discards (cancel, watchdog limit, cancel hotkey): its
// session goes, and the overlay too unless a newer recording already shows it.
void discard_recording(const AppHandle& app, std::uint64_t generation) {
  std::optional<RecordingSession> session = take_session(*app.state->session_slot, generation);
  session.reset();
  if (is_current(*app.state, generation)) hide_overlay(app);
}

struct Watchdog {
  AppHandle app;
  ServicesPtr services;
  std::uint64_t generation = 0;
  AsyncRuntime::Clock::time_point started;
  bool warned = false;
};

void watchdog_tick(const std::shared_ptr<Watchdog>& watchdog) {
  const AppHandle& app = watchdog->app;
  AppState& state = *app.state;
  if (state.stop_requested.load()) return;
  // A newer recording has its own watchdog.
  if (!is_current(state, watchdog->generation)) return;
  const RecordingPhase phase = current_phase(state);
  if (phase != RecordingPhase::Recording) {
    // A microphone failure ended the recording; nobody else removes its cancel hotkey.
    if (phase == RecordingPhase::Error) remove_cancel_hotkey(watchdog->services);
    return;
  }
  const auto elapsed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(app.runtime->now() - watchdog->started)
          .count());
  if (elapsed >= WATCHDOG_WARNING_SECS && !watchdog->warned) {
    watchdog->warned = true;
    emit_value(app, "recording-warning", Json(elapsed));
  }
  if (elapsed < WATCHDOG_LIMIT_SECS) {
    app.runtime->run_after(kWatchdogTick, [watchdog] { watchdog_tick(watchdog); });
    return;
  }
  if (!swap_phase(state, RecordingPhase::Recording, RecordingPhase::Idle)) return;
  app.runtime->run_after(kLimitPause, [watchdog, elapsed] {
    const AppHandle& app = watchdog->app;
    std::optional<RecordingSession> session =
        take_session(*app.state->session_slot, watchdog->generation);
    session.reset();
    // A recording started during the pause holds the cancel hotkey and the overlay now.
    if (is_current(*app.state, watchdog->generation)) {
      remove_cancel_hotkey(watchdog->services);
      hide_overlay(app);
    }
    emit_value(app, "recording-timeout", Json(elapsed));
  });
}

void hide_after(const AppHandle& app, std::uint64_t generation, RecordingPhase from,
                std::chrono::milliseconds delay) {
  app.runtime->run_after(delay, [app, generation, from] {
    if (!is_current(*app.state, generation)) return;
    if (swap_phase(*app.state, from, RecordingPhase::Idle)) hide_overlay(app);
  });
}

Guarded<ServicesPtr>& installed_services() {
  static Guarded<ServicesPtr> services;
  return services;
}

}  // namespace

std::shared_ptr<const DictationServices> with_defaults(DictationServices services) {
  if (!services.create_session) services.create_session = create_recording_session;
  if (!services.start_capture) services.start_capture = spawn_capture_thread;
  if (!services.finalize) services.finalize = finalize_recording;
  if (!services.transcribe) {
    services.transcribe = [](TranscriptionRequest request, TranscriptionDone done) {
      transcribe_audio(std::move(request), default_transcription_services(), std::move(done));
    };
  }
  return std::make_shared<const DictationServices>(std::move(services));
}

std::string_view phase_name(RecordingPhase phase) {
  switch (phase) {
    case RecordingPhase::Idle:
      return "Idle";
    case RecordingPhase::Recording:
      return "Recording";
    case RecordingPhase::Stopping:
      return "Stopping";
    case RecordingPhase::Processing:
      return "Processing";
    case RecordingPhase::Done:
      return "Done";
    case RecordingPhase::Error:
      return "Error";
  }
  return "Unknown";
}

RecordingPhase current_phase(const AppState& state) {
  return static_cast<RecordingPhase>(state.phase.load());
}

std::optional<RecordingSession> take_session(SessionSlot& slot, std::uint64_t generation) {
  auto locked = slot.lock();
  if (!locked->has_value() || (*locked)->generation != generation) return std::nullopt;
  std::optional<RecordingSession> taken = std::move(*locked);
  locked->reset();
  return taken;
}

void remove_cancel_hotkey(const ServicesPtr& services) {
  if (services && services->hotkeys) services->hotkeys->unregister_cancel_hotkey();
}

std::expected<void, std::string> do_start_recording(const AppHandle& app,
                                                    const ServicesPtr& services) {
  AppState& state = *app.state;
  if (!swap_phase(state, RecordingPhase::Idle, RecordingPhase::Recording) &&
      !swap_phase(state, RecordingPhase::Done, RecordingPhase::Recording) &&
      !swap_phase(state, RecordingPhase::Error, RecordingPhase::Recording)) {
    return std::unexpected(fmt::format("Cannot start recording: currently in {} state",
                                       phase_name(current_phase(state))));
  }
  const std::uint64_t generation = state.recording_generation.fetch_add(1) + 1;
  state.stop_requested.store(false);

  std::string microphone_id =
      state.app_config.with([](const AppConfig& c) { return c.microphone_id; });
  auto [enable_agc, overlay_position] = state.app_config.with(
      [](const AppConfig& c) { return std::pair(c.enable_agc, c.overlay_position); });

  RecordingSession session = services->create_session(enable_agc, generation);
  std::optional<RecordingSession> previous;
  {
    auto slot = state.session_slot->lock();
    previous = std::move(*slot);
    *slot = std::move(session);
  }
  // Dropped outside the lock: ending its encoder must not hold up the capture callback.
  previous.reset();

  platform::Shell* shell = app.shell;
  shell->post_to_main([shell, overlay_position = std::move(overlay_position)] {
    show_overlay_for_recording(*shell, overlay_position);
  });

  if (services->hotkeys) {
    const HotkeyCombo combo = cancel_hotkey_combo(state);
    auto registered =
        services->hotkeys->register_cancel_hotkey(combo, cancel_hotkey_handler(app, services));
    if (registered) {
      print_line(stdout, "Cancel hotkey registered");
      // A stop or cancel that came while we registered has already asked for the removal, which
      // the main loop may have carried out before our registration.
      if (is_current(state, generation) && current_phase(state) != RecordingPhase::Recording) {
        remove_cancel_hotkey(services);
      }
    } else {
      print_line(stderr, fmt::format("Failed to register cancel hotkey: {}", registered.error()));
    }
  }

  emit_value(app, "recording-state", Json("recording"));

  if (!state.keep_on_top_running.exchange(true)) keep_overlay_on_top(app);

  services->start_capture(CaptureRequest{
      .app = app,
      .session_slot = state.session_slot,
      .microphone_id = std::move(microphone_id),
      .generation = generation,
      .spawn_error_reset =
          [services](const AppHandle& app) {
            remove_cancel_hotkey(services);
            spawn_error_reset(app);
          },
  });

  app.runtime->spawn(
      [app, services, generation] { recording_watchdog(app, services, generation); });
  return {};
}

void cancel_recording(const AppHandle& app, const ServicesPtr& services, CancelDone done) {
  AppState& state = *app.state;
  std::uint8_t seen = raw(RecordingPhase::Recording);
  if (!state.phase.compare_exchange_strong(seen, raw(RecordingPhase::Idle))) {
    done(std::unexpected(fmt::format("Not recording (current phase: {})",
                                     phase_name(static_cast<RecordingPhase>(seen)))));
    return;
  }
  const std::uint64_t generation = state.recording_generation.load();
  state.stop_requested.store(true);
  remove_cancel_hotkey(services);
  app.runtime->run_after(kCancelPause, [app, generation, done = std::move(done)] {
    discard_recording(app, generation);
    print_line(stdout, "Recording cancelled");
    done({});
  });
}

void toggle_recording(const AppHandle& app, const ServicesPtr& services, TextDone done) {
  const RecordingPhase phase = current_phase(*app.state);
  switch (phase) {
    case RecordingPhase::Stopping:
    case RecordingPhase::Processing:
      done(std::unexpected(fmt::format("Operation in progress ({})", phase_name(phase))));
      return;
    case RecordingPhase::Recording:
      do_stop_recording(app, services, std::move(done));
      return;
    case RecordingPhase::Idle:
    case RecordingPhase::Done:
    case RecordingPhase::Error:
      break;
  }
  auto started = do_start_recording(app, services);
  if (!started) {
    done(std::unexpected(std::move(started.error())));
    return;
  }
  done(std::string("Recording started"));
}

void recording_watchdog(const AppHandle& app, const ServicesPtr& services,
                        std::uint64_t generation) {
  auto watchdog = std::make_shared<Watchdog>(Watchdog{
      .app = app, .services = services, .generation = generation, .started = app.runtime->now()});
  app.runtime->run_after(kWatchdogTick, [watchdog] { watchdog_tick(watchdog); });
}

void hide_overlay_after_done(const AppHandle& app, std::uint64_t generation) {
  hide_after(app, generation, RecordingPhase::Done, kDoneHideDelay);
}

void hide_overlay_after_error(const AppHandle& app, std::uint64_t generation) {
  hide_after(app, generation, RecordingPhase::Error, kErrorHideDelay);
}

void spawn_error_reset(const AppHandle& app) {
  const std::uint64_t generation = app.state->recording_generation.load();
  std::thread([app, generation] {
    std::this_thread::sleep_for(kErrorHideDelay);
    if (!is_current(*app.state, generation)) return;
    if (swap_phase(*app.state, RecordingPhase::Error, RecordingPhase::Idle)) hide_overlay(app);
  }).detach();
}

void hide_overlay(const AppHandle& app) {
  platform::Shell* shell = app.shell;
  shell->post_to_main([shell] {
    if (shell->has_window(OVERLAY_LABEL)) (void)shell->hide_window(OVERLAY_LABEL);
  });
}

platform::ShortcutHandler toggle_hotkey_handler(const AppHandle& app, const ServicesPtr& services) {
  HotkeyTasks tasks{
      .start = [app, services] { hotkey_start_finished(app, do_start_recording(app, services)); },
      .stop =
          [app, services] {
            do_stop_recording(app, services, [app](std::expected<std::string, std::string> r) {
              hotkey_stop_finished(app, r);
            });
          },
  };
  return [app, tasks = std::move(tasks)](const platform::Shortcut&, platform::ShortcutState state) {
    on_hotkey(app, state, tasks);
  };
}

platform::ShortcutHandler cancel_hotkey_handler(const AppHandle& app, const ServicesPtr& services) {
  return [app, services](const platform::Shortcut&, platform::ShortcutState state) {
    if (!services->hotkeys) return;
    on_cancel_hotkey(app, *services->hotkeys, state,
                     [app] { discard_recording(app, app.state->recording_generation.load()); });
  };
}

void install_dictation_services(ServicesPtr services) {
  installed_services().with([&](ServicesPtr& slot) { slot = std::move(services); });
}

ServicesPtr dictation_services() {
  ServicesPtr services = installed_services().copy();
  if (services) return services;
  static const ServicesPtr fallback = with_defaults({});
  return fallback;
}

}  // namespace tavrik
