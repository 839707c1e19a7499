#pragma once
// The recording phase and its changes. A change that must know which recording it acts on reads
// or raises AppState::recording_generation together with the phase, under
// AppState::phase_transition, so that a recording starting at the same moment can never be taken
// for the one a stop, a cancel or a timer meant. The lock is held for those few instructions only.
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace tavrik {

struct AppState;

enum class RecordingPhase : std::uint8_t { Idle = 0, Recording, Stopping, Processing, Done, Error };

// Display text of a phase ("Idle", "Recording", ...).
std::string_view phase_name(RecordingPhase phase);
RecordingPhase current_phase(const AppState& state);

// Whether `generation` is still the latest recording.
bool is_current_recording(const AppState& state, std::uint64_t generation);

// Idle, Done or Error -> Recording, raising the generation; answers the new generation, or the
// phase found when it was none of those three.
Result<std::uint64_t, RecordingPhase> begin_recording(AppState& state);

// `from` -> `to`; answers the generation of the recording that was in `from`, or the phase found
// when it was another.
Result<std::uint64_t, RecordingPhase> leave_phase(AppState& state, RecordingPhase from,
                                                  RecordingPhase to);

// `from` -> `to`, only while `generation` is the latest recording and its phase is `from`.
bool swap_phase_if_current(AppState& state, std::uint64_t generation, RecordingPhase from,
                           RecordingPhase to);

// Stores `to` while `generation` is the latest recording, whatever its phase; false (nothing
// written) once a newer recording has started.
bool store_phase_if_current(AppState& state, std::uint64_t generation, RecordingPhase to);

}  // namespace tavrik
