/*
 * Turns stored tokens into the sign-in state shown to the page, and that state into JSON text.
 * Freshness alone decides whether someone is signed in; the payload only supplies the user to
 * show, so a fresh token with an unreadable payload gives a signed-in state without a user.
 * Decoding works from the outside in: split at the dots, base64url, UTF-8, JSON, then field types,
 * and a failure at one step ends it with nullopt.
 */
#include "account/auth_state.h"

#include <sodium.h>

#include <vector>

#include "base/json.h"
#include "base/strict_json.h"

namespace tavrik {

namespace {

std::optional<std::string> base64url_decode(std::string_view text) {
  std::vector<unsigned char> bytes(text.size() * 3 / 4 + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  // libsodium refuses padding in this variant, a lone spare character and non-zero unused bits;
  // the end pointer tells whether it stopped early on a character outside the alphabet.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(bytes.data()), length);
}

// dump() with its default strict handler throws on invalid UTF-8, so a trial serialization serves
// as the check.
bool is_valid_utf8(std::string_view text) {
  try {
    Json(std::string(text)).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

}  // namespace

std::optional<AuthUser> decode_jwt_payload(std::string_view access_token) {
  const std::size_t first = access_token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = access_token.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (access_token.find('.', second + 1) != std::string_view::npos) return std::nullopt;

  // For "a.b.c", first is 1 and second is 3, so substr(2, 1) yields "b".
  auto payload = base64url_decode(access_token.substr(first + 1, second - first - 1));
  if (!payload || !is_valid_utf8(*payload)) return std::nullopt;
  auto json = parse_strict_json(*payload);
  if (!json || !json->is_object()) return std::nullopt;
  auto sub = json->find("sub");
  if (sub == json->end() || !sub->is_string()) return std::nullopt;
  AuthUser user{sub->get<std::string>(), std::nullopt};
  if (auto email = json->find("email"); email != json->end()) {
    if (email->is_string()) {
      user.email = email->get<std::string>();
    } else if (!email->is_null()) {
      // An email of another type, such as a number, rejects the whole user and not just the email.
      return std::nullopt;
    }
  }
  return user;
}

std::string serialize_auth_state(const AuthState& state) {
  Json json = Json::object();
  json["is_authenticated"] = state.is_authenticated;
  if (state.user) {
    Json user = Json::object();
    user["id"] = state.user->id;
    user["email"] = state.user->email ? Json(*state.user->email) : Json(nullptr);
    json["user"] = std::move(user);
  } else {
    json["user"] = nullptr;
  }
  // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

AuthState signed_in_state(std::string_view access_token) {
  return AuthState{true, decode_jwt_payload(access_token)};
}

AuthState auth_state_for(const std::optional<AuthTokens>& tokens, std::uint64_t now) {
  // The null test must come first, because the freshness check dereferences tokens.
  if (!tokens || !access_token_is_fresh(*tokens, now)) return AuthState{};
  return signed_in_state(tokens->access_token);
}

}  // namespace tavrik
