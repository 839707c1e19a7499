#pragma once
// The process-wide shared state, built once at start-up and shared by reference counting. Each
// mutex guards only its own field and is held for one short operation at a time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/recording_session.h"
#include "audio/warm_capture.h"
#include "core/guarded.h"
#include "core/settings_store.h"
#include "dictation/history.h"

namespace tavrik {

enum class RecordingPhase : std::uint8_t { Idle = 0, Recording, Stopping, Processing, Done, Error };

struct AppState {
  explicit AppState(AppConfig config, History history)
      : app_config(std::move(config)), history_state(std::move(history)) {}

  Guarded<AppConfig> app_config;
  Guarded<History> history_state;
  std::atomic<std::uint8_t> phase{static_cast<std::uint8_t>(RecordingPhase::Idle)};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> keep_on_top_running{false};
  // The recording slot; the capture thread and its callbacks hold their own reference to it.
  std::shared_ptr<SessionSlot> session_slot = std::make_shared<SessionSlot>();
  // The one warm-capture thread, when warm capture is on.
  Guarded<std::optional<WarmCaptureHandle>> warm_capture;
  // Generation of the current recording: raised by every start, copied into its session and its
  // capture, so that late callbacks of an earlier recording can be told apart.
  std::atomic<std::uint64_t> recording_generation{0};
};

}  // namespace tavrik
