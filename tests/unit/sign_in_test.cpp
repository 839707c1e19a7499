// Browser sign-in: the PKCE start, the callback parsers and both callback forms against the
// authentication service emulator.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "account/callback.h"
#include "account/pkce.h"
#include "base/result.h"
#include "net/http_client.h"
#include "support/account_emulator.h"
#include "support/captured_output.h"
#include "support/fake_credential_store.h"
#include "support/fake_url_opener.h"
#include "support/temp_app_dir.h"

namespace tavrik {
namespace {

using testing::FakeCredentialStore;

// A fixed clock, so that expiry times can be compared as exact sums, such as kNow + 3600.
constexpr std::uint64_t kNow = 1'700'000'000;

// The two halves must belong together: params carries the public challenge and state, while the
// pending sign-in holds the verifier they are later checked against. take hands that sign-in over
// and leaves nothing pending.
TEST(Pkce, VerifierStateAndChallengeHaveTheirShapes) {
  PendingSignIn pending;
  PkceParams params;
  const auto output = testing::capture_output([&] { params = generate_pkce_params(pending); });
  const auto taken = pending.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->verifier.size(), kVerifierLength);
  EXPECT_EQ(taken->state.size(), kStateLength);
  EXPECT_EQ(taken->verifier.find_first_not_of(kPkceCharset), std::string::npos);
  EXPECT_EQ(taken->state.find_first_not_of(kPkceCharset), std::string::npos);
  EXPECT_EQ(params.state, taken->state);
  EXPECT_EQ(params.challenge, code_challenge(taken->verifier));
  // A SHA-256 digest has 256 bits and base64url carries 6 per character, so it needs 43 characters
  // when the padding is left off.
  EXPECT_EQ(params.challenge.size(), 43u);
  EXPECT_EQ(params.challenge.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // Only 8 characters of each public value are logged; the verifier never is.
  EXPECT_EQ(output.out, "PKCE params generated (challenge=" + params.challenge.substr(0, 8) +
                            ", state=" + params.state.substr(0, 8) + "...)\n");
  EXPECT_EQ(output.out.find(taken->verifier.substr(0, 16)), std::string::npos);
}

// A known pair pins the exact encoding. The service computes the same value from the verifier, so
// another alphabet or added padding would make every exchange fail.
TEST(Pkce, ChallengeOfTheRfcExample) {
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, DrawsAreNotRepeated) {
  EXPECT_NE(random_pkce_text(kStateLength), random_pkce_text(kStateLength));
}

// Encoding works on UTF-8 bytes, so "é" becomes the two escapes %C3%A9, while letters, digits and
// "-._~" pass through. Challenge and state consist of such characters and go into the URL as they
// are; the redirect has ":" and "/" and must be encoded.
TEST(Pkce, SignInUrlEncodesTheRedirectOnly) {
  EXPECT_EQ(percent_encode("aZ09-._~ :/é"), "aZ09-._~%20%3A%2F%C3%A9");
  EXPECT_EQ(sign_in_url("https://tavrik.example", "Chal-_", "st.~"),
            "https://tavrik.example/auth/login?app_redirect=tavrik%3A%2F%2Fauth%2Fcallback"
            "&code_challenge=Chal-_&code_challenge_method=S256&state=st.~");
}

TEST(Pkce, LoginOpensTheUrlAndKeepsTheSignInPendingWhenTheBrowserFails) {
  PendingSignIn pending;
  testing::FakeUrlOpener opener;
  Result<std::string, std::string> url;
  testing::capture_output([&] { url = login(pending, opener, "https://site.example"); });
  ASSERT_TRUE(url) << url.error();
  EXPECT_TRUE(url->starts_with("https://site.example/auth/login?app_redirect="));
  EXPECT_EQ(opener.opened(), std::vector<std::string>{*url});

  // A browser that fails to open makes login return an error, but the sign-in it prepared stays
  // pending and can still be completed by a callback.
  opener.fail_with("no handler for https");
  testing::capture_output([&] { url = login(pending, opener, "https://site.example"); });
  EXPECT_EQ(url.error(), "Failed to open browser: no handler for https");
  EXPECT_TRUE(pending.take().has_value());
}

// A "+" becomes a space, and an escape that does not read as hex is kept as written. Such a failed
// escape uses up all three characters: in "%%41" the group "%%4" is kept and "1" follows, so no
// "A" appears. "%+A" reads as +A, which is 10, a newline. Bytes that are not valid UTF-8 turn into
// the replacement character, one for the cut-off sequence "%e2%82".
TEST(UrlDecode, DecodesQueryValues) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a+b%2Bc", "a b+c"},
      {"%zz", "%zz"},
      {"%", "%"},
      {"%4", "%4"},
      {"x%4", "x%4"},
      {"%C3%A9", "é"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%%41", "%%41"},
      {"%+A", "\n"},
      {"%41%42", "AB"},
      {"%e2%82", "\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(url_decode(c.in), c.out) << c.in;
}

// The last of two equal keys wins, so code is "b", and a pair is split at its first "=", so state
// keeps "ab=c". A "#" does not end the query or start a new pair: "other#state" is just an unknown
// key and leaves state alone.
TEST(CallbackQuery, ReadsTheSixKeys) {
  auto p = parse_callback_query(
      "tavrik://auth/callback?code=a&code=b&state=ab=c&expires_in=+60&expires_at=12"
      "&state%20x=no&=empty&other#state=after");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->code, "b");
  EXPECT_EQ(p->state, "ab=c");
  EXPECT_EQ(p->expires_in, 60u);
  EXPECT_EQ(p->expires_at, 12u);
  EXPECT_FALSE(p->access_token);

  EXPECT_EQ(parse_callback_query("tavrik://auth/callback").error(),
            "No query params in callback URL");
  EXPECT_EQ(parse_callback_query("x?code=a?b")->code, "a?b");  // only the first "?" starts it
}

// Numbers are read from the raw text, without decoding: "6%30" would otherwise be 60.
// 18446744073709551616 is one more than 64 bits can hold. A later unreadable value also clears an
// earlier good one, as in "60" followed by "x". None of these makes the parse itself fail.
TEST(CallbackQuery, ExpiryNumbersThatDoNotReadAreAbsent) {
  const char* absent[] = {"expires_in=-60",
                          "expires_in=",
                          "expires_in=18446744073709551616",
                          "expires_in=60&expires_in=x",
                          "expires_in=6%30",
                          "expires_in= 60"};
  for (const char* query : absent) {
    auto p = parse_callback_query(std::string("x?") + query);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->expires_in) << query;
  }
  // The largest 64-bit value still reads; whether it is usable as a lifetime is decided later,
  // when the expiry is computed.
  EXPECT_EQ(parse_callback_query("x?expires_in=18446744073709551615")->expires_in,
            18446744073709551615ull);
}

// Joins a real HTTP exchange with the emulator to a fake credential store and browser. A test gets
// a link from sign_in_link and passes it to run; both work on the same pending sign-in, so each
// new link needs its own login.
class Callback : public ::testing::Test {
 protected:
  Callback() {
    settings.auth_base_url = server.base_url();
    settings.api_key = "anon-key";
    settings.now = [] { return kNow; };
    server.auth.set_api_key("anon-key");
    server.auth.set_sign_in_user("u-42", "ada@example.com");
  }

