/*
 * Runs a recording's life from start to discard, tying each delayed step to the generation number
 * that begin_recording handed out. A start puts a session in the shared slot, then registers the
 * cancel hotkey, launches capture and spawns the watchdog, each of them given that number. Cancel
 * and the time limit first move the phase, so that a competing stop is refused, and drop the
 * session after a short pause. What runs after a pause takes the session by generation and checks
 * it again before hiding the overlay.
 */
#include "dictation/recording_controller.h"

#include <chrono>

#include "base/log.h"
#include "base/result.h"
#include "core/events.h"
#include "core/overlay_placement.h"
#include "dictation/hotkey_presses.h"
#include "dictation/outcome_timers.h"
#include "dictation/stop_and_delivery.h"

namespace tavrik {

namespace {

using namespace std::chrono_literals;

constexpr auto kWatchdogTick = 1s;
// The phase is already Idle when either pause below begins, so another recording can start before
// it ends.
constexpr auto kLimitPause = 100ms;
constexpr auto kCancelPause = 50ms;

// The end of a recording the controller discards (cancel, watchdog limit, cancel hotkey): its
// session goes, and the overlay too unless a newer recording already shows it.
void discard_recording(const AppHandle& app, const ServicesPtr& services,
                       std::uint64_t generation) {
  std::optional<RecordingSession> session = take_session(*services->session_slot, generation);
  // Destroys the session here instead of at scope end, so it is gone before the overlay is hidden.
  session.reset();
  if (is_current_recording(*app.state, generation)) hide_overlay(app);
}

struct Watchdog {
  AppHandle app;
  ServicesPtr services;
  std::uint64_t generation = 0;
  AsyncRuntime::Clock::time_point started;
  // Elapsed time stays past the warning mark on later ticks; this flag keeps the event to one.
  bool warned = false;
};

// Each tick arms the next one, so returning without run_after ends the watchdog and lets the last
// closure free its shared state.
void watchdog_tick(const std::shared_ptr<Watchdog>& watchdog) {
  const AppHandle& app = watchdog->app;
  AppState& state = *app.state;
  // This flag is shared by all recordings and cleared by each start, so it cannot stand in for the
  // generation check that follows.
  if (state.stop_requested.load()) return;
  // A newer recording has its own watchdog.
  if (!is_current_recording(state, watchdog->generation)) return;
  const RecordingPhase phase = current_phase(state);
  if (phase != RecordingPhase::Recording) {
    // A microphone failure ended the recording; nobody else removes its cancel hotkey.
    if (phase == RecordingPhase::Error) {
      watchdog->services->cancel_hotkey.unregister_cancel_hotkey(app, watchdog->generation);
    }
    return;
  }
  // Measured from the start, not by counting ticks, so late timers add no drift. The cast
  // truncates: 43,199.9 s counts as 43,199 and the warning waits for the next tick.
  const auto elapsed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(app.runtime.now() - watchdog->started)
          .count());
  if (elapsed >= kWatchdogWarningSecs && !watchdog->warned) {
    watchdog->warned = true;
    emit_event(app.shell(), "recording-warning", elapsed);
  }
  if (elapsed < kWatchdogLimitSecs) {
    app.runtime.run_after(kWatchdogTick, [watchdog] { watchdog_tick(watchdog); });
    return;
  }
  // A stop or cancel may have changed the phase since it was read above. The swap then fails and
  // the ending is left to that caller.
  if (!swap_phase_if_current(state, watchdog->generation, RecordingPhase::Recording,
                             RecordingPhase::Idle)) {
    return;
  }
  app.runtime.run_after(kLimitPause, [watchdog, elapsed] {
    const AppHandle& app = watchdog->app;
    std::optional<RecordingSession> session =
        take_session(*watchdog->services->session_slot, watchdog->generation);
    session.reset();
    watchdog->services->cancel_hotkey.unregister_cancel_hotkey(app, watchdog->generation);
    // A recording started during the pause shows the overlay now.
    if (is_current_recording(*app.state, watchdog->generation)) hide_overlay(app);
    emit_event(app.shell(), "recording-timeout", elapsed);
  });
}

}  // namespace

