/*
 * Checks how a stored sign-in becomes an access token: answered from the store while the token has
 * enough life left, otherwise refreshed over HTTP against an emulated token endpoint, with the new
 * pair stored. RefreshFixture joins the emulator's state, the token store, a fake credential store
 * and a settable clock. A typical test calls sign_in, which seeds both the client and the server
 * side, then scripts an answer or a failure, then calls get_valid_access_token. It then compares
 * the answer, the requests the server saw and what the stores still hold. The emulator is shared
 * by the whole process, so two fixtures must not be alive at once.
 */
#include "account/token_refresh.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "support/account_emulator.h"
#include "support/emulator_auth.h"
#include "support/fake_credential_store.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"

namespace tavrik {
namespace {

using testing::AuthEmulatorState;
using testing::FakeCredentialStore;
using testing::ScriptedAuthAnswer;
using testing::TempAppDir;
using Op = FakeCredentialStore::Op;

// Where the fixture's clock starts, in seconds; the tests write most expiry times as offsets from
// it.
constexpr std::uint64_t kNow = 1'700'000'000;
const std::string kApiKey = "anon-key";

// The token endpoint mounted on the service emulator (127.0.0.1, a thread of its own). One
// emulator serves the whole run and is never stopped: starting and stopping one per test now and
// then leaves the server's accept loop waiting for ever.
class AuthServer {
 public:
  // Clears what earlier fixtures left in the shared state. Tests that build one fixture per case
  // rely on this, as they expect the request count to start from zero each time.
  AuthServer() : state(instance().state) { state.reset(); }
  std::string base_url() const { return instance().emulator.base_url(); }

  AuthEmulatorState& state;

 private:
  struct Shared {
    Shared() {
      // The endpoints are mounted before the start, so no request can reach a server that lacks
      // them.
      testing::mount_auth_endpoints(emulator.server(), state);
      auto started = emulator.start();
      // ADD_FAILURE records the error and goes on; the ASSERT macros return from the function,
      // which a constructor does not allow.
      if (!started) ADD_FAILURE() << started.error();
    }
    AuthEmulatorState state;
    testing::ServiceEmulator emulator;
  };
  static Shared& instance() {
    static Shared* shared = new Shared();  // outlives every test; never joined at exit
    return *shared;
  }
};

// The member order matters: `store` uses `credentials` and `dir`, and `settings` uses `server`, so
// each must be declared after what it needs. The clock in `settings` captures `this`, so the
// fixture has to stay where it was built.
struct RefreshFixture {
  AuthServer server;
  TempAppDir dir;
  std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
  TokenStore store{*credentials, dir.file(kTokenFileName)};
  // Atomic because the concurrent test may read the clock from several threads.
  std::atomic<std::uint64_t> now{kNow};
  RefreshSettings settings{server.base_url(), kApiKey, std::chrono::milliseconds(2000),
                           [this] { return now.load(); }};

  RefreshFixture() { server.state.set_api_key(kApiKey); }

  // Seeds the client with an old token pair and the emulator with its refresh token. The pair
  // normally goes straight into the credential store; with `legacy_file` it exists only as a file
  // in the app directory.
  void sign_in(std::uint64_t expires_at, bool legacy_file = false) {
    AuthTokens tokens{"old-access", "old-refresh", expires_at};
    std::string stored = serialize_tokens(tokens).value();
    if (legacy_file) {
      // Left by an earlier install; the store refuses to take it over, so it stays.
      dir.write(kTokenFileName, stored);
      credentials->fail(Op::Write, "locked");
      // The order counts: writes must already fail when preload() meets the file, and work again
      // afterwards so that the test itself starts with a working store.
      store.preload();
      credentials->fail(Op::Write, std::nullopt);
    } else {
      credentials->put(std::string(kCredentialService), std::string(kCredentialAccount), stored);
    }
    server.state.add_refresh_token("old-refresh");
  }
  std::optional<std::string> entry() const {
    return credentials->secret(std::string(kCredentialService), std::string(kCredentialAccount));
  }
};

TEST(RefreshResponseTest, ReadsTheThreeFieldsStrictly) {
  struct Case {
    std::string body;
    bool ok;
  };
  // Field order is free, a lifetime of 0 is accepted, and unknown fields are skipped even when
  // repeated. A repeat of one of the three needed fields, or a negative, fractional or quoted
  // lifetime, spoils the whole answer.
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600})", true},
      {R"({"token_type":"bearer","expires_in":0,"refresh_token":"r","access_token":"a","user":{}})",
       true},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1,"user":{"id":1,"id":2}})", true},
      {R"({"x":1,"access_token":"a","refresh_token":"r","expires_in":1,"x":2})", true},
      {R"({"access_token":"a","refresh_token":"r"})", false},
      {R"({"access_token":"a","expires_in":1})", false},
      {R"({"refresh_token":"r","expires_in":1})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_in":-1})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1.5})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_in":"3600"})", false},
      {R"({"access_token":"a","refresh_token":null,"expires_in":1})", false},
      {R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_in":1})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1,"expires_in":2})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1} trailing)", false},
      {"<html>Bad gateway</html>", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_refresh_response(c.body).has_value(), c.ok) << c.body;
  }
  // The largest unsigned 64-bit lifetime must come through whole, without passing through a signed
  // or floating-point number.
  auto parsed = parse_refresh_response(
      R"({"expires_in":18446744073709551615,"refresh_token":"r","access_token":"a"})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->access_token, "a");
  EXPECT_EQ(parsed->refresh_token, "r");
  EXPECT_EQ(parsed->expires_in, 18446744073709551615u);
}

