#pragma once
// The access token for an upload: the cached one while it has more than 300 s of life left,
// otherwise a freshly refreshed one from the authentication service, or none (the upload then
// identifies the device by its fingerprint). Nothing here is shown to the user: failures print
// nothing and send no event.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/token_store.h"
#include "base/result.h"
#include "platform/clock.h"

namespace tavrik {

// Total time allowed for the refresh request, from connecting until the body has been read.
inline constexpr std::chrono::seconds kAuthHttpTimeout{15};
// The most of a refresh answer that is read: two tokens and a user record fit many times over.
inline constexpr std::size_t kTokenAnswerMaxBytes = std::size_t{1} << 20;
// Appended to the authentication service's base URL.
inline constexpr std::string_view kRefreshTokenPath = "/auth/v1/token?grant_type=refresh_token";

// The body of a successful refresh answer.
struct RefreshResponse {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in = 0;  // seconds of life of the new access token
};

// Reads a refresh answer: a JSON object in which each of the three keys occurs once (others are
// ignored), the tokens as strings and expires_in as an unsigned 64-bit integer.
Result<RefreshResponse, std::string> parse_refresh_response(std::string_view body);

// Why a refresh did not give new tokens. Only a refusal of the refresh token by the service
// signs the user out; when the service could not be asked (offline, time-out, server trouble)
// the stored tokens are kept for the next attempt.
enum class RefreshFailure {
  Unreachable,  // no client, no connection, TLS failure, time-out, an answer over
                // kTokenAnswerMaxBytes, 5xx, 408 or 429
  Rejected,     // any other status outside 2xx
  BadAnswer,    // a 2xx whose body is not a valid RefreshResponse
};

struct RefreshSettings {
  std::string auth_base_url;  // scheme and host, no trailing "/"
  std::string api_key;        // sent as "apikey"
  std::chrono::milliseconds timeout = kAuthHttpTimeout;
  // Wall-clock Unix seconds.
  std::function<std::uint64_t()> now;
};

// The settings of the running application: the endpoints' build settings (or their environment
// overrides), 15 s, and `clock` (which must outlive the settings).
RefreshSettings default_refresh_settings(platform::Clock& clock);

// Exchanges refresh_token for new tokens and saves them with store.save_tokens. Blocks for at
// most settings.timeout plus the save. On success prints "Auth tokens refreshed successfully".
// New tokens that the credential store refuses are still answered (the cache holds them, and
// the service has used up the old refresh token): one "WARNING: " line on standard error says
// they were not stored.
Result<AuthTokens, RefreshFailure> refresh_tokens(TokenStore& store,
                                                  const std::string& refresh_token,
                                                  const RefreshSettings& settings);

// The access token to send, or nullopt. No tokens: nullopt without a request. A fresh cached
// token is answered without touching the network. Otherwise the tokens are refreshed; a failure
// answers nullopt and, unless the service was merely unreachable, signs the user out (logout,
// result ignored, no event). Refreshes are serialised, so one refresh token is never sent twice:
// a caller that waited for another's refresh answers from the tokens it left.
// Blocking: call it from a worker or the blocking pool, never from the main thread.
std::optional<std::string> get_valid_access_token(TokenStore& store,
                                                  const RefreshSettings& settings);

}  // namespace tavrik
