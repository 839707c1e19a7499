/*
 * Ends the display of a recording's outcome: after a delay the phase goes back to Idle and the
 * overlay is hidden. A timer carries the generation and the phase it was armed for and is not
 * cancelled; when it fires too late, its phase swap fails and it does nothing.
 */
#include "dictation/outcome_timers.h"

#include <chrono>

#include "base/ignore.h"
#include "context/window_defs.h"
#include "core/recording_phase.h"

namespace tavrik {

namespace {

using namespace std::chrono_literals;

constexpr auto kDoneHideDelay = 800ms;
constexpr auto kErrorHideDelay = 3s;

void hide_after(const AppHandle& app, std::uint64_t generation, RecordingPhase from,
                std::chrono::milliseconds delay) {
  app.runtime.run_after(delay, [app, generation, from] {
    // When two timers were armed for the same error, the first moves the phase to Idle and the
    // second no longer finds Error.
    if (swap_phase_if_current(*app.state, generation, from, RecordingPhase::Idle)) {
      hide_overlay(app);
    }
  });
}

}  // namespace

void hide_overlay_after_done(const AppHandle& app, std::uint64_t generation) {
  hide_after(app, generation, RecordingPhase::Done, kDoneHideDelay);
}

void hide_overlay_after_error(const AppHandle& app, std::uint64_t generation) {
  hide_after(app, generation, RecordingPhase::Error, kErrorHideDelay);
}

void spawn_error_reset(const AppHandle& app) {
  hide_after(app, app.state->recording_generation.load(), RecordingPhase::Error, kErrorHideDelay);
}

void hide_overlay(const AppHandle& app) {
  platform::Shell& shell = app.shell();
  // The task holds a plain reference, so the shell has to outlive it.
  shell.post_to_main([&shell] {
    if (shell.has_window(kOverlayLabel)) {
      ignore_failure(shell.hide_window(kOverlayLabel), "the next start shows it again");
    }
  });
}

}  // namespace tavrik
