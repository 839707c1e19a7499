/*
 * Answers sign-in and token requests from state in memory. The login route stores a challenge
 * under a new code and redirects; the token route passes each request to handle(), which trades
 * that code, or a refresh token, for a new pair made by issue(). The test thread sets up and reads
 * the same state while server threads use it, so the public methods take one mutex and hand out
 * copies. Delays are slept in the route, after the mutex is released.
 */
#include "support/emulator_auth.h"

#include <httplib.h>
#include <sodium.h>

#include <thread>
#include <utility>

#include "account/pkce.h"
#include "base/json.h"

namespace tavrik::testing {

std::string base64url(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The encoded length includes the terminating zero that sodium writes, which is cut off here: 32
  // bytes take a buffer of 44 and leave 43 characters.
  out.resize(out.find('\0'));
  return out;
}

namespace {

std::string error_body(std::string_view error, std::string_view description) {
  Json body = Json::object();
  body["error"] = error;
  body["error_description"] = description;
  return body.dump();
}

}  // namespace

// The third part is fixed text and no signature of the first two, so the token suits only readers
// that take the payload unverified. Equal arguments give equal tokens.
std::string make_test_jwt(const std::string& sub, const std::string& email) {
  Json payload = Json::object();
  payload["sub"] = sub;
  payload["email"] = email;
  payload["role"] = "authenticated";
  return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(payload.dump()) + "." +
         base64url("not a real signature");
}

void AuthEmulatorState::set_api_key(std::string key) {
  std::lock_guard<std::mutex> lock(mutex_);
  api_key_ = std::move(key);
}

void AuthEmulatorState::add_refresh_token(std::string refresh_token) {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh_tokens_.insert(std::move(refresh_token));
}

void AuthEmulatorState::set_expires_in(std::uint64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  expires_in_ = seconds;
}

void AuthEmulatorState::script(ScriptedAuthAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripted_.push_back(std::move(answer));
}

// The user chosen with set_sign_in_user stays. The serial starts again at 0, so names such as
// "refresh-1" are handed out anew after a reset.
void AuthEmulatorState::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  api_key_.clear();
  refresh_tokens_.clear();
  expires_in_ = 3600;
  scripted_.clear();
  requests_.clear();
  last_issued_.reset();
  codes_.clear();
  serial_ = 0;
}

std::vector<AuthRequestRecord> AuthEmulatorState::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::optional<std::pair<std::string, std::string>> AuthEmulatorState::last_issued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_issued_;
}

AuthEmulatorState::Answer AuthEmulatorState::handle(AuthRequestRecord request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before any check, so refused and scripted requests show up in requests() too.
  requests_.push_back(request);
  // A scripted answer comes before the key and grant checks and uses up no code or token; each one
  // serves a single request, oldest first.
  if (!scripted_.empty()) {
    ScriptedAuthAnswer scripted = std::move(scripted_.front());
    scripted_.erase(scripted_.begin());
    return {scripted.status, std::move(scripted.body), scripted.delay};
  }
  if (!api_key_.empty() && request.apikey != api_key_) {
    return {401, R"({"message":"Invalid API key"})", {}};
  }
  if (request.grant_type == "pkce") {
    if (request.content_type != "application/json" || request.content_type_headers != 1) {
      return {400, error_body("invalid_request", "Expected a JSON body"), {}};
    }
    // With exceptions off, malformed text parses to a value that is not an object, so it ends in
    // the same 400 as a wrong shape. Exactly the two named members are accepted; an extra one is
    // refused.
    Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || body.size() != 2 || !body.contains("code") ||
        !body["code"].is_string() || !body.contains("code_verifier") ||
        !body["code_verifier"].is_string()) {
      return {400, error_body("invalid_request", "Expected {\"code\", \"code_verifier\"}"), {}};
    }
    auto code = codes_.find(body["code"].get<std::string>());
    if (code == codes_.end()) {
      return {400, error_body("invalid_grant", "Invalid or used authorization code"), {}};
    }
    // Copied out, because the erase below destroys the map entry it comes from. A wrong verifier
    // therefore costs the code as well, and a retry with the right one gets "Invalid or used
    // authorization code".
    const std::string challenge = code->second;
    codes_.erase(code);  // good once, whatever follows
    if (code_challenge(body["code_verifier"].get<std::string>()) != challenge) {
      return {
          400,
          error_body("invalid_grant", "code challenge does not match previous saved code verifier"),
          {}};
    }
    return issue(sign_in_sub_, sign_in_email_);
  }
  if (request.grant_type != "refresh_token") {
    return {400, error_body("unsupported_grant_type", "Unsupported grant type"), {}};
  }
  if (request.content_type != "application/json" || request.content_type_headers != 1) {
    return {400, error_body("invalid_request", "Expected a JSON body"), {}};
  }
  Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || body.size() != 1 || !body.contains("refresh_token") ||
      !body["refresh_token"].is_string()) {
    return {400, error_body("invalid_request", "Expected {\"refresh_token\": text}"), {}};
  }
  // Each refresh token is good for one exchange, as with the real service.
  auto used = refresh_tokens_.find(body["refresh_token"].get<std::string>());
  if (used == refresh_tokens_.end()) {
    return {400, error_body("invalid_grant", "Invalid Refresh Token: Refresh Token Not Found"), {}};
  }
  // Reached only after all checks passed, so a badly formed request leaves the token usable.
  refresh_tokens_.erase(used);
  // issue() raises the serial before using it, hence the + 1: on a fresh state the first exchange
  // gives "user-1" together with "refresh-1".
  return issue("user-" + std::to_string(serial_ + 1), "user@example.com");
}

