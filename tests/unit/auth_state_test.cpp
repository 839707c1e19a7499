/*
 * Checks how an access token becomes the sign-in state the interface sees: the user is read from
 * the token's payload, the expiry time decides whether the session counts, and the result is
 * written as JSON. The current time is passed in, so no clock is involved.
 */
#include "account/auth_state.h"

#include <gtest/gtest.h>

#include <string>

#include "support/emulator_auth.h"

namespace tavrik {
namespace {

// Only the payload is encoded; "h" and "s" merely fill the other two of the three pieces.
std::string token(std::string_view payload) { return "h." + testing::base64url(payload) + ".s"; }

TEST(JwtPayload, ReadsTheUserOrNothing) {
  struct Case {
    std::string token;
    std::optional<AuthUser> user;
  };
  const AuthUser ada{"u1", "ada@example.com"};
  // A missing or null email still gives a user, but an email of another type, a repeated key or
  // text after the object rejects the whole token. The 12 bytes of {"sub":"u1"} encode to exactly
  // 16 characters, so a 17th carries 6 bits, too few for a byte.
  const Case cases[] = {
      {token(R"({"sub":"u1","email":"ada@example.com","role":"x","exp":1})"), ada},
      {token(R"({"sub":"u1"})"), AuthUser{"u1", std::nullopt}},
      {token(R"({"sub":"u1","email":null})"), AuthUser{"u1", std::nullopt}},
      {token(R"( {"sub":"u1"} )"), AuthUser{"u1", std::nullopt}},
      {token(R"({"sub":"u1","email":3})"), std::nullopt},
      {token(R"({"email":"a@b"})"), std::nullopt},
      {token(R"({"sub":7})"), std::nullopt},
      {token(R"({"sub":"u1","sub":"u2"})"), std::nullopt},
      {token(R"({"sub":"u1"} x)"), std::nullopt},
      {token(R"(["u1"])"), std::nullopt},
      {token("{\"sub\":\"\xFF\"}"), std::nullopt},
      {"h." + testing::base64url(R"({"sub":"u1"})"), std::nullopt},          // two pieces
      {token(R"({"sub":"u1"})") + ".x", std::nullopt},                       // four pieces
      {"h." + testing::base64url(R"({"sub":"u1"})") + "=.s", std::nullopt},  // padding
      {"h.eyJzdWIiOiJ1MSJ9+.s", std::nullopt},                               // not URL-safe
      {"h.eyJzdWIiOiJ1MSJ9a.s", std::nullopt},                               // a spare character
      {"h.eyJzdWIiOiJ1MSJ9Z.s", std::nullopt},
      {"not a jwt", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_jwt_payload(c.token), c.user) << c.token;
  // Unused low bits must be zero: "eQ" is "y", "eR" has a stray bit.
  EXPECT_FALSE(decode_jwt_payload("h.eR.s"));
}

TEST(AuthStateJson, IsCompactInFieldOrder) {
  EXPECT_EQ(serialize_auth_state({}), R"({"is_authenticated":false,"user":null})");
  EXPECT_EQ(serialize_auth_state({true, std::nullopt}), R"({"is_authenticated":true,"user":null})");
  EXPECT_EQ(serialize_auth_state({true, AuthUser{"u1", std::nullopt}}),
            R"({"is_authenticated":true,"user":{"id":"u1","email":null}})");
  EXPECT_EQ(serialize_auth_state({true, AuthUser{"u1", "a@b"}}),
            R"({"is_authenticated":true,"user":{"id":"u1","email":"a@b"}})");
}

// The limit is exclusive: 300 seconds left gives the signed-out state, 301 the signed-in one. A
// token that cannot be decoded still counts as signed in, only without a user.
TEST(AuthStateFor, CountsATokenOnlyWithMoreThan300SecondsLeft) {
  const std::uint64_t now = 1'700'000'000;
  const std::string jwt = token(R"({"sub":"u1"})");
  EXPECT_EQ(auth_state_for(std::nullopt, now), AuthState{});
  EXPECT_EQ(auth_state_for(AuthTokens{jwt, "r", now + 300}, now), AuthState{});
  EXPECT_EQ(auth_state_for(AuthTokens{jwt, "r", now + 301}, now),
            (AuthState{true, AuthUser{"u1", std::nullopt}}));
  EXPECT_EQ(auth_state_for(AuthTokens{"opaque", "r", now + 301}, now),
            (AuthState{true, std::nullopt}));
}

}  // namespace
}  // namespace tavrik
