// The real tavrik binary, copied into a fresh folder and driven through WebKitWebDriver: both
// windows come up hidden with their pages loaded, and page calls travel the whole way to disk
// and back.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.h"
#include "support/app_process.h"
#include "support/eventually.h"
#include "support/file_watch.h"
#include "support/patience.h"
#include "support/skip_or_fail.h"
#include "support/temp_app_dir.h"
#include "support/web_driver.h"

// Last: Xlib's macros clash with names in the headers above.
#include "support/desktop/window_map_watch.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::Driver;
using testing::end_processes_of;
// Each test drives its own application process. SetUp copies the program into a temporary folder,
// has WebKitWebDriver start it with --automation, waits for the pages to load, and maps each
// window's label to its driver handle. A test selects a window with in_window and runs script in
// its page through execute, so a script goes to whichever window was selected last. The results
// are checked in the pages, in the windows the display saw, and in the application's folder.
constexpr const char* kDriver = testing::kWebDriver;

std::string read_file(const fs::path& path) { return testing::read_whole_file(path); }

class ShellEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kDriver)) TAVRIK_SKIP_OR_FAIL("WebKitWebDriver is not installed");
    if (!std::getenv("DISPLAY")) TAVRIK_SKIP_OR_FAIL("needs a display (run under xvfb-run)");
    // Watching from before the launch: the start-up overlay is shown and hidden on its own.
    windows_shown_ = std::make_unique<testing::WindowMapWatch>();
    ASSERT_TRUE(windows_shown_->connected());
    binary_ = testing::copy_application_folder(folder_.path());
    // The process id keeps test programs running side by side apart. Tests within one process
    // share the name, so TearDown removes the file.
    log_ = fs::temp_directory_path() / ("tavrik-driver-" + std::to_string(::getpid()) + ".log");
    driver_ = std::make_unique<Driver>(log_);
    ASSERT_TRUE(driver_->ready()) << read_file(log_);
    Json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"webkitgtk:browserOptions",
                      {{"binary", binary_.string()}, {"args", Json::array({"--automation"})}}}}}}}};
    Json session = driver_->call("POST", "/session", caps);
    ASSERT_TRUE(session.contains("sessionId")) << session.dump() << read_file(log_);
    session_ = "/session/" + session["sessionId"].get<std::string>();
    // The loop below asks each page for its own label, so the pages must have loaded first.
    ASSERT_TRUE(testing::wait_for_log(log_, "Pages loaded in ")) << read_file(log_);
    for (const Json& handle : driver_->call("GET", session_ + "/window/handles")) {
      switch_to(handle.get<std::string>());
      // The driver's handles say nothing about which window they stand for, so the page names
      // itself. Two pages giving the same label would leave one entry, which the size check in the
      // first test would catch.
      windows_[execute("return window.__TAVRIK__.metadata.currentWindow.label")
                   .get<std::string>()] = handle.get<std::string>();
    }
  }

  // GoogleTest also calls this after a SetUp that skipped or failed, so each step checks that its
  // part was reached. The session is deleted while the driver can still take the call, and the
  // processes are ended last.
  void TearDown() override {
    if (driver_ && !session_.empty()) driver_->call("DELETE", session_);
    driver_.reset();
    if (!binary_.empty()) {
      EXPECT_TRUE(end_processes_of(binary_)) << "the application did not end on SIGTERM";
    }
    std::error_code ec;
    // The error_code form does not throw when the log was never created.
    fs::remove(log_, ec);
  }

  void switch_to(const std::string& handle) {
    driver_->call("POST", session_ + "/window", {{"handle", handle}});
  }
  void in_window(const std::string& label) {
    // Checked before the lookup, because operator[] would insert an empty handle for an unknown
    // label. The assertion returns from this helper only, not from the calling test.
    ASSERT_TRUE(windows_.contains(label)) << label;
    switch_to(windows_[label]);
  }
  // The body runs as an async function in the page; its result comes back as JSON.
  Json execute(const std::string& body) {
    // The driver answers once the promise of the body settles, so a body may await bridge calls.
    return driver_->call("POST", session_ + "/execute/sync",
                         {{"script", body}, {"args", Json::array()}});
  }

  testing::TempAppDir folder_;
  // Empty until the copy is made, which tells TearDown that there is no process to end.
  fs::path binary_;
  fs::path log_;
  std::unique_ptr<Driver> driver_;
  // The path prefix of the session's calls, "/session/" and the id; empty until a session exists.
  std::string session_;
  std::map<std::string, std::string> windows_;
  std::unique_ptr<testing::WindowMapWatch> windows_shown_;
};