TEST(GetValidAccessTokenTest, AnswersTheCachedTokenWithoutTheNetworkWhileFresh) {
  struct Case {
    const char* name;
    std::uint64_t now;
    std::uint64_t expires_at;
    // nullopt means that a refresh is expected, whose token the emulator makes up and the table
    // cannot know.
    std::optional<std::string> answer;
    std::size_t requests;
  };
  // A token needs more than 300 s left to be used: at time 0, expiry 301 is answered from the
  // store and 300 is refreshed. With expiry 10 the token is long past, and an unsigned 10 -
  // 1700000000 would wrap to a huge number that looks fresh.
  const Case cases[] = {
      {"301 s left", kNow, kNow + 301, "old-access", 0},
      {"exactly 300 s left: refreshed", kNow, kNow + 300, std::nullopt, 1},
      {"expired long ago: refreshed", kNow, 10, std::nullopt, 1},
      {"clock before 1970 reads 0: 301 is valid", 0, 301, "old-access", 0},
      {"clock before 1970 reads 0: 300 is not", 0, 300, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefreshFixture f;
    f.now = c.now;
    f.sign_in(c.expires_at);
    auto answer = get_valid_access_token(f.store, f.settings);
    if (c.answer) {
      EXPECT_EQ(answer, c.answer);
    } else {
      ASSERT_TRUE(f.server.state.last_issued());
      // last_issued() holds the access token first and the refresh token second.
      EXPECT_EQ(answer, f.server.state.last_issued()->first);
    }
    EXPECT_EQ(f.server.state.requests().size(), c.requests);
  }
}

TEST(GetValidAccessTokenTest, NoTokensMeansNoRequestAndNoSignOut) {
  RefreshFixture f;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(get_valid_access_token(f.store, f.settings), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(f.server.state.requests().empty());
  // Having no tokens must not be handled as a sign-out, so nothing is removed from the credential
  // store.
  EXPECT_EQ(f.credentials->count(Op::Remove), 0);
}

TEST(GetValidAccessTokenTest, RefreshSendsTheRequestAndStoresTheNewTokens) {
  RefreshFixture f;
  f.sign_in(kNow + 100);
  f.server.state.set_expires_in(3600);

  ::testing::internal::CaptureStdout();
  auto answer = get_valid_access_token(f.store, f.settings);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Auth tokens refreshed successfully\n");

  auto requests = f.server.state.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].grant_type, "refresh_token");
  EXPECT_EQ(requests[0].apikey, kApiKey);
  EXPECT_EQ(requests[0].content_type, "application/json");
  // Counted apart from the value, since a header sent twice could still show the right content
  // type.
  EXPECT_EQ(requests[0].content_type_headers, 1u);
  EXPECT_EQ(requests[0].body, R"({"refresh_token":"old-refresh"})");

  auto issued = f.server.state.last_issued().value();
  EXPECT_EQ(answer, issued.first);
  // The service answers with a lifetime, but an absolute time is stored: 1700000000 + 3600 =
  // 1700003600.
  const AuthTokens expected{issued.first, issued.second, kNow + 3600};
  EXPECT_EQ(f.store.current(), expected);
  // Reads the raw entry, to show that the new pair reached the credential store and not only the
  // store object's memory.
  EXPECT_EQ(parse_stored_tokens(f.entry().value()), expected);

  // The new token is fresh: the next call stays off the network.
  EXPECT_EQ(get_valid_access_token(f.store, f.settings), issued.first);
  EXPECT_EQ(f.server.state.requests().size(), 1u);
}

