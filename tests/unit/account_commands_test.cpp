// The account commands through the dispatcher, and a sign-in finished by a second launch, over
// the shell and runtime doubles and the service emulator.
#include <gtest/gtest.h>
#include <httplib.h>

#include "account/account_services.h"
#include "account/auth_state.h"
#include "account/hardware_id.h"
#include "app/app.h"
#include "app/app_commands.h"
#include "app/command_table.h"
#include "app/second_instance.h"
#include "base/result.h"
#include "core/app_state.h"
#include "dictation/history.h"
#include "support/account_emulator.h"
#include "support/call_probe.h"
#include "support/captured_output.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"
#include "support/temp_app_dir.h"
#include "support/test_components.h"

namespace tavrik {
namespace {

using testing::CallProbe;
// Both clocks of the account services are pinned to this second, so the expiry times in these
// tests are exact distances from it.
constexpr std::uint64_t kNow = 1'700'000'000;

// Runs the account commands against an emulator on a local port. Sign-in, the login page and the
// remote config share its base URL, while browser, windows and stored secrets are doubles. Nothing
// asynchronous moves until a test runs the manual runtime.
class AccountCommands : public ::testing::Test {
 protected:
  // The members, `app` included, are already built when this body runs, so the settings reach the
  // commands through the `account` reference and must be in place before the first call.
  AccountCommands() {
    account.auth.auth_base_url = server.base_url();
    account.auth.api_key = "anon-key";
    account.auth.now = [] { return kNow; };
    account.login_page_url = server.base_url();
    account.remote_config.api_base_url = server.base_url();
    account.remote_config.folder = dir.path();
    account.remote_config.hardware_id = [] { return std::string(64, 'b'); };
    account.remote_config.now = [] { return kNow; };
    server.auth.set_sign_in_user("u-7", "grace@example.com");
  }

  // Runs one command to its answer (async ones on the manual runtime).
  CommandOutcome call(const std::string& name, Json args = Json::object()) {
    // An async command only leaves work on the runtime, so run_ready must come before the probe is
    // asked for its answer. Both run under capture_output, which keeps what they print out of the
    // test log.
    CallProbe probe;
    testing::capture_output([&] {
      EXPECT_TRUE(invoke_handler(app, probe.call(name, std::move(args))));
      runtime.run_ready();
    });
    return probe.only();
  }

  // What the browser is sent back with after the sign-in page.
  std::string link_from_sign_in_page(const std::string& sign_in_url) {
    httplib::Client client("127.0.0.1", server.emulator.port());
    // The client already holds host and port, so the base URL is cut off and only path and query
    // are sent. httplib does not follow redirects by default, which leaves the 302 and its
    // Location header to read.
    auto res = client.Get(sign_in_url.substr(server.base_url().size()));
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed request is
    // recorded here and yields an empty link below.
    EXPECT_TRUE(res && res->status == 302);
    return res ? res->get_header_value("Location") : "";
  }

