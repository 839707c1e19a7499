#pragma once
// The overlay at the end of a recording's outcome: the timers that bring the phase back to Idle
// and hide the overlay, shared by the recording controller and the stop. Each acts only while its
// recording is still the current one, so a newer recording keeps its phase and its overlay.
#include <cstdint>

#include "core/app_handle.h"

namespace tavrik {

// After 800 ms: Done -> Idle and hide, only while `generation` is still the current recording.
void hide_overlay_after_done(const AppHandle& app, std::uint64_t generation);
// After 3 s: Error -> Idle and hide, the same way.
void hide_overlay_after_error(const AppHandle& app, std::uint64_t generation);
// The microphone side's 3 s return from Error to Idle (a runtime timer), for the recording current
// at the call.
void spawn_error_reset(const AppHandle& app);

// Any thread. Hides the window "overlay" on the main thread when it exists; errors ignored.
void hide_overlay(const AppHandle& app);

}  // namespace tavrik
