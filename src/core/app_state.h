#pragma once
// The process-wide shared state, built once at start-up and shared by reference counting. Each
// mutex guards only its own field and is held for one short operation at a time.
//
// Parts owned by the subsystems above the core (the recording slot, warm capture, the history and
// the long-lived components) are held through pointers to types only declared here, so that the
// core never includes a folder above it; include the owner's header to use one. The constructor is
// defined with the start-up code (app/app_state.cpp), which sees every part.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/recording_phase.h"
#include "core/settings_store.h"
#include "infra/guarded.h"
#include "infra/serial_queue.h"

namespace tavrik {

struct RecordingSession;   // audio/recording_session.h
class WarmCaptureHandle;   // audio/warm_capture.h
class NotificationPlayer;  // audio/notification_player.h
class SileroModelCache;    // audio/silero_vad.h
struct History;            // dictation/history.h
struct DictationServices;  // dictation/recording_controller.h
class TokenStore;          // account/token_store.h
struct AccountServices;    // account/account_services.h
class HardwareId;          // account/hardware_id.h

// The recording slot: at most one session, locked by the capture callback for the handling of one
// block and by start, stop, cancel and the watchdog to store or take it.
using SessionSlot = Guarded<std::optional<RecordingSession>>;
// The one warm-capture thread, when warm capture is on.
using WarmCaptureSlot = Guarded<std::optional<WarmCaptureHandle>>;

struct AppState {
  // An empty recording slot, no warm capture, the phase Idle; no component yet.
  AppState(AppConfig config, History history);

  Guarded<AppConfig> app_config;
  std::shared_ptr<Guarded<History>> history_state;
  std::atomic<std::uint8_t> phase{static_cast<std::uint8_t>(RecordingPhase::Idle)};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> keep_on_top_running{false};
  // The capture thread and its callbacks hold their own reference to it.
  std::shared_ptr<SessionSlot> session_slot;
  std::shared_ptr<WarmCaptureSlot> warm_capture;
  // Generation of the current recording: raised by every start, copied into its session and its
  // capture, so that late callbacks of an earlier recording can be told apart.
  std::atomic<std::uint64_t> recording_generation{0};
  // Held for a phase change together with the generation it belongs to (recording_phase.h).
  std::mutex phase_transition;

  // The disk writes of config.json and of history.json, each file's in the order of the changes
  // they save. They run on the runtime's blocking pool: the main thread never waits for a disk.
  SerialQueue config_writes;
  SerialQueue history_writes;

  // The application's long-lived components, built by start-up before the main loop runs. Tests
  // fill the ones they use.
  std::shared_ptr<const DictationServices> dictation;
  std::shared_ptr<NotificationPlayer> sounds;
  std::shared_ptr<SileroModelCache> voice_model;
  std::shared_ptr<TokenStore> tokens;
  std::shared_ptr<HardwareId> hardware_id;
  std::shared_ptr<AccountServices> account;
};

}  // namespace tavrik
