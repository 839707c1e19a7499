#pragma once
// The application's long-lived components, built once by run() over the platform services and
// passed by reference to what uses them (through App). Each member exists from construction to
// the process's end; start-up stops every thread that uses one before the process ends.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "account/account_services.h"
#include "account/hardware_id.h"
#include "account/token_store.h"
#include "account/updater.h"
#include "audio/notification_player.h"
#include "audio/silero_vad.h"
#include "audio/warm_capture.h"
#include "base/result.h"
#include "dictation/cancel_hotkey.h"
#include "dictation/dictation_services.h"
#include "dictation/history.h"
#include "dictation/hotkeys.h"
#include "infra/async_runtime.h"
#include "infra/guarded.h"
#include "platform/services.h"

namespace tavrik {

// What the components are made of besides the platform services and the runtime.
struct ComponentSettings {
  History history;
  std::filesystem::path token_file;
  std::filesystem::path voice_model;
  // The account's endpoints and the folder of the remote configuration's cache.
  std::string login_page_url;
  std::string api_base_url;
  std::filesystem::path remote_config_folder;
  std::function<Result<std::unique_ptr<Updater>, std::string>()> obtain_updater;
  // Ends the process and starts the installed version.
  std::function<void()> restart;
};

struct Components {
  // `services` and `runtime` outlive the components.
  Components(const platform::Services& services, AsyncRuntime& runtime, ComponentSettings settings);
  Components(const Components&) = delete;
  Components& operator=(const Components&) = delete;

  Hotkeys hotkeys;
  CancelHotkey cancel_hotkey;
  // Shared with its own device watch, which may outlive a player that goes.
  const std::shared_ptr<NotificationPlayer> sounds;
  SileroModelCache voice_model;
  TokenStore tokens;
  HardwareId hardware_id;
  AccountServices account;
  // The live history, under its mutex; history.json follows it.
  Guarded<History> history;
  WarmCaptureSlot warm_capture;
  // The recording controller's collaborators over the members above (tests may put scripted
  // steps in their place).
  ServicesPtr dictation;
};

}  // namespace tavrik
