// The real tavrik binary with the service emulator: browser sign-in finished by a second launch,
// remote configuration and signed updates, driven through its pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "account/remote_config.h"
#include "base/json.h"
#include "core/settings_store.h"
#include "platform/linux/system/credential_store_linux.h"
#include "support/account_emulator.h"
#include "support/app_process.h"
#include "support/eventually.h"
#include "support/file_watch.h"
#include "support/patience.h"
#include "support/scoped_env.h"
#include "support/skip_or_fail.h"
#include "support/temp_app_dir.h"
#include "support/update_signing.h"
#include "support/web_driver.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_whole_file;

using testing::ScopedEnv;

// Listens to the given events in the current page; received(...) reads them back.
constexpr const char* kListen = R"JS(
  window.received = [];
  for (const event of ["auth-state-changed", "auth-error", "update-status"]) {
    const handler = window.__TAVRIK__.transformCallback((record) => window.received.push(record));
    await window.__TAVRIK__.invoke("plugin:event|listen", {event, target: {kind: "Any"}, handler});
  }
  return null;
)JS";

// Runs a copy of the built application against an in-process account service and checks what its
// pages, log, files and keyring show. SetUp prepares the environment, the configuration and the
// web driver; each test then calls start_app(), which opens a session on the settings page and
// installs the event listeners that received() reads. Commands go through invoke(), and
// second_launch() starts the same binary beside the running one. Restarting with stop_app() and
// start_app() keeps folders, keyring and emulator, so a test can see what outlives the process.
// The keyring entry is removed before and after each test.
class AccountEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(testing::kWebDriver)) TAVRIK_SKIP_OR_FAIL("WebKitWebDriver is not installed");
    if (!std::getenv("DISPLAY")) TAVRIK_SKIP_OR_FAIL("needs a display (run under xvfb-run)");
    char pattern[] = "/tmp/tvk-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Set as soon as the folder exists: TearDown also runs after a failed SetUp and takes an empty
    // xdg_ to mean that there is nothing to delete.
    xdg_ = pattern;
    // The session's own runtime folder stays: the driver reaches the application through it.
    env_.set("XDG_DATA_HOME", (xdg_ / "data").string());
    env_.set("XDG_CONFIG_HOME", (xdg_ / "config").string());
    // All three service addresses lead to the emulator. They are set before the driver is created,
    // because a child process inherits the environment as it is when it starts.
    env_.set("TAVRIK_API_BASE_URL", server_.base_url());
    env_.set("TAVRIK_AUTH_BASE_URL", server_.base_url());
    env_.set("TAVRIK_LOGIN_PAGE_URL", server_.base_url());
    env_.set("TAVRIK_AUTH_API_KEY", "anon-key");
    // Must be the same key as in TAVRIK_AUTH_API_KEY above; the user set next is the one the
    // sign-in test expects in the event payload and again after a restart.
    server_.auth.set_api_key("anon-key");
    server_.auth.set_sign_in_user("u-e2e", "e2e@example.com");
    (void)keyring_.remove("tavrik", "auth_tokens");

    // The tests run a copy because the application's folder is written to: the configuration, the
    // remote configuration cache and an installed update all land in folder_. The unique path also
    // lets end_processes_of() pick out this test's processes.
    binary_ = testing::copy_application_folder(folder_.path());
    AppConfig config;
    config.ui_language = "en";
    config.notification_sound = "none";
    // Written before the first launch, so that the application already starts in English and
    // without a notification sound.
    folder_.write("config.json", *serialize_config(config));
    log_ = xdg_ / "driver.log";
    driver_ = std::make_unique<testing::Driver>(log_);
    ASSERT_TRUE(driver_->ready()) << read_whole_file(log_);
  }

  void TearDown() override {
    // The session goes before the driver it was opened on, and both before the processes are ended
    // and the folder they use is deleted.
    session_.reset();
    driver_.reset();
    // Empty when SetUp stopped before copying the application; then no process can have been
    // started from it.
    if (!binary_.empty()) {
      EXPECT_TRUE(testing::end_processes_of(binary_)) << "the application did not end on SIGTERM";
    }
    (void)keyring_.remove("tavrik", "auth_tokens");
    // With an error code remove_all does not throw, so a file that cannot be deleted does not fail
    // the test.
    std::error_code ec;
    if (!xdg_.empty()) fs::remove_all(xdg_, ec);
  }

  // A failed ASSERT here returns from this helper only, not from the test; callers therefore wrap
  // the call in ASSERT_NO_FATAL_FAILURE. It can be called again after stop_app().
  void start_app() {
    // Closes the previous session first. The assignment below alone would construct the new
    // session while the old one was still open.
    session_.reset();
    session_ = std::make_unique<testing::AppSession>(*driver_, binary_, log_);
    ASSERT_EQ(session_->error(), "");
    // The listeners live in the page, so the settings window is selected before they are
    // installed. Each start begins with an empty list, and events emitted before this point are
    // not in it.
    session_->in_window("settings");
    session_->execute(kListen);
  }
  // Closes the session, then waits for the processes of this copy to end, so that the next
  // start_app() becomes a first instance instead of handing over to the old one.
  void stop_app() {
    session_.reset();
    EXPECT_TRUE(testing::end_processes_of(binary_)) << "the application did not end on SIGTERM";
  }

  // Calls a command from the page and turns both outcomes into data: {"ok": result} or {"err":
  // text}, so a refused command does not make the script itself fail. Name and arguments are
  // pasted in as JSON, which is valid JavaScript: invoke("login") runs invoke("login", {}).
  Json invoke(const std::string& command, const Json& args = Json::object()) {
    return session_->execute("try { return {ok: await window.__TAVRIK__.invoke(" +
                             Json(command).dump() + ", " + args.dump() +
                             ")}; } catch (e) { return {err: String(e)}; }");
  }
  // The events received by the settings page so far, after waiting for at least `count` (for
  // `wait`, stretched by the run's patience, at most).
  Json received(std::size_t count, std::chrono::milliseconds wait = 20s) {
    // The waiting happens inside the page, which looks every 50 ms and keeps handling events in
    // between. On time-out the shorter list is returned, so callers check the size. The list is
    // never emptied: received(0) returns at once with everything since start_app().
    return session_->execute(
        "for (const end = Date.now() + " + std::to_string(testing::patient(wait).count()) +
        "; window.received.length < " + std::to_string(count) +
        " && Date.now() < end;) { await new Promise((r) => setTimeout(r, 50)); }"
        " return window.received;");
  }
  // The page's own view of its window: "hidden" until the window is shown, then "visible".
  std::string settings_visibility() {
    return session_->execute("return document.visibilityState").get<std::string>();
  }
  // Blocks until the launched process ends and returns its exit status; 0 is expected of a launch
  // that handed its arguments to the running copy.
  int second_launch(const std::vector<std::string>& args) {
    return testing::run_to_exit(binary_, args, {}, xdg_ / "second.log");
  }

  // The test session's browser: our stand-in, the default handler for http.
  void register_fake_browser() {
    // The desktop entry and the default below are looked up under XDG_DATA_HOME and
    // XDG_CONFIG_HOME, which SetUp pointed at these two folders.
    fs::create_directories(xdg_ / "data/applications");
    std::ofstream(xdg_ / "data/applications/fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" TAVRIK_FAKE_BROWSER
           " %u\n"
           "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    fs::create_directories(xdg_ / "config");
    // Replaces the whole file. Call this before start_app(): the application adds its own tavrik
    // default to the same file, and a later call would wipe it.
    std::ofstream(xdg_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n";
  }

  // Members are destroyed in reverse order, so the emulator and the application folder outlast the
  // driver and the session even without TearDown's explicit resets.
  testing::AccountEmulator server_;
  testing::TempAppDir folder_;
  fs::path xdg_;
  ScopedEnv env_;
  fs::path binary_;
  fs::path log_;
  std::unique_ptr<testing::Driver> driver_;
  std::unique_ptr<testing::AppSession> session_;
  platform::LibsecretCredentialStore keyring_;
};

// Covers the whole path: login opens the browser, the callback link returns through a second
// launch, the code is exchanged for tokens, and the tokens go to the keyring. The restart at the
// end then has nothing but that entry to restore the user from.
TEST_F(AccountEndToEnd, SignInThroughTheBrowserLandsInTheKeyringAndSurvivesARestart) {
  register_fake_browser();
  ASSERT_NO_FATAL_FAILURE(start_app());
  Json url = invoke("login");
  ASSERT_TRUE(url.contains("ok")) << url.dump() << read_whole_file(log_);
  EXPECT_TRUE(url["ok"].get<std::string>().starts_with(server_.base_url() + "/auth/login?"));

  // The browser signs in and is sent to tavrik://auth/callback: the desktop starts a second
  // tavrik with the link, which hands it over to this one.
  Json events = received(1);
  ASSERT_EQ(events.size(), 1u) << read_whole_file(log_) << read_whole_file(xdg_ / "second.log");
  EXPECT_EQ(events[0]["event"], "auth-state-changed");
  // Compared as nlohmann::json, which sorts object members by key, so the order in which the
  // application writes them does not matter.
  EXPECT_EQ(nlohmann::json(events[0]["payload"]),
            nlohmann::json::parse(
                R"({"is_authenticated":true,"user":{"id":"u-e2e","email":"e2e@example.com"}})"));
  const std::string log = read_whole_file(log_);
  EXPECT_NE(log.find("PKCE token exchange successful, tokens stored in keychain"),
            std::string::npos);
  EXPECT_EQ(log.find("code="), std::string::npos) << "the link must not be logged";
  // Two layers to check: the outer result fails when the keyring cannot be read, the inner
  // optional is empty when it holds no such entry.
  const auto stored = keyring_.read("tavrik", "auth_tokens");
  ASSERT_TRUE(stored && *stored) << (stored ? "no entry" : stored.error());
  EXPECT_NE((*stored)->find("\"refresh_token\":\"refresh-"), std::string::npos);
  EXPECT_FALSE(folder_.exists("auth_tokens.json"));
  // The desktop's handler for the scheme is this copy of the application.
  EXPECT_NE(read_whole_file(xdg_ / "data/applications/com.tavrik.app.desktop")
                .find("Exec=\"" + binary_.string() + "\" %u"),
            std::string::npos);
  EXPECT_NE(read_whole_file(xdg_ / "config/mimeapps.list")
                .find("x-scheme-handler/tavrik=com.tavrik.app.desktop"),
            std::string::npos);
  EXPECT_EQ(settings_visibility(), "visible");

  // No new sign-in follows: the same user must come back from the stored tokens alone.
  stop_app();
  ASSERT_NO_FATAL_FAILURE(start_app());
  EXPECT_EQ(nlohmann::json(invoke("get_auth_state")["ok"]),
            nlohmann::json::parse(
                R"({"is_authenticated":true,"user":{"id":"u-e2e","email":"e2e@example.com"}})"));
}

// The launcher entry the desktop knows the application by (its menus, its windows, the portal's
// application id), which also opens tavrik:// links in place of the entry earlier versions wrote.
TEST_F(AccountEndToEnd, TheLauncherEntryReplacesTheOldLinkHandlerAndIsWrittenOnce) {
  // The old handler entry and its default are put in place before the application starts, since
  // the replacement happens during start-up. The text/plain line stands for a user's own choice,
  // which has to survive the rewrite.
  const fs::path applications = xdg_ / "data/applications";
  fs::create_directories(applications);
  std::ofstream(applications / "tavrik-url-handler.desktop")
      << "[Desktop Entry]\nType=Application\nName=Tavrik\nExec=/old/tavrik %u\n"
         "MimeType=x-scheme-handler/tavrik;\nNoDisplay=true\n";
  fs::create_directories(xdg_ / "config");
  std::ofstream(xdg_ / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/tavrik=tavrik-url-handler.desktop\n"
         "text/plain=editor.desktop\n";
  ASSERT_NO_FATAL_FAILURE(start_app());

  EXPECT_FALSE(fs::exists(applications / "tavrik-url-handler.desktop"));
  const std::string launcher = read_whole_file(applications / "com.tavrik.app.desktop");
  const std::vector<std::string> lines = {"Type=Application",
                                          "Name=Tavrik",
                                          "Exec=\"" + binary_.string() + "\" %u",
                                          "Icon=com.tavrik.app",
                                          "Categories=Utility;Accessibility;",
                                          "MimeType=x-scheme-handler/tavrik;",
                                          "StartupWMClass=com.tavrik.app"};
  for (const std::string& line : lines) {
    // Matching with the line end rejects longer values: "Name=Tavrik" followed by more text on the
    // same line would not count.
    EXPECT_NE(launcher.find(line + "\n"), std::string::npos) << line << "\n" << launcher;
  }
  EXPECT_EQ(launcher.find("NoDisplay"), std::string::npos) << launcher;
  // The cancel hotkey's shortcut group on the desktop: an entry of its own, out of the menus.
  const std::string cancel = read_whole_file(applications / "com.tavrik.app.cancel.desktop");
  EXPECT_NE(cancel.find("NoDisplay=true\n"), std::string::npos) << cancel;
  EXPECT_NE(cancel.find("Exec=\"" + binary_.string() + "\" %u\n"), std::string::npos) << cancel;
  for (int size : {16, 24, 32, 48, 64}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_GT(fs::file_size(xdg_ / "data/icons/hicolor" / folder / "apps/com.tavrik.app.png"), 0u)
        << folder;
  }
  const std::string defaults = read_whole_file(xdg_ / "config/mimeapps.list");
  EXPECT_NE(defaults.find("x-scheme-handler/tavrik=com.tavrik.app.desktop\n"), std::string::npos)
      << defaults;
  EXPECT_NE(defaults.find("text/plain=editor.desktop\n"), std::string::npos) << defaults;

  // Unchanged files are left alone: desktops rebuild their menus whenever an entry changes.
  const auto written = fs::last_write_time(applications / "com.tavrik.app.desktop");
  // Both times are taken while the first run is still up, then compared after a complete second
  // start, which goes through the same registration again.
  const auto icon_written =
      fs::last_write_time(xdg_ / "data/icons/hicolor/32x32/apps/com.tavrik.app.png");
  stop_app();
  ASSERT_NO_FATAL_FAILURE(start_app());
  EXPECT_EQ(fs::last_write_time(applications / "com.tavrik.app.desktop"), written);
  EXPECT_EQ(fs::last_write_time(xdg_ / "data/icons/hicolor/32x32/apps/com.tavrik.app.png"),
            icon_written);
}

// A link whose state does not belong to the pending sign-in must stop before the network: no
// request to the auth service, no tokens in the keyring, and the code in the link kept out of the
// log.
TEST_F(AccountEndToEnd, AForgedLinkIsRefusedWithAnAuthError) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  // No browser in this session: the sign-in stays pending all the same.
  Json url = invoke("login");
  ASSERT_TRUE(url.contains("err")) << url.dump();
  EXPECT_TRUE(url["err"].get<std::string>().starts_with("Failed to open browser: "));

  // The launch itself succeeds because it only delivers the link; the refusal shows up in the
  // running copy, as an event.
  EXPECT_EQ(second_launch({"tavrik://auth/callback?code=secret-code-1&state=forged"}), 0);
  Json events = received(1);
  ASSERT_EQ(events.size(), 1u) << read_whole_file(log_);
  EXPECT_EQ(events[0]["event"], "auth-error");
  EXPECT_EQ(events[0]["payload"], "PKCE state mismatch — possible CSRF attack");
  const std::string log = read_whole_file(log_);
  EXPECT_NE(log.find("OAuth callback failed: PKCE state mismatch — possible CSRF attack"),
            std::string::npos);
  EXPECT_EQ(log.find("secret-code-1"), std::string::npos);
  EXPECT_TRUE(server_.auth.requests().empty());
  EXPECT_FALSE(*keyring_.read("tavrik", "auth_tokens"));
}

TEST_F(AccountEndToEnd, ASecondLaunchBringsTheSettingsWindowAndEnds) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  EXPECT_EQ(settings_visibility(), "hidden");
  EXPECT_EQ(second_launch({}), 0);
  // Polled, because the second launch can end before the first instance has shown its window.
  EXPECT_TRUE(testing::eventually([&] { return settings_visibility() == "visible"; }, 5s, 50ms));
  // The first and last occurrence are at the same place unless the line was logged twice, as it
  // would be if another copy had gone through start-up.
  EXPECT_EQ(read_whole_file(log_).find("Pre-warming audio subsystem"),
            read_whole_file(log_).rfind("Pre-warming audio subsystem"))
      << "a second copy started";
}

