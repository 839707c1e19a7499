#include "account/token_refresh.h"

#include <array>
#include <limits>
#include <mutex>
#include <utility>

#include "base/ignore.h"
#include "base/json.h"
#include "base/log.h"
#include "base/result.h"
#include "base/strict_json.h"
#include "context/endpoints.h"
#include "net/http_client.h"

namespace tavrik {

Result<RefreshResponse, std::string> parse_refresh_response(std::string_view body) {
  static constexpr std::array<std::string_view, 3> kFields = {"access_token", "refresh_token",
                                                              "expires_in"};
  // Repeats are refused only among the three fields: what else the service sends (its "user"
  // record) is not read.
  auto json = TRY(parse_strict_json(body, DuplicateKeys::Keep));
  if (!json.is_object()) return std::unexpected(invalid_type_message(json, "", "an object"));
  auto fields = TRY(record_fields(json, "", kFields, kFields.size()));
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (fields[i] == nullptr) return std::unexpected(missing_field_message("", kFields[i]));
  }
  auto access = TRY(read_json_string(*fields[0], "access_token"));
  auto refresh = TRY(read_json_string(*fields[1], "refresh_token"));
  auto expires_in = TRY(read_json_u64(*fields[2], "expires_in"));
  return RefreshResponse{std::move(access), std::move(refresh), expires_in};
}

RefreshSettings default_refresh_settings(platform::Clock& clock) {
  return RefreshSettings{auth_base_url(), auth_api_key(), kAuthHttpTimeout,
                         [&clock] { return unix_seconds(clock.now()); }};
}

namespace {

// Statuses that say the service could not deal with the request now, not that it refused the
// refresh token: signing the user out for them would lose a sign-in that is still good.
bool is_transient_status(long status) { return status >= 500 || status == 408 || status == 429; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

Result<std::string, RefreshFailure> request_body(const std::string& refresh_token) {
  Json body = Json::object();
  body["refresh_token"] = refresh_token;
  try {
    return body.dump();
  } catch (const Json::exception&) {
    // A refresh token that is not valid UTF-8 can never be sent.
    return std::unexpected(RefreshFailure::Rejected);
  }
}

// Held for a whole refresh, so a refresh token is never sent twice by racing callers.
std::mutex& refresh_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Result<AuthTokens, RefreshFailure> refresh_tokens(TokenStore& store,
                                                  const std::string& refresh_token,
                                                  const RefreshSettings& settings) {
  auto body = TRY(request_body(refresh_token));

  auto client = HttpClient::create(HttpClientOptions{settings.timeout});
  if (!client) return std::unexpected(RefreshFailure::Unreachable);

  HttpRequest request;
  request.method = "POST";
  request.url = settings.auth_base_url + std::string(kRefreshTokenPath);
  // The raw body brings its own Content-Type header, after "apikey".
  request.headers = {{"apikey", settings.api_key}};
  request.body = RawBody{"application/json", std::move(body)};
  request.max_body_bytes = kTokenAnswerMaxBytes;
  auto response = (*client)->perform(request);
  // A request refused before sending (a key holding a line break, an unusable URL) is a fault of
  // this build's settings, not a verdict on the tokens.
  if (!response) return std::unexpected(RefreshFailure::Unreachable);
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(is_transient_status(response->status) ? RefreshFailure::Unreachable
                                                                 : RefreshFailure::Rejected);
  }

  auto answer = parse_refresh_response(response->body);
  if (!answer) return std::unexpected(RefreshFailure::BadAnswer);

  AuthTokens tokens{std::move(answer->access_token), std::move(answer->refresh_token),
                    saturating_add(settings.now(), answer->expires_in)};
  // Signing out here would throw away the only tokens the service still honours.
  if (auto saved = store.save_tokens(tokens); !saved) {
    log::error("WARNING: Auth tokens refreshed but not stored, kept until exit: {}", saved.error());
    return tokens;
  }
  log::info("Auth tokens refreshed successfully");
  return tokens;
}

std::optional<std::string> get_valid_access_token(TokenStore& store,
                                                  const RefreshSettings& settings) {
  auto tokens = store.current();
  if (!tokens) return std::nullopt;
  if (access_token_is_fresh(*tokens, settings.now())) return tokens->access_token;

  std::lock_guard<std::mutex> refreshing(refresh_mutex());
  // Another caller may have refreshed (or signed out) while this one waited.
  tokens = store.current();
  if (!tokens) return std::nullopt;
  if (access_token_is_fresh(*tokens, settings.now())) return tokens->access_token;

  auto refreshed = refresh_tokens(store, tokens->refresh_token, settings);
  if (refreshed) return refreshed->access_token;
  if (refreshed.error() != RefreshFailure::Unreachable) {
    ignore_failure(store.logout(), "Failed to sign out after the refused refresh", Shown::InLog);
  }
  return std::nullopt;
}

}  // namespace tavrik