  // The order of these members matters: each is built from those above it. `components` needs
  // fakes, runtime and dir, `app` needs components, and the references point into objects that
  // already exist. Destruction runs the other way, so `app` goes first.
  testing::AccountEmulator server;
  testing::TempAppDir dir;
  testing::FakeServices fakes;
  testing::FakeUrlOpener& opener = fakes.url_opener;
  testing::FakeShell& shell = fakes.shell;
  testing::ManualRuntime runtime;
  testing::TestComponents components{fakes, runtime, dir};
  App app{{fakes.record, runtime, std::make_shared<AppState>(AppConfig{})}, components};
  TokenStore& tokens = components.tokens;
  AccountServices& account = components.account;
};

// Follows one sign-in from end to end: login opens the browser, the page redirects to a link, and
// a second launch hands that link over to be exchanged for tokens.
TEST_F(AccountCommands, SignInThroughASecondLaunchStoresTokensThenShowsSettings) {
  EXPECT_EQ(call("get_auth_state"), R"({"is_authenticated":false,"user":null})");
  auto url = call("login");
  ASSERT_TRUE(url) << url.error();
  ASSERT_EQ(opener.opened().size(), 1u);
  // A command answers in JSON text, so the URL comes back quoted and is compared with the dumped
  // string.
  EXPECT_EQ(*url, Json(opener.opened()[0]).dump());
  const std::string link = link_from_sign_in_page(opener.opened()[0]);

  testing::capture_output([&] {
    // The two arguments before the link only resemble it: one has the scheme in capitals, the
    // other lacks the callback path. Taking either for the link would spoil the sign-in that is
    // expected to succeed below.
    on_second_instance(app,
                       {"/opt/tavrik/tavrik", "TAVRIK://auth/callback?x", "tavrik://auth", link});
    EXPECT_FALSE(shell.is_visible("settings"));  // not before the exchange has ended
    runtime.run_ready();
    shell.run_posted();
  });
  // Comparing the whole list also proves that the event was sent exactly once.
  EXPECT_EQ(shell.payloads("auth-state-changed"),
            std::vector<std::string>{
                R"({"is_authenticated":true,"user":{"id":"u-7","email":"grace@example.com"}})"});
  EXPECT_TRUE(shell.payloads("auth-error").empty());
  EXPECT_TRUE(shell.is_visible("settings"));
  EXPECT_EQ(shell.window_calls().back(), (testing::WindowCall{"focus", "settings"}));
  EXPECT_TRUE(fakes.credential_store.secret("tavrik", "auth_tokens"));
  EXPECT_EQ(call("get_auth_state"),
            R"({"is_authenticated":true,"user":{"id":"u-7","email":"grace@example.com"}})");

  // The same link from a later launch: the sign-in is used up.
  testing::CapturedOutput printed = testing::capture_output([&] {
    on_second_instance(app, {"tavrik", link});
    runtime.run_ready();
    shell.run_posted();
  });
  const std::string used =
      "No pending PKCE state — login() was not called or callback was already processed";
  // The message goes to standard error as plain text and to the window as a JSON string, hence the
  // dump below.
  EXPECT_EQ(printed.err, "OAuth callback failed: " + used + "\n");
  EXPECT_EQ(shell.payloads("auth-error"), std::vector<std::string>{Json(used).dump()});
}

// Without a link there is nothing to exchange, so the window is shown within the call itself and
// no work is queued.
TEST_F(AccountCommands, ASecondLaunchWithoutALinkOnlyShowsSettings) {
  on_second_instance(app, {"tavrik"});
  EXPECT_EQ(runtime.ready_count(), 0u);
  EXPECT_TRUE(shell.is_visible("settings"));
  shell.remove_window("settings");
  on_second_instance(app, {"tavrik"});  // nothing to show, nothing rebuilt
  EXPECT_TRUE(shell.emits().empty());
}

// The command makes the same exchange as a second launch, but its caller gets the state or the
// error as the answer, so no event is sent.
TEST_F(AccountCommands, HandleAuthCallbackAnswersWithoutEvents) {
  EXPECT_EQ(
      call("handle_auth_callback", {{"url", "tavrik://auth/callback?code=c&state=s"}}),
      std::unexpected(std::string(
          "No pending PKCE state — login() was not called or callback was already processed")));
  // login leaves the pending state that the callback uses up; without it the call would fail as
  // the first one did.
  ASSERT_TRUE(call("login"));
  auto state = call("handle_auth_callback", {{"url", link_from_sign_in_page(opener.opened()[0])}});
  EXPECT_EQ(state, R"({"is_authenticated":true,"user":{"id":"u-7","email":"grace@example.com"}})");
  EXPECT_TRUE(shell.emits().empty());
  EXPECT_EQ(call("handle_auth_callback").error(),
            "invalid args `url` for command `handle_auth_callback`: command handle_auth_callback "
            "missing required key url");
}

TEST_F(AccountCommands, AuthStateRefreshesASessionCloseToItsEnd) {
  const std::string old_access = testing::make_test_jwt("u-old", "old@example.com");
  // Exactly 300 seconds left is not enough, as a token counts only with more, so get_auth_state
  // refreshes first. The user then comes from the new token: user-1, not u-old.
  ASSERT_TRUE(tokens.save_tokens({old_access, "r1", kNow + 300}));
  server.auth.add_refresh_token("r1");
  EXPECT_EQ(call("get_auth_state"),
            R"({"is_authenticated":true,"user":{"id":"user-1","email":"user@example.com"}})");
  EXPECT_EQ(tokens.current()->refresh_token, "refresh-1");

  // A refresh token the service refuses: the session is over.
  ASSERT_TRUE(tokens.save_tokens({old_access, "unknown", kNow}));
  EXPECT_EQ(call("get_auth_state"), R"({"is_authenticated":false,"user":null})");
  EXPECT_FALSE(tokens.current());
}

TEST_F(AccountCommands, LogoutAndTheSimpleAnswers) {
  ASSERT_TRUE(tokens.save_tokens({"a", "r", kNow + 10'000}));
  EXPECT_EQ(call("logout"), "null");
  EXPECT_EQ(call("get_auth_state"), R"({"is_authenticated":false,"user":null})");
  EXPECT_FALSE(fakes.credential_store.secret("tavrik", "auth_tokens"));
  // Logging out again with nothing stored is no error.
  EXPECT_EQ(call("logout"), "null");

  // Before any fetch the cached command answers with defaults. After one it repeats the fetched
  // config, here with min_version raised to 1.0.1, which turns version_ok false. `maintenance` is
  // absent from the reply and reads as false.
  EXPECT_EQ(call("get_cached_remote_config"),
            R"({"maintenance":false,"min_version":"1.0.0","message":null,"version_ok":true})");
  server.cloud.set_config_reply({200, R"({"min_version":"1.0.1","message":"upgrade"})"});
  EXPECT_EQ(
      call("get_remote_config"),
      R"({"maintenance":false,"min_version":"1.0.1","message":"upgrade","version_ok":false})");
  EXPECT_EQ(
      call("get_cached_remote_config"),
      R"({"maintenance":false,"min_version":"1.0.1","message":"upgrade","version_ok":false})");

  auto id = call("get_hardware_id");
  ASSERT_TRUE(id);
  EXPECT_EQ(Json::parse(*id).get<std::string>().size(), 64u);
}

// With no updater to be had, both commands fail with the same text, but only the check sends an
// update-status event: the count stays at 1 after install_update.
TEST_F(AccountCommands, UpdateCommandsReportThroughTheShell) {
  account.obtain_updater = [] {
    return Result<std::unique_ptr<Updater>, std::string>(std::unexpected("no key"));
  };
  EXPECT_EQ(call("check_for_updates").error(), "Updater error: no key");
  EXPECT_EQ(shell.payloads("update-status").size(), 1u);
  EXPECT_EQ(call("install_update").error(), "Updater error: no key");
  EXPECT_EQ(shell.payloads("update-status").size(), 1u);
}

TEST_F(AccountCommands, AllNineAreRegisteredAndRunOffTheMainThread) {
  for (const char* name :
       {"get_hardware_id", "get_remote_config", "get_cached_remote_config", "get_auth_state",
        "login", "logout", "handle_auth_callback", "check_for_updates", "install_update"}) {
    const CommandSpec* spec = find_command(name);
    // Stops at an unknown name, since the next line dereferences the spec.
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->kind, CommandKind::Async) << name;
  }
}

}  // namespace
}  // namespace tavrik
