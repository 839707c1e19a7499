#include "account/token_store.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "base/ignore.h"
#include "base/json.h"
#include "base/result.h"
#include "base/strict_json.h"
#include "infra/file_loader.h"

namespace tavrik {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point time) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch());
  // duration_cast truncates toward zero, so -0.5 s would read as 0 too; both count as 1970.
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

bool access_token_is_fresh(const AuthTokens& tokens, std::uint64_t now) {
  // Written as a subtraction so a clock near the end of time cannot wrap around.
  return tokens.expires_at > kTokenRefreshMarginSecs &&
         now < tokens.expires_at - kTokenRefreshMarginSecs;
}

Result<std::string, std::string> serialize_tokens(const AuthTokens& tokens) {
  Json json = Json::object();
  json["access_token"] = tokens.access_token;
  json["refresh_token"] = tokens.refresh_token;
  json["expires_at"] = tokens.expires_at;
  try {
    return json.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(fmt::format("Failed to serialize tokens: {}", e.what()));
  }
}

std::optional<AuthTokens> parse_stored_tokens(std::string_view text) {
  auto json = parse_strict_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  auto access = json->find("access_token");
  auto refresh = json->find("refresh_token");
  auto expires = json->find("expires_at");
  if (access == json->end() || refresh == json->end() || expires == json->end()) {
    return std::nullopt;
  }
  auto access_token = read_json_string(*access, "access_token");
  auto refresh_token = read_json_string(*refresh, "refresh_token");
  auto expires_at = read_json_u64(*expires, "expires_at");
  if (!access_token || !refresh_token || !expires_at) return std::nullopt;
  return AuthTokens{*std::move(access_token), *std::move(refresh_token), *expires_at};
}

TokenStore::TokenStore(platform::CredentialStore& credentials, std::filesystem::path token_file)
    : credentials_(credentials), token_file_(std::move(token_file)) {}

void TokenStore::preload() { cache(); }

Guarded<std::optional<AuthTokens>>& TokenStore::cache() {
  // The load runs before the mutex is reachable, so readers never wait behind store work later.
  std::call_once(loaded_, [this] { *cache_.lock() = load_tokens(); });
  return cache_;
}

std::optional<AuthTokens> TokenStore::current() { return cache().copy(); }

std::optional<AuthTokens> TokenStore::load_tokens() {
  auto stored = credentials_.read(kCredentialService, kCredentialAccount);
  if (stored && *stored) {
    if (auto tokens = parse_stored_tokens(**stored)) return tokens;
  }

  auto content = read_existing_file(token_file_, kMaxTokenFileBytes);
  if (!content || !*content) return std::nullopt;
  auto tokens = parse_stored_tokens(**content);
  if (!tokens) return std::nullopt;

  // Move the legacy file into the store; it goes only once the store holds the tokens.
  auto secret = serialize_tokens(*tokens);
  if (secret && credentials_.write(kCredentialService, kCredentialAccount, *secret)) {
    std::error_code ignored;
    std::filesystem::remove(token_file_, ignored);
  }
  return tokens;
}

Result<void, std::string> TokenStore::save_tokens(const AuthTokens& tokens) {
  auto& cached = cache();
  std::lock_guard<std::mutex> writer(write_mutex_);
  *cached.lock() = tokens;
  auto secret = TRY(serialize_tokens(tokens));
  auto written = credentials_.write(kCredentialService, kCredentialAccount, secret);
  if (!written) {
    return std::unexpected(
        fmt::format("Failed to store tokens in the credential store: {}", written.error()));
  }
  return {};
}

Result<void, std::string> TokenStore::logout() {
  auto& cached = cache();
  std::lock_guard<std::mutex> writer(write_mutex_);
  *cached.lock() = std::nullopt;

  Result<void, std::string> result;
  std::error_code error;
  // symlink_status: a link named like the file is removed itself, never its target.
  if (std::filesystem::symlink_status(token_file_, error).type() !=
      std::filesystem::file_type::not_found) {
    if (!error) std::filesystem::remove(token_file_, error);
    if (error) {
      result = std::unexpected(fmt::format("Failed to delete token file: {}", error.message()));
    }
  }
  // Even when the file stays, the entry goes: a sign-out must not come back at the next start.
  ignore_failure(credentials_.remove(kCredentialService, kCredentialAccount),
                 "Failed to remove the stored sign-in", Shown::InLog);
  return result;
}

}  // namespace tavrik
