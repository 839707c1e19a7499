#pragma once
// The start of a browser sign-in: an authorization-code request with PKCE (S256). The secret half
// (the verifier) and the state stay in memory in one PendingSignIn slot until the callback takes
// them; the browser only ever sees the challenge and the state.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "infra/guarded.h"
#include "platform/url_opener.h"

namespace tavrik {

// The unreserved characters of RFC 3986, in this order.
inline constexpr std::string_view kPkceCharset =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
inline constexpr std::size_t kVerifierLength = 128;
inline constexpr std::size_t kStateLength = 32;
// The deep link a sign-in returns on, and the prefix callbacks are recognised by.
inline constexpr std::string_view kAuthCallbackUrl = "tavrik://auth/callback";

struct PendingPkce {
  std::string verifier;  // never logged, never returned to a caller
  std::string state;
};

// At most one sign-in waits for its return. Any thread; the mutex is held only to swap the slot.
class PendingSignIn {
 public:
  // Puts a new pending sign-in in place of whatever waited before.
  void replace(PendingPkce pending);
  // Takes the pending sign-in out, leaving the slot empty.
  std::optional<PendingPkce> take();

 private:
  Guarded<std::optional<PendingPkce>> slot_;
};

// `length` characters drawn uniformly from kPkceCharset by the operating system's CSPRNG.
std::string random_pkce_text(std::size_t length);

// base64url without padding of SHA-256(verifier): always 43 characters.
std::string code_challenge(std::string_view verifier);

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (upper-case hex digits).
std::string percent_encode(std::string_view text);

// The web sign-in page URL for a challenge and a state.
std::string sign_in_url(std::string_view login_page_url, std::string_view challenge,
                        std::string_view state);

struct PkceParams {
  std::string challenge;
  std::string state;
};

// Makes a new pending sign-in in `pending` and answers its challenge and state. Prints
// "PKCE params generated (challenge=XXXXXXXX..., state=XXXXXXXX...)" with 8 characters of each.
PkceParams generate_pkce_params(PendingSignIn& pending);

// The `login` operation: a new pending sign-in, then the sign-in page opened in the default
// browser. Answers the URL, or "Failed to open browser: {}" (the sign-in then stays pending).
// Blocks while the desktop starts the browser: never on the main thread.
Result<std::string, std::string> login(PendingSignIn& pending, platform::UrlOpener& opener,
                                       std::string_view login_page_url);

}  // namespace tavrik
