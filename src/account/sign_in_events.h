#pragma once
// Finishing a browser sign-in that came back as a link, with its report to every window:
// "auth-state-changed" with the new AuthState, or "auth-error" with the bare error text.
#include <string_view>

#include "account/account_services.h"
#include "platform/shell.h"

namespace tavrik {

// Runs the callback to its end; on failure prints prefix + error to standard error first.
// Blocking (the token request): a worker thread, never the main thread.
void complete_callback_login(std::string_view url, std::string_view failure_prefix,
                             AccountServices& account, platform::Shell& shell);

}  // namespace tavrik