  // login, then the browser's trip through the sign-in page: the link it is sent back with.
  std::string sign_in_link() {
    testing::capture_output([&] { (void)login(pending, opener, server.base_url()); });
    // The newest URL is taken, because tests that sign in several times leave the earlier ones in
    // the list.
    const std::string url = opener.opened().back();
    httplib::Client client("127.0.0.1", server.emulator.port());
    auto res = client.Get(url.substr(server.base_url().size()));
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    return res->get_header_value("Location");
  }

  Result<AuthTokens, std::string> run(std::string_view url, std::string* out = nullptr) {
    Result<AuthTokens, std::string> result;
    auto printed = testing::capture_output(
        [&] { result = handle_callback_url(url, pending, store, settings); });
    if (out != nullptr) *out = printed.out + printed.err;
    return result;
  }

  testing::AccountEmulator server;
  testing::TempAppDir dir;
  // Declared before the store, which is built from a reference to it; members are constructed in
  // this order and destroyed in reverse.
  std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
  TokenStore store{*credentials, dir.file("auth_tokens.json")};
  PendingSignIn pending;
  testing::FakeUrlOpener opener;
  RefreshSettings settings;
};

TEST_F(Callback, CodeIsExchangedAndTheTokensStored) {
  const std::string link = sign_in_link();
  ASSERT_TRUE(link.starts_with("tavrik://auth/callback?code=")) << link;
  std::string printed;
  auto tokens = run(link, &printed);
  ASSERT_TRUE(tokens) << tokens.error();
  EXPECT_EQ(tokens->expires_at, kNow + 3600);
  // The tokens must be in both places: in the store's memory and, in a form that parses back to
  // the same value, in the credential store.
  EXPECT_EQ(store.current(), *tokens);
  EXPECT_EQ(parse_stored_tokens(*credentials->secret("tavrik", "auth_tokens")), *tokens);
  EXPECT_EQ(printed,
            "Auth callback: PKCE flow (code exchange)\n"
            "PKCE token exchange successful, tokens stored in keychain\n");
  const auto requests = server.auth.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].grant_type, "pkce");
  EXPECT_EQ(requests[0].apikey, "anon-key");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_TRUE(requests[0].body.starts_with(R"({"code":")"));

  // The same link again: the sign-in was used up.
  EXPECT_EQ(run(link).error(),
            "No pending PKCE state — login() was not called or callback was already processed");
}

