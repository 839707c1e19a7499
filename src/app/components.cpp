/*
 * Wires the long-lived components to one another and to the platform services. Members are built
 * in the order the header declares them, so each may take a reference to one declared above it, as
 * the dictation services do with the hotkeys, history and tokens. The body then completes the
 * account, whose callbacks run later.
 */
#include "app/components.h"

#include <utility>

#include "account/token_refresh.h"
#include "dictation/transcription_services.h"

namespace tavrik {

Components::Components(const platform::Services& services, AsyncRuntime& runtime,
                       ComponentSettings settings)
    : hotkeys(services.global_shortcuts),
      cancel_hotkey(hotkeys),
      sounds(std::make_shared<NotificationPlayer>(runtime, services.audio_output, services.clock)),
      voice_model(std::move(settings.voice_model)),
      tokens(services.credential_store, std::move(settings.token_file)),
      hardware_id(services.machine_identity),
      account(tokens, services.url_opener),
      history(std::move(settings.history)),
      dictation(production_dictation_services(
          hotkeys, cancel_hotkey, *sounds, history, voice_model,
          transcription_services(tokens, hardware_id, services.clock))) {
  account.auth = default_refresh_settings(services.clock);
  account.login_page_url = std::move(settings.login_page_url);
  account.remote_config.api_base_url = std::move(settings.api_base_url);
  account.remote_config.folder = std::move(settings.remote_config_folder);
  // Holding `this` is sound because Components can be neither copied nor moved. The id is asked
  // for at each call.
  account.remote_config.hardware_id = [this] { return hardware_id.value(); };
  account.remote_config.now = [&clock = services.clock] { return unix_seconds(clock.now()); };
  account.obtain_updater = std::move(settings.obtain_updater);
  account.restart = std::move(settings.restart);
}

}  // namespace tavrik
