// The real tavrik binary with the service emulator: browser sign-in finished by a second launch,
// the single instance, remote configuration and signed updates, driven through its pages; and what
// a start clears from its folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "account/remote_config.h"
#include "base/json.h"
#include "core/settings_store.h"
#include "platform/linux/system/credential_store_linux.h"
#include "support/account_emulator.h"
#include "support/app_process.h"
#include "support/eventually.h"
#include "support/file_watch.h"
#include "support/skip_or_fail.h"
#include "support/temp_app_dir.h"
#include "support/update_signing.h"
#include "support/web_driver.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_whole_file;

// The variables the application reads, set for the processes a test starts and put back after.
class ScopedEnv {
 public:
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Listens to the given events in the current page; received(...) reads them back.
constexpr const char* kListen = R"JS(
  window.received = [];
  for (const event of ["auth-state-changed", "auth-error", "update-status"]) {
    const handler = window.__TAVRIK__.transformCallback((record) => window.received.push(record));
    await window.__TAVRIK__.invoke("plugin:event|listen", {event, target: {kind: "Any"}, handler});
  }
  return null;
)JS";

class AccountEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(testing::kWebDriver)) TAVRIK_SKIP_OR_FAIL("WebKitWebDriver is not installed");
    if (!std::getenv("DISPLAY")) TAVRIK_SKIP_OR_FAIL("needs a display (run under xvfb-run)");
    char pattern[] = "/tmp/tvk-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    xdg_ = pattern;
    // The session's own runtime folder stays: the driver reaches the application through it.
    env_.set("XDG_DATA_HOME", (xdg_ / "data").string());
    env_.set("XDG_CONFIG_HOME", (xdg_ / "config").string());
    env_.set("TAVRIK_API_BASE_URL", server_.base_url());
    env_.set("TAVRIK_AUTH_BASE_URL", server_.base_url());
    env_.set("TAVRIK_LOGIN_PAGE_URL", server_.base_url());
    env_.set("TAVRIK_AUTH_API_KEY", "anon-key");
    server_.auth.set_api_key("anon-key");
    server_.auth.set_sign_in_user("u-e2e", "e2e@example.com");
    (void)keyring_.remove("tavrik", "auth_tokens");

    binary_ = testing::copy_application_folder(folder_.path());
    AppConfig config;
    config.ui_language = "en";
    config.notification_sound = "none";
    folder_.write("config.json", *serialize_config(config));
    log_ = xdg_ / "driver.log";
    driver_ = std::make_unique<testing::Driver>(log_);
    ASSERT_TRUE(driver_->ready()) << read_whole_file(log_);
  }

  void TearDown() override {
    session_.reset();
    driver_.reset();
    if (!binary_.empty()) testing::end_processes_of(binary_);
    (void)keyring_.remove("tavrik", "auth_tokens");
    std::error_code ec;
    if (!xdg_.empty()) fs::remove_all(xdg_, ec);
  }

  void start_app() {
    session_.reset();
    session_ = std::make_unique<testing::AppSession>(*driver_, binary_, log_);
    ASSERT_EQ(session_->error(), "");
    session_->in_window("settings");
    session_->execute(kListen);
  }
  void stop_app() {
    session_.reset();
    testing::end_processes_of(binary_);
  }

  Json invoke(const std::string& command, const Json& args = Json::object()) {
    return session_->execute("try { return {ok: await window.__TAVRIK__.invoke(" +
                             Json(command).dump() + ", " + args.dump() +
                             ")}; } catch (e) { return {err: String(e)}; }");
  }
  // The events received by the settings page so far, after waiting for at least `count`.
  Json received(std::size_t count, int wait_ms = 20000) {
    return session_->execute("for (let i = 0; i < " + std::to_string(wait_ms / 50) +
                             " && window.received.length < " + std::to_string(count) +
                             "; i++) { await new Promise((r) => setTimeout(r, 50)); }"
                             " return window.received;");
  }
  std::string settings_visibility() {
    return session_->execute("return document.visibilityState").get<std::string>();
  }
  int second_launch(const std::vector<std::string>& args) {
    return testing::run_to_exit(binary_, args, {}, xdg_ / "second.log");
  }

  // The test session's browser: our stand-in, the default handler for http.
  void register_fake_browser() {
    fs::create_directories(xdg_ / "data/applications");
    std::ofstream(xdg_ / "data/applications/fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" TAVRIK_FAKE_BROWSER
           " %u\n"
           "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    fs::create_directories(xdg_ / "config");
    std::ofstream(xdg_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n";
  }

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

TEST_F(AccountEndToEnd, SignInThroughTheBrowserLandsInTheKeyringAndSurvivesARestart) {
  register_fake_browser();
  start_app();
  Json url = invoke("login");
  ASSERT_TRUE(url.contains("ok")) << url.dump() << read_whole_file(log_);
  EXPECT_TRUE(url["ok"].get<std::string>().starts_with(server_.base_url() + "/auth/login?"));

  // The browser signs in and is sent to tavrik://auth/callback: the desktop starts a second
  // tavrik with the link, which hands it over to this one.
  Json events = received(1);
  ASSERT_EQ(events.size(), 1u) << read_whole_file(log_) << read_whole_file(xdg_ / "second.log");
  EXPECT_EQ(events[0]["event"], "auth-state-changed");
  EXPECT_EQ(nlohmann::json(events[0]["payload"]),
            nlohmann::json::parse(
                R"({"is_authenticated":true,"user":{"id":"u-e2e","email":"e2e@example.com"}})"));
  const std::string log = read_whole_file(log_);
  EXPECT_NE(log.find("PKCE token exchange successful, tokens stored in keychain"),
            std::string::npos);
  EXPECT_EQ(log.find("code="), std::string::npos) << "the link must not be logged";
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

  stop_app();
  start_app();
  EXPECT_EQ(nlohmann::json(invoke("get_auth_state")["ok"]),
            nlohmann::json::parse(
                R"({"is_authenticated":true,"user":{"id":"u-e2e","email":"e2e@example.com"}})"));
}

// The launcher entry the desktop knows the application by (its menus, its windows, the portal's
// application id), which also opens tavrik:// links in place of the entry earlier versions wrote.
TEST_F(AccountEndToEnd, TheLauncherEntryReplacesTheOldLinkHandlerAndIsWrittenOnce) {
  const fs::path applications = xdg_ / "data/applications";
  fs::create_directories(applications);
  std::ofstream(applications / "tavrik-url-handler.desktop")
      << "[Desktop Entry]\nType=Application\nName=Tavrik\nExec=/old/tavrik %u\n"
         "MimeType=x-scheme-handler/tavrik;\nNoDisplay=true\n";
  fs::create_directories(xdg_ / "config");
  std::ofstream(xdg_ / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/tavrik=tavrik-url-handler.desktop\n"
         "text/plain=editor.desktop\n";
  start_app();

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
  const auto icon_written =
      fs::last_write_time(xdg_ / "data/icons/hicolor/32x32/apps/com.tavrik.app.png");
  stop_app();
  start_app();
  EXPECT_EQ(fs::last_write_time(applications / "com.tavrik.app.desktop"), written);
  EXPECT_EQ(fs::last_write_time(xdg_ / "data/icons/hicolor/32x32/apps/com.tavrik.app.png"),
            icon_written);
}

TEST_F(AccountEndToEnd, AForgedLinkIsRefusedWithAnAuthError) {
  start_app();
  // No browser in this session: the sign-in stays pending all the same.
  Json url = invoke("login");
  ASSERT_TRUE(url.contains("err")) << url.dump();
  EXPECT_TRUE(url["err"].get<std::string>().starts_with("Failed to open browser: "));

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
  start_app();
  EXPECT_EQ(settings_visibility(), "hidden");
  EXPECT_EQ(second_launch({}), 0);
  EXPECT_TRUE(testing::eventually([&] { return settings_visibility() == "visible"; }, 5s, 50ms));
  EXPECT_EQ(read_whole_file(log_).find("Pre-warming audio subsystem"),
            read_whole_file(log_).rfind("Pre-warming audio subsystem"))
      << "a second copy started";
}

TEST_F(AccountEndToEnd, RemoteConfigurationIsFetchedCachedAndFallsBack) {
  // The settings page asks for the configuration itself when it loads.
  server_.cloud.set_config_reply({200, R"({"min_version":"1.0.1","message":"Please update"})"});
  start_app();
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

TEST_F(AccountEndToEnd, UpdatesAreVerifiedBeforeAnythingIsReplaced) {
  auto key = testing::SigningKey::build_key();
  ASSERT_TRUE(key) << key.error();
  const std::string restarted_script =
      "#!/bin/sh\necho \"restarted $*\" > \"$(dirname \"$0\")/restarted.txt\"\n";
  const std::string package = testing::make_package({{"tavrik", restarted_script, 0755}});
  testing::Release good{"1.0.1", package, key->sign(package, testing::release_comment("1.0.1"))};
  testing::Release tampered = good;
  tampered.package.back() ^= 0x01;

  start_app();
  Json none = invoke("check_for_updates");
  EXPECT_EQ(none["ok"], false) << none.dump();

  // About ten seconds after start the application looks by itself.
  server_.cloud.set_release(tampered);
  ASSERT_TRUE(testing::wait_for_log(log_, "Auto-checking for updates...", 1, 30s))
      << read_whole_file(log_);
  EXPECT_TRUE(testing::wait_for_log(log_, "Update available: 1.0.0 -> 1.0.1"))
      << read_whole_file(log_);

  EXPECT_EQ(invoke("check_for_updates")["ok"], true);
  Json failed = invoke("install_update");
  EXPECT_EQ(failed["err"], "Failed to install update: signature verification failed")
      << failed.dump();
  EXPECT_EQ(fs::file_size(binary_), fs::file_size(fs::path(TAVRIK_BINARY_DIR) / "tavrik"));
  Json statuses = received(0);
  std::vector<std::string> seen;
  for (const Json& e : statuses) seen.push_back(e["payload"]["status"].get<std::string>());
  ASSERT_GE(seen.size(), 6u) << statuses.dump();
  EXPECT_EQ(seen.back(), "error");

  server_.cloud.set_release(good);
  (void)session_->execute("window.__TAVRIK__.invoke('install_update'); return null;");
  ASSERT_TRUE(testing::eventually([&] { return folder_.exists("restarted.txt"); }, 10s, 50ms))
      << read_whole_file(log_);
  EXPECT_EQ(folder_.read("restarted.txt"), "restarted --automation\n");
  EXPECT_NE(read_whole_file(log_).find("Update installed successfully, restarting..."),
            std::string::npos);
}

// Without a browser session: the real binary on its own, as the desktop starts it.
class SingleInstanceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) TAVRIK_SKIP_OR_FAIL("needs a display (run under xvfb-run)");
    char pattern[] = "/tmp/tvk-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    AppConfig config;
    config.ui_language = "en";
    config.notification_sound = "none";
    folder_.write("config.json", *serialize_config(config));
  }
  void TearDown() override {
    app_.reset();
    std::error_code ec;
    if (!runtime_.empty()) fs::remove_all(runtime_, ec);
  }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"XDG_RUNTIME_DIR", runtime_.string()},
            {"XDG_DATA_HOME", (runtime_ / "data").string()},
            {"XDG_CONFIG_HOME", (runtime_ / "config").string()},
            {"TAVRIK_API_BASE_URL",
             "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port())}};
  }

  testing::TempAppDir folder_;
  fs::path runtime_;
  std::unique_ptr<testing::AppProcess> app_;
};

