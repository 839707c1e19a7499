#pragma once
// The authentication service's token endpoint as the application meets it:
// POST /auth/v1/token?grant_type=refresh_token with "apikey", "Content-Type: application/json" and
// {"refresh_token": "..."} (a request with two "Content-Type" lines is refused with 400, as an
// intermediary may do). Valid refresh tokens are exchanged for a new pair (the old refresh
// token is used up); unknown ones are refused with 400. Answers can be scripted (status, body,
// delay) and every request is recorded. Mount it on a cpp-httplib server with
// mount_auth_endpoints.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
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
};

// Adds the token endpoint to `server`; `state` must outlive the server's use of it.
void mount_auth_endpoints(httplib::Server& server, AuthEmulatorState& state);

// A signed-looking JWT whose payload holds sub and email, for tokens a test or the emulator issues.
std::string make_test_jwt(const std::string& sub, const std::string& email);

}  // namespace tavrik::testing