// Both windows are created hidden; the setup step then shows only the overlay, with the start-up
// message, and hides it again 2.5 s later while no recording runs.
TEST_F(ShellEndToEnd, BothPagesLoadAndOnlyTheStartUpOverlayIsShown) {
  ASSERT_EQ(windows_.size(), 2u);
  // A document can be complete although its script rendered nothing, so the probe also looks for
  // children under the root element.
  const char* probe =
      "return {url: location.href, ready: document.readyState,"
      " hidden: document.visibilityState, mounted: document.getElementById('root')"
      ".childElementCount > 0}";
  for (const char* label : {"overlay", "settings"}) {
    in_window(label);
    Json state = execute(probe);
    EXPECT_EQ(state["url"], "tavrik-app://localhost/index.html") << label;
    EXPECT_EQ(state["ready"], "complete") << label;
    EXPECT_EQ(state["mounted"], true) << label;
    // The overlay may still be showing its start-up message at this point, so its visibility is
    // checked at the end instead.
    if (std::string_view(label) == "settings") {
      EXPECT_EQ(state["hidden"], "hidden");
    }
  }
  // Shown then hidden again, as the display saw it; its page ends hidden too.
  testing::eventually(
      [&] {
        // Each try first takes in the display events that arrived since the last one. The result
        // of the wait is not used: the expectations below report what is missing.
        windows_shown_->drain();
        return windows_shown_->saw_unmapped("Overlay");
      },
      std::chrono::seconds(10), std::chrono::milliseconds(100));
  EXPECT_TRUE(windows_shown_->saw_mapped("Overlay"));
  EXPECT_TRUE(windows_shown_->saw_unmapped("Overlay"));
  EXPECT_FALSE(windows_shown_->saw_mapped("Tavrik - Paramètres"));
  in_window("overlay");
  // Polled, since the page may learn that it is hidden a little after the display does.
  EXPECT_TRUE(
      testing::eventually([&] { return execute(probe)["hidden"].get<std::string>() == "hidden"; },
                          std::chrono::seconds(5), std::chrono::milliseconds(100)));
}

TEST_F(ShellEndToEnd, SettingsSavedFromThePageReachTheFileAndComeBack) {
  in_window("settings");
  // The script changes four fields of the settings it has read and sends the whole object back.
  // The word "ähm" also takes text beyond ASCII through the bridge and into the file.
  Json saved = execute(R"JS(
    const bridge = window.__TAVRIK__;
    const settings = await bridge.invoke("get_settings");
    settings.notification_volume = 42;
    settings.ui_language = "en";
    settings.overlay_position = "left";
    settings.format_remove_words = ["euh", "ähm"];
    const answer = await bridge.invoke("save_settings", {settings});
    return {answer, reread: await bridge.invoke("get_settings")};
  )JS");
  ASSERT_TRUE(saved.contains("reread")) << saved.dump();
  EXPECT_EQ(saved["answer"], nullptr);
  EXPECT_EQ(saved["reread"]["notification_volume"], 42);
  EXPECT_EQ(saved["reread"]["format_remove_words"], Json::array({"euh", "ähm"}));

  // With exceptions off, invalid JSON gives a discarded value, and the assertion stops the test
  // before any field is read.
  Json on_disk = Json::parse(read_file(folder_.file("config.json")), nullptr, false);
  ASSERT_FALSE(on_disk.is_discarded());
  EXPECT_EQ(on_disk["notification_volume"], 42);
  EXPECT_EQ(on_disk["ui_language"], "en");
  EXPECT_EQ(on_disk["overlay_position"], "left");
  EXPECT_EQ(on_disk["format_remove_words"], Json::array({"euh", "ähm"}));

  // The other window's page sees the same live settings.
  in_window("overlay");
  EXPECT_EQ(execute("return (await window.__TAVRIK__.invoke('get_settings')).ui_language"), "en");

  // Nothing but the application and its settings file in its folder.
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    files.insert(entry.path().filename());
  }
  // The comparison is exact: a leftover temporary file fails it, and a file newly shipped with the
  // application must be added here.
  EXPECT_EQ(files,
            (std::set<std::string>{"config.json", "libonnxruntime.so", "libonnxruntime.so.1",
                                   "libtavrik_app.so", "models", "tavrik", "web-extensions"}));
}