// The caller must hold mutex_; it is not recursive, so locking it again here would be an error.
AuthEmulatorState::Answer AuthEmulatorState::issue(const std::string& sub,
                                                   const std::string& email) {
  ++serial_;
  std::string access = make_test_jwt(sub, email);
  std::string refresh = "refresh-" + std::to_string(serial_);
  // The new token joins the accepted set at once, so a client can go on refreshing in a chain
  // without the test adding tokens.
  refresh_tokens_.insert(refresh);
  last_issued_ = std::make_pair(access, refresh);

  Json answer = Json::object();
  answer["access_token"] = access;
  answer["token_type"] = "bearer";
  answer["expires_in"] = expires_in_;
  answer["refresh_token"] = refresh;
  answer["user"] = {{"id", sub}, {"email", email}};
  return {200, answer.dump(), {}};
}

void AuthEmulatorState::set_sign_in_user(std::string sub, std::string email) {
  std::lock_guard<std::mutex> lock(mutex_);
  sign_in_sub_ = std::move(sub);
  sign_in_email_ = std::move(email);
}

AuthEmulatorState::LoginAnswer AuthEmulatorState::login_page(const std::string& app_redirect,
                                                             const std::string& code_challenge,
                                                             const std::string& method,
                                                             const std::string& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An S256 challenge is a 32-byte digest in unpadded base64url, which is always 43 characters. An
  // absent query parameter arrives as empty text and fails here too.
  if (app_redirect != "tavrik://auth/callback" || method != "S256" || code_challenge.size() != 43 ||
      state.empty()) {
    return {400, "", "invalid sign-in request"};
  }
  // Codes and token pairs share one serial: after a reset, a sign-in gives "code-1", its exchange
  // "refresh-2", and the next refresh "user-3" with "refresh-3".
  const std::string code = "code-" + std::to_string(++serial_);
  codes_[code] = code_challenge;
  // The state is encoded so that a character such as & in it cannot split the query.
  return {302, app_redirect + "?code=" + code + "&state=" + percent_encode(state), ""};
}

void mount_auth_endpoints(httplib::Server& server, AuthEmulatorState& state) {
  server.Get("/auth/login", [&state](const httplib::Request& req, httplib::Response& res) {
    AuthEmulatorState::LoginAnswer answer = state.login_page(
        req.get_param_value("app_redirect"), req.get_param_value("code_challenge"),
        req.get_param_value("code_challenge_method"), req.get_param_value("state"));
    res.status = answer.status;
    if (!answer.location.empty()) res.set_header("Location", answer.location);
    res.set_content(answer.body, "text/plain");
  });
  server.Post("/auth/v1/token", [&state](const httplib::Request& req, httplib::Response& res) {
    // The values follow the member order of AuthRequestRecord. The header count is taken
    // separately because get_header_value returns just one of several lines.
    AuthRequestRecord record{req.get_param_value("grant_type"), req.get_header_value("apikey"),
                             req.get_header_value("Content-Type"), req.body,
                             req.get_header_value_count("Content-Type")};
    AuthEmulatorState::Answer answer = state.handle(std::move(record));
    // Sleeping here, outside handle(), lets other requests and the test reach the state meanwhile.
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    res.status = answer.status;
    res.set_content(answer.body, "application/json");
  });
}

}  // namespace tavrik::testing
