/*
 * Passes a sign-in link to handle_callback_url and tells the shell the outcome: the error text, or
 * a state built from the new access token.
 */
#include "account/sign_in_events.h"

#include "account/auth_state.h"
#include "account/callback.h"
#include "base/ignore.h"
#include "base/json.h"
#include "base/log.h"
#include "core/events.h"

namespace tavrik {

void complete_callback_login(std::string_view url, std::string_view failure_prefix,
                             AccountServices& account, platform::Shell& shell) {
  auto tokens = handle_callback_url(url, account.pending, account.tokens, account.auth);
  // failure_prefix goes into the log line only; the event carries the error without it.
  if (!tokens) {
    log::error("{}{}", failure_prefix, tokens.error());
    emit_event(shell, "auth-error", tokens.error());
    return;
  }
  ignore_failure(
      shell.emit("auth-state-changed", serialize_auth_state(signed_in_state(tokens->access_token))),
      "only a shell that is gone fails");
}

}  // namespace tavrik
