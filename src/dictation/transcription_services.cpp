#include "dictation/transcription_services.h"

#include "account/hardware_id.h"
#include "account/token_refresh.h"
#include "dictation/transcription.h"

namespace tavrik {

TranscriptionServices transcription_services_for(const AppHandle& app) {
  TranscriptionServices services;
  if (std::shared_ptr<TokenStore> tokens = app.state->tokens) {
    services.access_token = [tokens, settings = default_refresh_settings(app.services->clock)] {
      return get_valid_access_token(*tokens, settings);
    };
    services.on_token_refused = [tokens] { (void)tokens->logout(); };
  }
  if (std::shared_ptr<HardwareId> hardware_id = app.state->hardware_id) {
    services.hardware_id = [hardware_id] { return hardware_id->value(); };
  }
  return services;
}

}  // namespace tavrik