TEST_F(Callback, AStateMismatchConsumesTheSignInBeforeAnyRequest) {
  const std::string link = sign_in_link();
  // Everything up to the state is kept, so the code in the forged link is genuine and only the
  // state is wrong.
  const std::string forged = link.substr(0, link.find("&state=")) + "&state=forged";
  EXPECT_EQ(run(forged).error(), "PKCE state mismatch — possible CSRF attack");
  // The untouched link fails as well now, since the mismatch used up the sign-in. The code must
  // never reach the service, hence the empty request list below.
  EXPECT_EQ(run(link).error(),
            "No pending PKCE state — login() was not called or callback was already processed");
  EXPECT_TRUE(server.auth.requests().empty());
  EXPECT_FALSE(store.current());
}

TEST_F(Callback, RejectionsThatLeaveThePendingSignIn) {
  (void)sign_in_link();
  struct Case {
    const char* url;
    const char* error;
  };
  // All rows share one pending sign-in, and it must outlast every one of them. The last row shows
  // how the flows differ: a state mismatch with direct tokens leaves the sign-in pending, whereas
  // one with a code consumes it.
  const Case cases[] = {
      {"tavrik://auth/callback", "No query params in callback URL"},
      {"tavrik://auth/callback?",
       "Invalid callback URL: missing both 'code' (PKCE) and "
       "'access_token' (legacy)"},
      {"tavrik://auth/callback?access_token=a",
       "Invalid callback URL: missing both 'code' "
       "(PKCE) and 'access_token' (legacy)"},
      {"tavrik://auth/callback?code=c", "Missing 'state' for PKCE code exchange"},
      {"tavrik://auth/callback?access_token=a&refresh_token=r",
       "PKCE state mismatch — possible CSRF attack"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.url).error(), c.error) << c.url;
  EXPECT_TRUE(pending.take().has_value());
}

TEST_F(Callback, ServiceFailuresAreReportedWithTheirTexts) {
  struct Case {
    testing::ScriptedAuthAnswer answer;
    std::string error;
  };
  const std::string big(5000, 'x');
  // A long body is cut by body_excerpt before it goes into the error. A lifetime of 3600.5 or none
  // at all does not parse. 18446744073709551615 does parse, but added to the current time it no
  // longer fits in 64 bits, so it gets its own text. Only the start of each error is compared, as
  // the parser's own wording may follow.
  const Case cases[] = {
      {{400, R"({"error":"invalid_grant"})"},
       R"(PKCE token exchange failed (400 Bad Request): {"error":"invalid_grant"})"},
      {{599, big}, "PKCE token exchange failed (599 <unknown status code>): " + body_excerpt(big)},
      {{200, R"({"access_token":"a","refresh_token":"r","expires_in":3600.5})"},
       "Failed to parse token exchange response: "},
      {{200, R"({"access_token":"a","refresh_token":"r"})"},
       "Failed to parse token exchange response: "},
      {{200, R"({"access_token":"a","refresh_token":"r","expires_in":18446744073709551615})"},
       "Failed to parse token exchange response: expires_in is out of range"},
  };
  for (const Case& c : cases) {
    server.auth.script(c.answer);
    // Each pass needs a fresh link, because the exchange consumes the sign-in even when the
    // service refuses it.
    auto result = run(sign_in_link());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    EXPECT_FALSE(store.current());
  }
  server.auth.script({200, R"({"access_token":"a","refresh_token":"r","expires_in":5,"x":1})"});
  EXPECT_EQ(run(sign_in_link())->expires_at, kNow + 5);  // extra members are accepted
}

