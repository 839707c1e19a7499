#pragma once
// Who is signed in, as the page shows it: AuthState, computed afresh from the token store for
// every answer and event. The access token's payload is read for display only; its signature
// and claims decide nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/token_store.h"

namespace tavrik {

struct AuthUser {
  std::string id;                    // the token's `sub`
  std::optional<std::string> email;  // null when the payload has none
  bool operator==(const AuthUser&) const = default;
};

struct AuthState {
  bool is_authenticated = false;
  std::optional<AuthUser> user;
  bool operator==(const AuthState&) const = default;
};

// The user named by an access token: three "."-separated pieces, the middle one strict
// base64url without padding holding a UTF-8 JSON object with a string `sub` and an `email` that
// is a string or null (absent counts as null). Anything else gives nullopt.
std::optional<AuthUser> decode_jwt_payload(std::string_view access_token);

// {"is_authenticated":…,"user":null|{"id":…,"email":…|null}}, compact, in this order.
std::string serialize_auth_state(const AuthState& state);

// Signed in with the user of `access_token` (null when it does not decode).
AuthState signed_in_state(std::string_view access_token);

// The state for stored tokens at `now`: signed in while the access token is fresh (more than
// 300 s left), else signed out.
AuthState auth_state_for(const std::optional<AuthTokens>& tokens, std::uint64_t now);

}  // namespace tavrik
