#pragma once
// The authentication service as the application meets it:
// - the web sign-in page GET /auth/login?app_redirect&code_challenge&code_challenge_method=S256
//   &state, which signs the user in at once and sends the browser back to app_redirect with a
//   one-time code and the state (302);
// - POST /auth/v1/token?grant_type=pkce with {"code", "code_verifier"}: the verifier must match the
//   code's challenge (S256); the code is good once;
// - POST /auth/v1/token?grant_type=refresh_token with {"refresh_token": "..."}: valid refresh
//   tokens are exchanged for a new pair (the old refresh token is used up).
// Both token grants need "apikey" and one "Content-Type: application/json" (a request with two
// "Content-Type" lines is refused with 400, as an intermediary may do). Unknown codes and tokens
// are refused with 400. Answers of the token endpoint can be scripted (status, body, delay) and
// every request is recorded. Mount it with mount_auth_endpoints.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
class Server;
}

namespace tavrik::testing {

struct AuthRequestRecord {
  std::string grant_type;
  std::string apikey;
  std::string content_type;
  std::string body;
  std::size_t content_type_headers = 1;  // how many "Content-Type" lines the request carried
};

struct ScriptedAuthAnswer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

class AuthEmulatorState {
 public:
  // The "apikey" the service expects; empty accepts any key.
  void set_api_key(std::string key);
  // Makes refresh_token exchangeable once.
  void add_refresh_token(std::string refresh_token);
  // Seconds of life reported for new access tokens.
  void set_expires_in(std::uint64_t seconds);
  // The next answers, in order, instead of the service's own.
  void script(ScriptedAuthAnswer answer);
  // Back to a fresh service: no key, no tokens, no script, no records.
  void reset();

  // Who the sign-in page signs in (the sub and email of the access tokens it leads to).
  void set_sign_in_user(std::string sub, std::string email);
  struct LoginAnswer {
    int status;
    std::string location;  // the redirect, for 302
    std::string body;
  };
  // The sign-in page's work: checks the query and answers the redirect.
  LoginAnswer login_page(const std::string& app_redirect, const std::string& code_challenge,
                         const std::string& code_challenge_method, const std::string& state);

  std::vector<AuthRequestRecord> requests() const;
  // The pair issued by the last successful exchange.
  std::optional<std::pair<std::string, std::string>> last_issued() const;

  // The handler's work; any thread.
  struct Answer {
    int status;
    std::string body;
    std::chrono::milliseconds delay;
  };
  Answer handle(AuthRequestRecord request);

 private:
  mutable std::mutex mutex_;
  std::string api_key_;
  std::set<std::string> refresh_tokens_;
  std::uint64_t expires_in_ = 3600;
  std::vector<ScriptedAuthAnswer> scripted_;
  std::vector<AuthRequestRecord> requests_;
  std::optional<std::pair<std::string, std::string>> last_issued_;
  std::uint64_t serial_ = 0;
  std::map<std::string, std::string> codes_;  // code -> challenge
  std::string sign_in_sub_ = "user-signed-in";
  std::string sign_in_email_ = "signed.in@example.com";

  Answer issue(const std::string& sub, const std::string& email);
};

// Adds the token endpoint to `server`; `state` must outlive the server's use of it.
void mount_auth_endpoints(httplib::Server& server, AuthEmulatorState& state);

// base64url without padding, as JWT pieces are written.
std::string base64url(std::string_view bytes);

// A signed-looking JWT whose payload holds sub and email, for tokens a test or the emulator issues.
std::string make_test_jwt(const std::string& sub, const std::string& email);

}  // namespace tavrik::testing
