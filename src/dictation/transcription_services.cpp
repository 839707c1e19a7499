/*
 * Ties the upload's callbacks to the token store and the hardware id, which they capture by
 * reference and query at upload time.
 */
#include "dictation/transcription_services.h"

#include "account/token_refresh.h"
#include "base/ignore.h"

namespace tavrik {

TranscriptionServices transcription_services(TokenStore& tokens, HardwareId& hardware_id,
                                             platform::Clock& clock) {
  TranscriptionServices services;
  // The refresh settings are built once, here, and kept inside the callback.
  services.access_token = [&tokens, settings = default_refresh_settings(clock)] {
    return get_valid_access_token(tokens, settings);
  };
  services.on_token_refused = [&tokens] {
    ignore_failure(tokens.logout(), "Failed to sign out after the refused token", Shown::InLog);
  };
  services.hardware_id = [&hardware_id] { return hardware_id.value(); };
  return services;
}

}  // namespace tavrik