TEST_F(ShellEndToEnd, PageCallsAreAnsweredOrRefusedWithTheirTexts) {
  in_window("settings");
  // The call is script text that follows "window.__TAVRIK__."; the outcome carries "ok:" or "err:"
  // in front of the answer.
  struct Case {
    const char* call;
    const char* outcome;
  };
  const Case cases[] = {
      {"invoke('no_such_command')", "err:Command no_such_command not found"},
      {"invoke('plugin:window|close', {label: 'settings'})",
       "err:Command plugin:window|close not allowed by ACL"},
      {"invoke('plugin:shell|execute', {program: 'sh'})",
       "err:Command plugin:shell|execute not allowed by ACL"},
      {"invoke('plugin:deep-link|get_current')",
       "err:Command plugin:deep-link|get_current not allowed by ACL"},
      {"invoke('plugin:window|show', {label: 'settings'})",
       "err:Command plugin:window|show is not available"},
      {"invoke('save_settings', {})",
       "err:invalid args `settings` for command `save_settings`: command save_settings missing "
       "required key settings"},
      {"invoke('plugin:event|emit', {event: 'nobody-listens', payload: 1})", "ok:null"},
  };
  for (const Case& c : cases) {
    // For the first case the page awaits invoke('no_such_command'); the promise is rejected, and
    // the catch returns "err:" followed by the refusal text.
    Json outcome =
        execute(std::string("try { return 'ok:' + JSON.stringify(await window.__TAVRIK__.") +
                c.call + "); } catch (e) { return 'err:' + e; }");
    EXPECT_EQ(outcome, c.outcome) << c.call;
  }
}

TEST_F(ShellEndToEnd, AnEventEmittedByOnePageReachesTheListenerInTheOther) {
  in_window("overlay");
  // The array hangs on window because each execute runs a separate function, and the last script
  // must find what the handler stored. Awaiting the listen call puts the listener in place before
  // the other page emits.
  Json event_id = execute(R"JS(
    window.received = [];
    const handler = window.__TAVRIK__.transformCallback((record) => window.received.push(record));
    return await window.__TAVRIK__.invoke("plugin:event|listen",
        {event: "e2e-ping", target: {kind: "Any"}, handler});
  )JS");
  ASSERT_TRUE(event_id.is_number_integer()) << event_id.dump();

  in_window("settings");
  // U+2028 and the closing script tag are text that can break when a payload is pasted into script
  // or HTML source.
  execute(R"JS(await window.__TAVRIK__.invoke("plugin:event|emit",
      {event: "e2e-ping", payload: {text: "été \u2028 </script>", n: 3}}); return null;)JS");

  in_window("overlay");
  // The deadline is computed once, when the loop starts. The array is returned either way, so an
  // event that never arrives shows as size 0 below.
  Json received = execute("for (const end = Date.now() + " +
                          std::to_string(testing::patient(2s).count()) + R"JS(;
        window.received.length === 0 && Date.now() < end;) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return window.received;
  )JS");
  ASSERT_EQ(received.size(), 1u) << received.dump();
  EXPECT_EQ(received[0]["event"], "e2e-ping");
  // The record carries the id that the listen call returned to this page.
  EXPECT_EQ(received[0]["id"], event_id);
  // The driver does not keep member order; the values must survive the trip unchanged.
  EXPECT_EQ(nlohmann::json(received[0]["payload"]),
            (nlohmann::json{{"text", "été \u2028 </script>"}, {"n", 3}}));
}

}  // namespace
}  // namespace tavrik