Result<void, std::string> do_start_recording(const AppHandle& app, const ServicesPtr& services) {
  AppState& state = *app.state;
  const auto began = begin_recording(state);
  if (!began) {
    return std::unexpected(
        fmt::format("Cannot start recording: currently in {} state", phase_name(began.error())));
  }
  const std::uint64_t generation = *began;
  // Clears what an earlier stop or cancel left behind; a leftover true would end the new watchdog
  // at its first tick.
  state.stop_requested.store(false);

  std::string microphone_id =
      state.app_config.with([](const AppConfig& c) { return c.microphone_id; });
  auto [enable_agc, overlay_position] = state.app_config.with(
      [](const AppConfig& c) { return std::pair(c.enable_agc, c.overlay_position); });

  RecordingSession session = services->create_session(app, enable_agc, generation);
  // Error also permits a start, so the slot may still hold the session of a recording that no stop
  // or cancel took out.
  std::optional<RecordingSession> previous;
  {
    auto slot = services->session_slot->lock();
    previous = std::move(*slot);
    *slot = std::move(session);
  }
  // Dropped outside the lock: ending its encoder must not hold up the capture callback.
  previous.reset();

  platform::Shell& shell = app.shell();
  // The capture binds to the Shell itself, not to the local reference, so the Shell has to outlive
  // the posted task.
  shell.post_to_main([&shell, overlay_position = std::move(overlay_position)] {
    show_overlay_for_recording(shell, overlay_position);
  });
  services->cancel_hotkey.register_cancel_hotkey(app, generation,
                                                 cancel_hotkey_handler(app, services, generation));

  emit_event(shell, "recording-state", "recording");

  // exchange returns the old value, so of several starts only the one that finds false launches
  // the task.
  if (!state.keep_on_top_running.exchange(true)) keep_overlay_on_top(app);

  // Capture is handed the slot, so the new session must already be in it.
  services->start_capture(CaptureRequest{
      .app = app,
      .session_slot = services->session_slot,
      .microphone_id = std::move(microphone_id),
      .generation = generation,
      .spawn_error_reset =
          [services, generation](const AppHandle& app) {
            // Frees the hotkey without waiting for the watchdog, which does the same when a tick
            // finds Error.
            services->cancel_hotkey.unregister_cancel_hotkey(app, generation);
            // Calls the free function, not the field of the same name being filled here.
            spawn_error_reset(app);
          },
  });

  app.runtime.spawn([app, services, generation] { recording_watchdog(app, services, generation); });
  // The TCP and TLS handshakes happen while the user speaks, not after the stop.
  if (services->open_upload_connection) services->open_upload_connection(app);
  return {};
}

void cancel_recording(const AppHandle& app, const ServicesPtr& services, CancelDone done) {
  AppState& state = *app.state;
  const auto left = leave_phase(state, RecordingPhase::Recording, RecordingPhase::Idle);
  if (!left) {
    done(std::unexpected(
        fmt::format("Not recording (current phase: {})", phase_name(left.error()))));
    return;
  }
  const std::uint64_t generation = *left;
  // Makes the watchdog quit at its next tick.
  state.stop_requested.store(true);
  services->cancel_hotkey.unregister_cancel_hotkey(app, generation);
  app.runtime.run_after(kCancelPause, [app, services, generation, done = std::move(done)] {
    discard_recording(app, services, generation);
    log::info("Recording cancelled");
    done({});
  });
}

// The phase read here only picks a branch. The start and stop functions check it again themselves,
// so a change in between comes back as their error text through `done`.
void toggle_recording(const AppHandle& app, const ServicesPtr& services, TextDone done) {
  const RecordingPhase phase = current_phase(*app.state);
  switch (phase) {
    case RecordingPhase::Stopping:
    case RecordingPhase::Processing:
      done(std::unexpected(fmt::format("Operation in progress ({})", phase_name(phase))));
      return;
    case RecordingPhase::Recording:
      do_stop_recording(app, services, [done = std::move(done)](StopOutcome outcome) {
        done(std::move(outcome.result));
      });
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
  // The clock starts when this spawned task runs, slightly after the recording itself.
  auto watchdog = std::make_shared<Watchdog>(Watchdog{
      .app = app, .services = services, .generation = generation, .started = app.runtime.now()});
  app.runtime.run_after(kWatchdogTick, [watchdog] { watchdog_tick(watchdog); });
}

platform::ShortcutHandler toggle_hotkey_handler(const AppHandle& app, const ServicesPtr& services) {
  HotkeyTasks tasks{
      .start = [app, services] { hotkey_start_finished(app, do_start_recording(app, services)); },
      .stop =
          [app, services] {
            // Unlike toggle_recording, this passes on `superseded`, so the hotkey layer can tell
            // that a newer recording has begun.
            do_stop_recording(app, services, [app](StopOutcome outcome) {
              hotkey_stop_finished(app, outcome.result, outcome.superseded);
            });
          },
  };
  return [app, tasks = std::move(tasks)](const platform::Shortcut&, platform::ShortcutState state) {
    on_hotkey(app, state, tasks);
  };
}

platform::ShortcutHandler cancel_hotkey_handler(const AppHandle& app, const ServicesPtr& services,
                                                std::uint64_t generation) {
  // The generation is fixed at registration, so a late press still names the recording it was
  // registered for.
  return [app, services, generation](const platform::Shortcut&, platform::ShortcutState state) {
    on_cancel_hotkey(
        app, services->cancel_hotkey, generation, state,
        [app, services](std::uint64_t cancelled) { discard_recording(app, services, cancelled); });
  };
}

platform::ShortcutHandler cancel_hotkey_handler(const AppHandle& app, const ServicesPtr& services) {
  return [app, services](const platform::Shortcut& shortcut, platform::ShortcutState state) {
    // Read at each press, not when the handler is made, so one handler serves successive
    // recordings.
    const std::uint64_t current = app.state->recording_generation.load();
    cancel_hotkey_handler(app, services, current)(shortcut, state);
  };
}

}  // namespace tavrik