sockaddr_un unix_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  return addr;
}

// A socket bound at the instance's place; -1 when it could not be bound.
int bind_instance_socket(const fs::path& runtime) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un addr = unix_address(runtime / "tavrik-instance.sock");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

TEST_F(SingleInstanceEndToEnd, ASocketLeftByACrashDoesNotBlockTheNextStart) {
  // What a killed instance leaves: the socket file, with nobody listening.
  const int left = bind_instance_socket(runtime_);
  ASSERT_GE(left, 0);
  ::close(left);
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), env());
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey")) << app_->log();
  // It is the running instance now: the next launch hands over and ends.
  EXPECT_EQ(testing::run_to_exit(folder_.path() / "tavrik", {}, env(), runtime_ / "second.log"), 0);
  EXPECT_EQ(app_->log_count("Registered hotkey"), 1u);
}

TEST_F(SingleInstanceEndToEnd, ALinkOnTheFirstLaunchIsWipedFromTheProcessArguments) {
  app_ = std::make_unique<testing::AppProcess>(
      folder_.path(), env(),
      std::vector<std::string>{
          "tavrik://auth/callback?access_token=SECRET-TOKEN&refresh_token=r&state=s"});
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey")) << app_->log();
  const std::string cmdline = read_whole_file("/proc/" + std::to_string(app_->pid()) + "/cmdline");
  EXPECT_NE(cmdline.find("tavrik"), std::string::npos);
  EXPECT_EQ(cmdline.find("SECRET-TOKEN"), std::string::npos);
  EXPECT_EQ(app_->log().find("SECRET-TOKEN"), std::string::npos);
}

