#pragma once
// The return of a browser sign-in: "tavrik://auth/callback?..." turned into stored tokens. Two
// forms: `code` + `state` (the code is exchanged with the pending verifier at the authentication
// service) and the direct form with `access_token`, `refresh_token`, an optional expiry and
// `state`. Both check the state against the pending sign-in and use it up. Nothing here logs a
// token, a code or a verifier.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/pkce.h"
#include "account/token_refresh.h"
#include "account/token_store.h"
#include "base/result.h"

namespace tavrik {

// Assumed lifetime of a directly given access token when the URL carries none.
inline constexpr std::uint64_t kDefaultTokenLifetimeSecs = 3600;
inline constexpr std::string_view kPkceTokenPath = "/auth/v1/token?grant_type=pkce";

struct CallbackParams {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_at;
  std::optional<std::uint64_t> expires_in;
};

// Query-value decoding: "+" is a space, "%XX" a byte (the pair may be "+" and a hex digit, as in
// %+A), anything else stays; the bytes are then read as UTF-8 with U+FFFD for invalid sequences.
std::string url_decode(std::string_view value);

// An optional "+" then at least one digit, no overflow; anything else is nullopt.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// The query (after the first "?", up to the first "#") of a callback URL. Fails with
// "No query params in callback URL".
Result<CallbackParams, std::string> parse_callback_query(std::string_view url);

// The code exchange is answered in the same form as a refresh.
using TokenResponse = RefreshResponse;
inline Result<TokenResponse, std::string> parse_token_response(std::string_view body) {
  return parse_refresh_response(body);
}

// Runs the callback to its end: parse, state check, exchange or direct tokens, save. Answers the
// stored tokens or one of the error texts of the sign-in. Blocks for at most settings.timeout
// plus the credential-store write: call it from a worker, never the main thread.
Result<AuthTokens, std::string> handle_callback_url(std::string_view url, PendingSignIn& pending,
                                                    TokenStore& store,
                                                    const RefreshSettings& settings);

}  // namespace tavrik