TEST_F(Callback, NoServiceGivesTheClientError) {
  // Only the exchange is sent to the closed port. sign_in_link still uses the emulator's address,
  // so the link itself is valid.
  settings.auth_base_url = "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port());
  auto result = run(sign_in_link());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("PKCE token exchange failed: ")) << result.error();
}

// An absolute expires_at wins over expires_in, and an hour is assumed when neither is given. With
// "expires_at=x&expires_in=7" the unreadable value counts as absent, so the result is kNow + 7.
TEST_F(Callback, DirectTokensTakeTheirExpiryByPriority) {
  struct Case {
    const char* extra;
    std::uint64_t expires_at;
  };
  const Case cases[] = {
      {"", kNow + 3600},
      {"&expires_in=60", kNow + 60},
      {"&expires_in=60&expires_at=99", 99},
      {"&expires_at=x&expires_in=7", kNow + 7},
  };
  for (const Case& c : cases) {
    testing::capture_output([&] { (void)generate_pkce_params(pending); });
    // Taking the sign-in is the way to learn its state, but it also removes it, so it is put back
    // on the next line. The verifier can be any text, as this flow makes no exchange.
    const std::string state = pending.take()->state;
    pending.replace({"v", state});
    std::string printed;
    auto tokens =
        run("tavrik://auth/callback?access_token=a%2Bb&refresh_token=r&state=" + state + c.extra,
            &printed);
    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_EQ(tokens->access_token, "a+b");
    EXPECT_EQ(tokens->expires_at, c.expires_at) << c.extra;
    EXPECT_EQ(printed,
              "Auth callback: legacy flow (direct tokens)\nPKCE state verified successfully\n"
              "Auth tokens stored successfully via legacy flow\n");
    // The tokens themselves are never printed.
    EXPECT_EQ(printed.find("a+b"), std::string::npos);
  }
  // The last pass succeeded and used up its sign-in, so nothing is pending here.
  EXPECT_EQ(run("tavrik://auth/callback?access_token=a&refresh_token=r&state=s").error(),
            "No pending PKCE state — login() was not called");
  // The state matches this time, so the call gets as far as the expiry, where kNow plus the
  // largest 64-bit value would overflow and is refused.
  pending.replace({"v", "s"});
  EXPECT_EQ(run("tavrik://auth/"
                "callback?access_token=a&refresh_token=r&state=s&expires_in=18446744073709551615")
                .error(),
            "Invalid callback URL: expires_in is out of range");
}

TEST_F(Callback, ACodeTakesPrecedenceOverTokens) {
  const std::string link = sign_in_link();
  // The link carries both forms. The tokens must come from the exchange, not from the values given
  // in the URL.
  auto tokens = run(link + "&access_token=direct&refresh_token=direct");
  ASSERT_TRUE(tokens) << tokens.error();
  EXPECT_NE(tokens->access_token, "direct");
}

TEST_F(Callback, AStoreFailureIsPassedOnAndTheSessionKept) {
  // Only writing fails, so the exchange itself succeeds. The caller gets the error, yet the new
  // tokens stay in memory and the session can be used although it was not saved.
  credentials->fail(FakeCredentialStore::Op::Write, "keyring locked");
  auto result = run(sign_in_link());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to store tokens in the credential store: keyring locked");
  EXPECT_TRUE(store.current());
}

}  // namespace
}  // namespace tavrik