// Takes the cache through its states in order: filled by a fetch, fresh, stale with a failing
// service, stale with a service that is too slow. Each step relies on the file and the request
// count the previous one left.
TEST_F(AccountEndToEnd, RemoteConfigurationIsFetchedCachedAndFallsBack) {
  // The settings page asks for the configuration itself when it loads.
  server_.cloud.set_config_reply({200, R"({"min_version":"1.0.1","message":"Please update"})"});
  ASSERT_NO_FATAL_FAILURE(start_app());
  // The reply has no maintenance field, so its default of false is filled in; version_ok is false
  // because the running version 1.0.0 is below the minimum 1.0.1.
  const Json fresh = nlohmann::json::parse(
      R"({"maintenance":false,"min_version":"1.0.1","message":"Please update","version_ok":false})");
  EXPECT_EQ(nlohmann::json(invoke("get_remote_config")["ok"]), fresh);
  ASSERT_TRUE(folder_.exists("remote_config_cache.json"));
  // Both calls (the page's and this one) have answered once each has logged how.
  const auto answered = [&] {
    const std::string log = read_whole_file(log_);
    std::size_t n = 0;
    for (std::string_view line : {"[RemoteConfig] Fetching from", "[RemoteConfig] Using cached"}) {
      for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    }
    return n;
  };
  // Two lines mean both calls have chosen their way: either both fetched, or one fetched and the
  // other found the cache. Without this wait the page's own request could still come later and
  // upset the counts below.
  EXPECT_TRUE(testing::eventually([&] { return answered() >= 2; }, 10s, 50ms));
  auto cached = parse_cached_config(folder_.read("remote_config_cache.json"));
  ASSERT_TRUE(cached);
  const auto config_requests = [&] {
    std::size_t n = 0;
    for (const auto& r : server_.emulator.requests()) n += r.path == "/api/config";
    return n;
  };
  // Each request made was logged first: wait until all of them were answered and recorded.
  const std::string logged = read_whole_file(log_);
  // One or two, depending on whether the page's call and the test's overlapped; the later checks
  // are therefore relative to this number.
  std::size_t fetched = 0;
  for (auto at = logged.find("[RemoteConfig] Fetching from"); at != std::string::npos;
       at = logged.find("[RemoteConfig] Fetching from", at + 1)) {
    ++fetched;
  }
  ASSERT_GE(fetched, 1u);
  ASSERT_TRUE(server_.wait_for("/api/config", fetched));
  EXPECT_EQ(server_.emulator.requests().back().header("X-App-Version"), "1.0.0");

  // Fresh: served from the file without asking.
  server_.cloud.set_config_reply({500, "{}"});
  EXPECT_EQ(nlohmann::json(invoke("get_remote_config")["ok"]), fresh);
  EXPECT_EQ(nlohmann::json(invoke("get_cached_remote_config")["ok"]), fresh);
  EXPECT_EQ(config_requests(), fetched);

  // Stale: asked again; the service fails, so the defaults, and the file is left as it was.
  const std::string stale = serialize_cached_config(cached->config, cached->fetched_at - 300);
  folder_.write("remote_config_cache.json", stale);
  const Json defaults = nlohmann::json::parse(
      R"({"maintenance":false,"min_version":"1.0.0","message":null,"version_ok":true})");
  EXPECT_EQ(nlohmann::json(invoke("get_remote_config")["ok"]), defaults);
  EXPECT_TRUE(server_.wait_for("/api/config", fetched + 1));
  EXPECT_EQ(folder_.read("remote_config_cache.json"), stale);
  EXPECT_EQ(nlohmann::json(invoke("get_cached_remote_config")["ok"]), defaults);

  // Unreachable within the 5 s time-out.
  server_.cloud.set_config_reply({200, R"({"maintenance":true})", 6s});
  EXPECT_EQ(nlohmann::json(invoke("get_remote_config")["ok"]), defaults);
  EXPECT_TRUE(testing::wait_for_log(log_, "[RemoteConfig] Network error: "))
      << read_whole_file(log_);
}