TEST_F(SingleInstanceEndToEnd, AStartClearsWhatAKilledRunLeftAndGoesPastAPipedHistory) {
  // A history that is a pipe once held the start forever: no window, no log line.
  ASSERT_EQ(::mkfifo(folder_.file("history.json").c_str(), 0600), 0);
  folder_.write("config.tmp.Qw3rty", "{\"ui_language\":");
  fs::create_directories(folder_.file(".update-staging-Po9iuy/models"));
  folder_.write(".update-staging-Po9iuy/models/half.onnx", "half");
  // An update killed after it moved in its one new file.
  fs::create_directory(folder_.file(".update-staging-Lk8jhg"));
  folder_.write("NEW", "from the interrupted update");
  struct stat moved {};
  ASSERT_EQ(::stat(folder_.file("NEW").c_str(), &moved), 0);
  folder_.write(".update-swap", Json{{"staging", ".update-staging-Lk8jhg"},
                                     {"entries", Json::array({Json{{"name", "NEW"},
                                                                   {"replaces", false},
                                                                   {"device", moved.st_dev},
                                                                   {"inode", moved.st_ino}}})}}
                                    .dump());
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), env());
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey")) << app_->log();
  EXPECT_EQ(fs::symlink_status(folder_.file("history.json.bad")).type(), fs::file_type::fifo);
  EXPECT_FALSE(folder_.exists("config.tmp.Qw3rty"));
  EXPECT_FALSE(folder_.exists(".update-staging-Po9iuy"));
  EXPECT_FALSE(folder_.exists("NEW"));
  EXPECT_FALSE(folder_.exists(".update-swap"));
  EXPECT_FALSE(folder_.exists(".update-staging-Lk8jhg"));
  EXPECT_NE(app_->log().find("An interrupted update was undone"), std::string::npos);
}

