/*
 * Changes the recording phase and ties each change to a generation number. begin_recording hands
 * out a new generation, and the two *_if_current functions refuse a change once that number is
 * outdated. All four changes hold phase_transition; current_phase and is_current_recording take no
 * lock themselves, so outside it their answer may be stale by the time it is used.
 */
#include "core/recording_phase.h"

#include "base/result.h"
#include "core/app_state.h"

namespace tavrik {

namespace {

std::uint8_t raw(RecordingPhase phase) { return static_cast<std::uint8_t>(phase); }

}  // namespace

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
  // current_phase casts without checking, so a stored number outside the enum ends up here.
  return "Unknown";
}

RecordingPhase current_phase(const AppState& state) {
  return static_cast<RecordingPhase>(state.phase.load());
}

bool is_current_recording(const AppState& state, std::uint64_t generation) {
  return state.recording_generation.load() == generation;
}

Result<std::uint64_t, RecordingPhase> begin_recording(AppState& state) {
  std::lock_guard lock(state.phase_transition);
  const RecordingPhase seen = current_phase(state);
  if (seen != RecordingPhase::Idle && seen != RecordingPhase::Done &&
      seen != RecordingPhase::Error) {
    return std::unexpected(seen);
  }
  state.phase.store(raw(RecordingPhase::Recording));
  // fetch_add returns the value before the increment: with 4 stored, 5 is both stored and
  // returned.
  return state.recording_generation.fetch_add(1) + 1;
}

Result<std::uint64_t, RecordingPhase> leave_phase(AppState& state, RecordingPhase from,
                                                  RecordingPhase to) {
  std::lock_guard lock(state.phase_transition);
  std::uint8_t seen = raw(from);
  // On a mismatch the exchange writes the phase it found into `seen`, which the error then
  // reports.
  if (!state.phase.compare_exchange_strong(seen, raw(to))) {
    return std::unexpected(static_cast<RecordingPhase>(seen));
  }
  return state.recording_generation.load();
}

bool swap_phase_if_current(AppState& state, std::uint64_t generation, RecordingPhase from,
                           RecordingPhase to) {
  std::lock_guard lock(state.phase_transition);
  // Checked under the lock, since otherwise a recording could begin between this check and the
  // exchange and have its phase changed by an older caller.
  if (!is_current_recording(state, generation)) return false;
  std::uint8_t seen = raw(from);
  return state.phase.compare_exchange_strong(seen, raw(to));
}

bool store_phase_if_current(AppState& state, std::uint64_t generation, RecordingPhase to) {
  std::lock_guard lock(state.phase_transition);
  if (!is_current_recording(state, generation)) return false;
  state.phase.store(raw(to));
  return true;
}

}  // namespace tavrik