TEST(GetValidAccessTokenTest, OnlyARefusalOrABadAnswerSignsOut) {
  const std::string kNoExpiry = R"({"access_token":"n","refresh_token":"m"})";
  // A good answer, but longer than any token answer may be.
  const std::string kOversized =
      R"({"access_token":"n","refresh_token":"m","expires_in":60,"pad":")" +
      std::string(kTokenAnswerMaxBytes, ' ') + "\"}";
  struct Case {
    const char* name;
    std::optional<ScriptedAuthAnswer> answer;  // none: the emulator's own
    bool offline;
    bool signed_out;
  };
  // 400, 401, 403 and a 200 that lacks a field or is broken end the sign-in. Server errors, rate
  // limiting, a time-out, no connection and an oversized body do not settle whether the refresh
  // token is still good, so the old pair stays. The oversized body is over the limit because its
  // padding alone is kTokenAnswerMaxBytes long.
  const Case cases[] = {
      {"400 refused refresh token",
       ScriptedAuthAnswer{400, R"({"error":"invalid_grant","error_description":"Invalid"})"}, false,
       true},
      {"401", ScriptedAuthAnswer{401, R"({"message":"Invalid JWT"})"}, false, true},
      {"403", ScriptedAuthAnswer{403, ""}, false, true},
      {"200 without expires_in", ScriptedAuthAnswer{200, kNoExpiry}, false, true},
      {"200 with broken JSON", ScriptedAuthAnswer{200, "{\"access_token\":"}, false, true},
      {"500", ScriptedAuthAnswer{500, "oops"}, false, false},
      {"503", ScriptedAuthAnswer{503, ""}, false, false},
      {"429 rate limited", ScriptedAuthAnswer{429, ""}, false, false},
      {"time-out", ScriptedAuthAnswer{200, "{}", std::chrono::milliseconds(1500)}, false, false},
      {"offline", std::nullopt, true, false},
      {"200 over the size limit", ScriptedAuthAnswer{200, kOversized}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefreshFixture f;
    // Well below the 1500 ms delay of the time-out case, so that its answer comes too late.
    f.settings.timeout = std::chrono::milliseconds(500);
    // The legacy file makes a sign-out prove more, as the file must go as well. Expiry at kNow
    // leaves 0 s, which forces a refresh.
    f.sign_in(kNow, /*legacy_file=*/true);
    if (c.answer) f.server.state.script(*c.answer);
    if (c.offline)
      f.settings.auth_base_url =
          "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port());

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(get_valid_access_token(f.store, f.settings), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    if (c.signed_out) {
      EXPECT_EQ(f.store.current(), std::nullopt);
      EXPECT_FALSE(f.dir.exists(kTokenFileName));
      EXPECT_EQ(f.entry(), std::nullopt);
    } else {
      const AuthTokens kept{"old-access", "old-refresh", kNow};
      EXPECT_EQ(f.store.current(), kept);
      EXPECT_TRUE(f.dir.exists(kTokenFileName));
      EXPECT_EQ(f.credentials->count(Op::Remove), 0);
    }
    // Signed out, the next call answers at once without a request; otherwise it tries again.
    const std::size_t before = f.server.state.requests().size();
    // If the second call reaches the server, this answer makes it fail without ending the sign-in.
    // Offline, the call goes to a closed port, so this emulator counts no request, just as after a
    // sign-out.
    f.server.state.script(ScriptedAuthAnswer{503, ""});
    EXPECT_EQ(get_valid_access_token(f.store, f.settings), std::nullopt);
    EXPECT_EQ(f.server.state.requests().size(), before + (c.signed_out || c.offline ? 0 : 1));
  }
}

TEST(GetValidAccessTokenTest, NewTokensTheStoreRefusesAreKeptAndReported) {
  RefreshFixture f;
  f.sign_in(kNow);
  // Set after sign_in, so the old pair is in place and only the write of the refreshed pair fails.
  f.credentials->fail(Op::Write, "keyring locked");

  ::testing::internal::CaptureStderr();
  const auto answer = get_valid_access_token(f.store, f.settings);
  const std::string err = ::testing::internal::GetCapturedStderr();

  // The old refresh token is spent: the new pair is the only sign-in left, so it stays in use.
  const auto issued = f.server.state.last_issued().value();
  EXPECT_EQ(answer, issued.first);
  // No lifetime is set in this test, so the 3600 rests on the emulator's own default.
  EXPECT_EQ(f.store.current(), (AuthTokens{issued.first, issued.second, kNow + 3600}));
  EXPECT_EQ(f.credentials->count(Op::Remove), 0);
  EXPECT_EQ(err,
            "WARNING: Auth tokens refreshed but not stored, kept until exit: Failed to store "
            "tokens in the credential store: keyring locked\n");
  // Neither new token may appear in the warning. These two checks still hold that rule if the
  // wording above is changed.
  EXPECT_EQ(err.find(issued.first), std::string::npos);
  EXPECT_EQ(err.find(issued.second), std::string::npos);
  // Fresh now: the next upload uses them without asking the service again.
  EXPECT_EQ(get_valid_access_token(f.store, f.settings), issued.first);
  EXPECT_EQ(f.server.state.requests().size(), 1u);
}

TEST(GetValidAccessTokenTest, AUsedUpRefreshTokenIsRefusedAndSignsOut) {
  RefreshFixture f;
  f.sign_in(kNow);
  // This first refresh spends `old-refresh`, which the emulator then refuses to take again.
  ASSERT_TRUE(get_valid_access_token(f.store, f.settings));
  // Another device (or a copy of the old store) still holding the spent token is refused.
  TokenStore stale(*f.credentials, f.dir.file("other.json"));
  // Puts the spent pair back over the refreshed one. `stale` was built before this but still sends
  // the old token below, so it does not read the entry on construction. Both stores share this
  // entry, which is why signing out through `stale` empties it.
  f.credentials->put(std::string(kCredentialService), std::string(kCredentialAccount),
                     serialize_tokens({"old-access", "old-refresh", kNow}).value());
  EXPECT_EQ(get_valid_access_token(stale, f.settings), std::nullopt);
  // back() because the first refresh is also in the list.
  EXPECT_EQ(f.server.state.requests().back().body, R"({"refresh_token":"old-refresh"})");
  EXPECT_EQ(stale.current(), std::nullopt);
  EXPECT_EQ(f.entry(), std::nullopt);
}

TEST(GetValidAccessTokenTest, AKeyThatCannotBeSentKeepsTheSignIn) {
  RefreshFixture f;
  f.sign_in(kNow);
  // A line break inside a header value would begin a new header, so the request is not sent at
  // all. That says nothing about the tokens, so they stay.
  f.settings.api_key = "key\r\nX-Injected: 1";
  EXPECT_EQ(get_valid_access_token(f.store, f.settings), std::nullopt);
  EXPECT_TRUE(f.server.state.requests().empty());
  EXPECT_TRUE(f.store.current().has_value());
}

TEST(GetValidAccessTokenTest, ConcurrentCallersShareOneRefresh) {
  RefreshFixture f;
  f.sign_in(kNow);
  // The 200 ms delay keeps the first refresh under way while the other threads arrive. A thread
  // that comes later still finds a token good for 3600 s, so one request is expected whatever the
  // timing.
  f.server.state.script(ScriptedAuthAnswer{
      200, R"({"access_token":"new-access","refresh_token":"new-refresh","expires_in":3600})",
      std::chrono::milliseconds(200)});

  // Sized before the threads start, so each one writes only its own element and the vector never
  // moves its storage.
  std::vector<std::optional<std::string>> answers(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back(
        [&f, &answers, i] { answers[i] = get_valid_access_token(f.store, f.settings); });
  }
  // All threads are joined before `answers` is read and before the locals they refer to go away.
  for (auto& thread : threads) thread.join();

  for (const auto& answer : answers) EXPECT_EQ(answer, "new-access");
  EXPECT_EQ(f.server.state.requests().size(), 1u);
}

}  // namespace
}  // namespace tavrik