// Without a runtime folder, the launches meet in the user's cache folder, where nobody else can
// make the place first.
std::vector<std::pair<std::string, std::string>> without_runtime_folder(
    std::vector<std::pair<std::string, std::string>> env, const fs::path& runtime) {
  env[0].second = "";
  env.emplace_back("XDG_CACHE_HOME", (runtime / "cache").string());
  env.emplace_back("TMPDIR", runtime.string());
  return env;
}

TEST_F(SingleInstanceEndToEnd, WithoutARuntimeFolderTheSocketIsInAPrivateFolder) {
  if (::geteuid() != 0) TAVRIK_SKIP_OR_FAIL("needs root to act as another user");
  const auto no_runtime = without_runtime_folder(env(), runtime_);
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), no_runtime);
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey")) << app_->log();

  const fs::path folder = runtime_ / "cache/tavrik";
  struct stat info {};
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, 0u);
  fs::path socket_path;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_socket()) socket_path = entry.path();
  }
  ASSERT_FALSE(socket_path.empty());

  // Another user cannot even reach the socket. Built before the fork: the child only makes
  // system calls.
  const sockaddr_un addr = unix_address(socket_path);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::_exit(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The same user hands over through it: one failure line, for this launch only.
  EXPECT_EQ(
      testing::run_to_exit(folder_.path() / "tavrik", {"tavrik://auth/callback?code=x&state=y"},
                           no_runtime, runtime_ / "second.log"),
      0);
  ASSERT_TRUE(app_->wait_for_log("OAuth callback failed")) << app_->log();
  EXPECT_EQ(app_->log_count("OAuth callback failed"), 1u) << app_->log();
}

// Another user could make the shared temporary folder's name first: both launches then ran in
// full, and the second one's start removed the first one's update staging folder.
TEST_F(SingleInstanceEndToEnd, APlaceOthersCouldMakeFirstIsNeverUsed) {
  const auto no_runtime = without_runtime_folder(env(), runtime_);
  const fs::path taken = runtime_ / ("tavrik-" + std::to_string(::getuid()));
  ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), no_runtime);
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey")) << app_->log();
  // An installation of the running copy, under way.
  fs::create_directory(folder_.file(".update-staging-Ru9nng"));
  folder_.write(".update-staging-Ru9nng/tavrik", "new binary");

  EXPECT_EQ(
      testing::run_to_exit(folder_.path() / "tavrik", {}, no_runtime, runtime_ / "second.log"), 0)
      << read_whole_file(runtime_ / "second.log");
  EXPECT_EQ(app_->log_count("Registered hotkey"), 1u);
  EXPECT_EQ(app_->log().find("single instance unavailable"), std::string::npos) << app_->log();
  EXPECT_TRUE(folder_.exists(".update-staging-Ru9nng/tavrik"));
  EXPECT_TRUE(fs::is_empty(taken));
}

