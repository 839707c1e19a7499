#pragma once
// The signed-in user's tokens: one in-memory cache (TOKEN_CACHE, Components::tokens), kept in the
// desktop's credential store across restarts. Tokens are never written to a plain file; the
// `auth_tokens.json` of earlier installs is only read, moved into the credential store and
// deleted.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "infra/guarded.h"
#include "platform/credential_store.h"

namespace tavrik {

struct AuthTokens {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at = 0;  // Unix seconds

  bool operator==(const AuthTokens&) const = default;
};

// The credential-store entry and the legacy token file.
inline constexpr std::string_view kCredentialService = "tavrik";
inline constexpr std::string_view kCredentialAccount = "auth_tokens";
inline constexpr std::string_view kTokenFileName = "auth_tokens.json";
// Two tokens and their expiry: a few KiB.
inline constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;

// An access token counts only while it has more than this many seconds of life left.
inline constexpr std::uint64_t kTokenRefreshMarginSecs = 300;

// Whole seconds since 1970-01-01 00:00 UTC, any fraction dropped; 0 for a time before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point time);

// Whether the access token is still usable at `now`: now + 300 < expires_at, strictly.
bool access_token_is_fresh(const AuthTokens& tokens, std::uint64_t now);

// The stored form: compact JSON, keys "access_token", "refresh_token", "expires_at" in that
// order. Fails with "Failed to serialize tokens: {}" when a token is not valid UTF-8.
Result<std::string, std::string> serialize_tokens(const AuthTokens& tokens);
// Reads the stored form. Keys may come in any order and others are ignored; each of the three
// must occur once, the tokens as strings, expires_at as an unsigned 64-bit integer, and nothing
// but white space may follow the object. Anything else gives nullopt.
std::optional<AuthTokens> parse_stored_tokens(std::string_view text);

// The cache with its persistent places. The first use of any member loads the tokens (credential
// store first, else the legacy file) exactly once; concurrent first users wait for that load.
// The cache's mutex is held only to copy, replace or clear the value, never during store or file
// work. Writers (save_tokens, logout) are serialised against each other, so the cache and the
// credential store always end up holding the tokens of the same call. Every member may block on
// the credential store: call them off the main thread, or preload() early on a worker so the main
// thread only ever copies.
class TokenStore {
 public:
  // `credentials` outlives the store.
  TokenStore(platform::CredentialStore& credentials, std::filesystem::path token_file);
  TokenStore(const TokenStore&) = delete;
  TokenStore& operator=(const TokenStore&) = delete;

  // Runs the first-use load if it has not run yet.
  void preload();

  // A copy of the current tokens; nullopt when signed out.
  std::optional<AuthTokens> current();

  // Replaces the cached tokens (kept whatever follows), then writes them to the credential store.
  // Errors: "Failed to serialize tokens: {}", "Failed to store tokens in the credential store: {}".
  Result<void, std::string> save_tokens(const AuthTokens& tokens);

  // Signs out: clears the cache, deletes the legacy token file when there is one, and removes the
  // credential-store entry (also when the file could not be deleted, so no stored sign-in
  // survives; failures of that removal are ignored). Error: "Failed to delete token file: {}"
  // with the system's text.
  Result<void, std::string> logout();

 private:
  Guarded<std::optional<AuthTokens>>& cache();
  std::optional<AuthTokens> load_tokens();

  platform::CredentialStore& credentials_;
  std::filesystem::path token_file_;
  std::once_flag loaded_;
  Guarded<std::optional<AuthTokens>> cache_;
  std::mutex write_mutex_;
};

}  // namespace tavrik
