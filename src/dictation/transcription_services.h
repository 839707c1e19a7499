#pragma once
// The transcription services of the running application, kept apart from the client so that its
// tests do not link the account services.
#include "account/hardware_id.h"
#include "account/token_store.h"
#include "dictation/transcription.h"
#include "platform/clock.h"

namespace tavrik {

// get_valid_access_token on `tokens` (refreshed with the build's authentication settings and
// `clock`) and the fingerprint of `hardware_id`. No client: the caller adds the one it keeps. The
// arguments outlive every upload.
TranscriptionServices transcription_services(TokenStore& tokens, HardwareId& hardware_id,
                                             platform::Clock& clock);

}  // namespace tavrik