// Without the guard a launch may run, but never tidies the folder another copy may be updating.
TEST_F(SingleInstanceEndToEnd, WithoutTheGuardTheStartLeavesTheFolderAsItIs) {
  const auto no_runtime = without_runtime_folder(env(), runtime_);
  const fs::path cache = runtime_ / "cache/tavrik";
  fs::create_directories(cache);
  ASSERT_EQ(::chmod(cache.c_str(), 0777), 0);
  fs::create_directory(folder_.file(".update-staging-Ru9nng"));
  folder_.write(".update-staging-Ru9nng/tavrik", "new binary");
  folder_.write("config.tmp.Qw3rty", "{");
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), no_runtime);
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey")) << app_->log();
  EXPECT_NE(app_->log().find("Warning: single instance unavailable: " + cache.string() +
                             " is not a private folder of this user"),
            std::string::npos)
      << app_->log();
  EXPECT_NE(app_->log().find("the application folder is left as it is"), std::string::npos);
  EXPECT_TRUE(folder_.exists(".update-staging-Ru9nng/tavrik"));
  EXPECT_TRUE(folder_.exists("config.tmp.Qw3rty"));
  EXPECT_TRUE(fs::is_empty(cache));
}

// A launch that cannot know whether the running copy took its arguments must not start a
// second copy beside it.
TEST_F(SingleInstanceEndToEnd, ARunningCopyThatStaysSilentEndsTheLaunchWithAnError) {
  // Accepted by the kernel, never read: a stopped copy.
  const int fd = bind_instance_socket(runtime_);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), env());
  ASSERT_TRUE(app_->wait_for_log("Another instance is running but did not answer")) << app_->log();
  EXPECT_EQ(app_->wait_for_exit(), 1);
  EXPECT_EQ(app_->log().find("Registered hotkey"), std::string::npos);
  ::close(fd);
}

// A stopped copy's listen queue fills up with launches that gave up, and another launch holds the
// lock while it waits: a blocking connect or lock then never came back, and the launch hung
// without a word.
TEST_F(SingleInstanceEndToEnd, AFullQueueOrAHeldLockEndsTheLaunchWithAnError) {
  const int listener = bind_instance_socket(runtime_);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  const sockaddr_un addr = unix_address(runtime_ / "tavrik-instance.sock");
  std::vector<int> queued;
  for (;;) {
    queued.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    if (::connect(queued.back(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) break;
  }
  ASSERT_EQ(errno, EAGAIN);
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), env());
  ASSERT_TRUE(
      app_->wait_for_log("Another instance is running but did not answer (the running instance "
                         "has not taken a connection for 5 s)"))
      << app_->log();
  EXPECT_EQ(app_->wait_for_exit(), 1);
  for (int fd : queued) ::close(fd);
  ::close(listener);

  const int lock = ::open((runtime_ / "tavrik-instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), env());
  ASSERT_TRUE(
      app_->wait_for_log("Another instance is running but did not answer (another launch has "
                         "held the instance lock for 5 s)"))
      << app_->log();
  EXPECT_EQ(app_->wait_for_exit(), 1);
  EXPECT_EQ(app_->log().find("Registered hotkey"), std::string::npos);
  ::close(lock);
}

TEST_F(SingleInstanceEndToEnd, IdleConnectionsDoNotKeepALaunchFromHandingOver) {
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), env());
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey")) << app_->log();
  const sockaddr_un addr = unix_address(runtime_ / "tavrik-instance.sock");
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_EQ(::connect(idle.back(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  EXPECT_EQ(testing::run_to_exit(folder_.path() / "tavrik", {}, env(), runtime_ / "second.log"), 0)
      << read_whole_file(runtime_ / "second.log");
  EXPECT_EQ(app_->log_count("Registered hotkey"), 1u);
  for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace tavrik
