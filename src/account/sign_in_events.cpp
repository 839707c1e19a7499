#include "account/sign_in_events.h"

#include <fmt/format.h>

#include <cstdio>

#include "account/auth_state.h"
#include "account/callback.h"
#include "core/json.h"

namespace tavrik {

void complete_callback_login(std::string_view url, std::string_view failure_prefix,
                             AccountServices& account, platform::Shell& shell) {
  auto tokens = handle_callback_url(url, account.pending, account.tokens, account.auth);
  if (!tokens) {
    fmt::print(stderr, "{}{}\n", failure_prefix, tokens.error());
    std::fflush(stderr);
    (void)shell.emit("auth-error",
                     Json(tokens.error()).dump(-1, ' ', false, Json::error_handler_t::replace));
    return;
  }
  (void)shell.emit("auth-state-changed",
                   serialize_auth_state(signed_in_state(tokens->access_token)));
}

}  // namespace tavrik
