#pragma once
// The transcription services of the running application, kept apart from the client so that its
// tests do not link the account services.
#include "core/app_handle.h"
#include "dictation/transcription.h"

namespace tavrik {

// The application's own: get_valid_access_token on the application's token store (refreshed with
// the build's authentication settings and the services' clock) and its device fingerprint. No
// client: the caller adds the one it keeps.
TranscriptionServices transcription_services_for(const AppHandle& app);

}  // namespace tavrik
