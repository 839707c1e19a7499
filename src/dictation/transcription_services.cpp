// Kept apart from the client so that its tests do not link the account services.
#include "account/hardware_id.h"
#include "account/token_refresh.h"
#include "dictation/transcription.h"

namespace tavrik {

TranscriptionServices default_transcription_services() {
  TranscriptionServices services;
  services.access_token = [] { return get_valid_access_token(); };
  services.hardware_id = [] { return hardware_id(); };
  services.on_token_refused = [] { (void)logout(); };
  return services;
}

}  // namespace tavrik