// Offers a damaged package first and the intact one second, under the same version and signature,
// so the package bytes alone decide whether the installation goes through.
TEST_F(AccountEndToEnd, UpdatesAreVerifiedBeforeAnythingIsReplaced) {
  auto key = testing::SigningKey::build_key();
  ASSERT_TRUE(key) << key.error();
  // The packaged "application" is a shell script that writes its arguments to a file in its own
  // folder, which proves both that the binary was replaced and that the new one was started.
  const std::string restarted_script =
      "#!/bin/sh\necho \"restarted $*\" > \"$(dirname \"$0\")/restarted.txt\"\n";
  const std::string package = testing::make_package({{"tavrik", restarted_script, 0755}});
  testing::Release good{"1.0.1", package, key->sign(package, testing::release_comment("1.0.1"))};
  testing::Release tampered = good;
  // Flips one bit of the last byte. The signature was made over the intact package and no longer
  // matches.
  tampered.package.back() ^= 0x01;

  ASSERT_NO_FATAL_FAILURE(start_app());
  Json none = invoke("check_for_updates");
  EXPECT_EQ(none["ok"], false) << none.dump();

  // About ten seconds after start the application looks by itself.
  server_.cloud.set_release(tampered);
  ASSERT_TRUE(testing::wait_for_log(log_, "Auto-checking for updates...", 1, 30s))
      << read_whole_file(log_);
  // The damaged release is still announced: looking for an update compares versions, and the
  // signature is checked only on installation.
  EXPECT_TRUE(testing::wait_for_log(log_, "Update available: 1.0.0 -> 1.0.1"))
      << read_whole_file(log_);

  EXPECT_EQ(invoke("check_for_updates")["ok"], true);
  Json failed = invoke("install_update");
  EXPECT_EQ(failed["err"], "Failed to install update: signature verification failed")
      << failed.dump();
  // The script in the package is far smaller than the built binary, so an equal size shows that
  // the application was not replaced.
  EXPECT_EQ(fs::file_size(binary_), fs::file_size(fs::path(TAVRIK_BINARY_DIR) / "tavrik"));
  // Asks for no minimum, so it returns at once with the events so far; install_update has already
  // answered by then, and its failure must be the last status.
  Json statuses = received(0);
  std::vector<std::string> seen;
  for (const Json& e : statuses) seen.push_back(e["payload"]["status"].get<std::string>());
  ASSERT_GE(seen.size(), 6u) << statuses.dump();
  EXPECT_EQ(seen.back(), "error");

  server_.cloud.set_release(good);
  (void)session_->execute("window.__TAVRIK__.invoke('install_update'); return null;");
  // The install call above is not awaited, since the application restarts during it and may never
  // answer. The file written by the script is the sign of completion instead.
  ASSERT_TRUE(testing::eventually([&] { return folder_.exists("restarted.txt"); }, 10s, 50ms))
      << read_whole_file(log_);
  // The restart passes on the original arguments: --automation is what the web driver started the
  // application with.
  EXPECT_EQ(folder_.read("restarted.txt"), "restarted --automation\n");
  EXPECT_NE(read_whole_file(log_).find("Update installed successfully, restarting..."),
            std::string::npos);
}

}  // namespace
}  // namespace tavrik
