#pragma once
// The process-wide shared state, built once at start-up and shared by reference counting. Each
// mutex guards only its own field and is held for one short operation at a time. The parts owned
// by the subsystems above the core (the recording slot, warm capture, the history and the
// long-lived components) are kept with those components (app/components.h), which start-up
// builds beside it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "core/recording_phase.h"
#include "core/settings_store.h"
#include "infra/guarded.h"
#include "infra/serial_queue.h"

namespace tavrik {

struct AppState {
  // The phase Idle, no recording yet.
  explicit AppState(AppConfig config) : app_config(std::move(config)) {}

  Guarded<AppConfig> app_config;
  std::atomic<std::uint8_t> phase{static_cast<std::uint8_t>(RecordingPhase::Idle)};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> keep_on_top_running{false};
  // Generation of the current recording: raised by every start, copied into its session and its
  // capture, so that late callbacks of an earlier recording can be told apart.
  std::atomic<std::uint64_t> recording_generation{0};
  // Held for a phase change together with the generation it belongs to (recording_phase.h).
  std::mutex phase_transition;

  // The disk writes of config.json and of history.json, each file's in the order of the changes
  // they save. They run on the runtime's blocking pool: the main thread never waits for a disk.
  SerialQueue config_writes;
  SerialQueue history_writes;
};

}  // namespace tavrik
