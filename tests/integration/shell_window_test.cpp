// The GTK shell in this process, under Xvfb, with real windows and web views serving a small
// fixture page: window properties, close handling, the bridge through WebKit, and the policy that
// keeps a view on our own origin.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/startup_steps.h"
#include "base/json.h"
#include "base/result.h"
#include "core/settings_window.h"
#include "platform/linux/gtk/shell_linux.h"
#include "support/desktop/gtk_shell_test.h"
#include "support/desktop/page_script.h"
#include "support/desktop/web_processes.h"
#include "support/gtk_test_display.h"

namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFixturePage =
    "<!doctype html><html><head><title>fixture</title></head><body>fixture</body></html>";

WindowSpec overlay_spec() {
  return WindowSpec{.label = "overlay",
                    .title = "Overlay",
                    .url = "index.html",
                    .width = 220,
                    .height = 80,
                    .resizable = false,
                    .decorations = false,
                    .always_on_top = true,
                    .skip_taskbar = true,
                    .focusable = false,
                    .transparent = true,
                    .background = {0, 0, 0, 0}};
}

WindowSpec settings_spec() {
  return WindowSpec{.label = "settings",
                    .title = "Tavrik - Paramètres",
                    .url = "index.html",
                    .width = 900,
                    .height = 940,
                    .min_width = 800,
                    .min_height = 795,
                    .center = true,
                    .background = {15, 13, 26, 255}};
}

using testing::pump_until;

class ShellWindows : public testing::GtkShellTest {
 protected:
  void SetUp() override {
    GtkShellTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(wait_for_pages());
  }

  GtkShellOptions shell_options() override {
    GtkShellOptions options;
    options.windows = {overlay_spec(), settings_spec()};
    options.serve_asset = [](std::string_view) -> Result<AssetResponse, std::string> {
      return AssetResponse{"/index.html", std::string(kFixturePage), "text/html",
                           "default-src 'self'"};
    };
    options.access = [](std::string_view key, std::string_view label,
                        std::string_view page_url) -> Result<void, std::string> {
      access_log_.push_back(std::string(key) + " " + std::string(label) + " " +
                            std::string(page_url));
      if (key == "plugin:window|close")
        return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
      return {};
    };
    options.dispatch = [this](CommandCall call) {
      if (call.name != "echo_later") return false;
      // Answered from another thread, as asynchronous commands are.
      std::thread([call = std::move(call)] {
        call.respond(Json{{"window", call.window_label}, {"args", call.arguments}}.dump());
      }).detach();
      return true;
    };
    options.on_window_event = [this](std::string_view label, WindowEvent event) {
      return on_window_event(*shell_, label, event);
    };
    options.on_page_restarted = [this](std::string_view label) { restarted_.emplace_back(label); };
    options.web_extension_folder = TAVRIK_BINARY_DIR "/web-extensions";
    return options;
  }

  // Runs body as an async function in the page of `label` and answers its result as JSON.
  Json page(std::string_view label, const std::string& body) {
    Json answer = testing::run_page_script(shell_->web_view(label), body);
    EXPECT_NE(answer, (Json{{"script_error", "timed out"}})) << body;
    return answer;
  }

  static inline std::vector<std::string> access_log_;
  std::vector<std::string> restarted_;  // on_page_restarted, in order
};

TEST_F(ShellWindows, WindowsAreCreatedHiddenWithTheirDefinedProperties) {
  GtkWindow* overlay = shell_->window("overlay");
  GtkWindow* settings = shell_->window("settings");
  ASSERT_TRUE(overlay && settings);
  EXPECT_FALSE(shell_->has_window("history"));

  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(overlay)));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(settings)));

  EXPECT_FALSE(gtk_window_get_decorated(overlay));
  EXPECT_FALSE(gtk_window_get_resizable(overlay));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(overlay));
  EXPECT_TRUE(gtk_window_get_skip_pager_hint(overlay));
  EXPECT_FALSE(gtk_window_get_accept_focus(overlay));
  EXPECT_FALSE(gtk_window_get_focus_on_map(overlay));
  EXPECT_EQ(gtk_window_get_type_hint(overlay), GDK_WINDOW_TYPE_HINT_UTILITY);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(overlay)));
  if (rgba) {
    EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(overlay)), rgba);
  }
  // Clear where WebKit composites; opaque where it would keep earlier frames beneath (the test
  // session turns compositing off).
  GdkRGBA background;
  WebKitWebView* overlay_view = shell_->web_view("overlay");
  webkit_web_view_get_background_color(overlay_view, &background);
  const bool composited =
      webkit_settings_get_hardware_acceleration_policy(
          webkit_web_view_get_settings(overlay_view)) == WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  EXPECT_EQ(background.alpha, composited ? 0.0 : 1.0);

  EXPECT_STREQ(gtk_window_get_title(settings), "Tavrik - Paramètres");
  EXPECT_TRUE(gtk_window_get_decorated(settings));
  EXPECT_TRUE(gtk_window_get_resizable(settings));
  EXPECT_TRUE(gtk_window_get_accept_focus(settings));
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(settings, &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 940);
  webkit_web_view_get_background_color(shell_->web_view("settings"), &background);
  EXPECT_NEAR(background.red * 255, 15, 0.5);
  EXPECT_NEAR(background.blue * 255, 26, 0.5);
  EXPECT_EQ(background.alpha, 1.0);

  // One web process for both views.
  EXPECT_EQ(webkit_web_view_get_context(shell_->web_view("overlay")),
            webkit_web_view_get_context(shell_->web_view("settings")));
  for (const char* label : {"overlay", "settings"}) {
    EXPECT_STREQ(webkit_web_view_get_uri(shell_->web_view(label)),
                 "tavrik-app://localhost/index.html");
    EXPECT_EQ(page(label, "return window.__TAVRIK__.metadata.currentWindow.label;"), label);
  }
}

TEST_F(ShellWindows, ASettingsWindowThatNoLongerExistsIsRebuiltShownAndLoading) {
  gtk_widget_destroy(GTK_WIDGET(shell_->window("settings")));
  ASSERT_FALSE(shell_->has_window("settings"));

  show_settings_window(*shell_);
  GtkWindow* settings = shell_->window("settings");
  ASSERT_TRUE(settings);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(settings)));
  EXPECT_STREQ(gtk_window_get_title(settings), "Tavrik - Paramètres");
  EXPECT_TRUE(gtk_window_get_resizable(settings));
  EXPECT_TRUE(gtk_window_get_decorated(settings));
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(settings, &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 940);
  GtkWindowPosition position = GTK_WIN_POS_NONE;
  g_object_get(settings, "window-position", &position, nullptr);
  EXPECT_EQ(position, GTK_WIN_POS_CENTER);
  GdkRGBA background;
  webkit_web_view_get_background_color(shell_->web_view("settings"), &background);
  EXPECT_NEAR(background.red * 255, 15, 0.5);
  EXPECT_NEAR(background.green * 255, 13, 0.5);
  EXPECT_NEAR(background.blue * 255, 26, 0.5);
  EXPECT_EQ(background.alpha, 1.0);
  EXPECT_STREQ(webkit_web_view_get_uri(shell_->web_view("settings")),
               "tavrik-app://localhost/index.html");

  // Shown again, it is the same window.
  show_settings_window(*shell_);
  EXPECT_EQ(shell_->window("settings"), settings);
}

TEST_F(ShellWindows, ClosingTheSettingsWindowHidesItAndClosingTheOverlayDoesNot) {
  ASSERT_TRUE(shell_->show_window("settings"));
  ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell_->window("settings"))));
  gtk_window_close(shell_->window("settings"));
  ASSERT_TRUE(
      pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(shell_->window("settings"))); }));
  ASSERT_TRUE(shell_->has_window("settings"));
  // Its page lives on and can be shown again.
  EXPECT_EQ(page("settings", "return document.body.textContent;"), "fixture");
  EXPECT_TRUE(shell_->show_window("settings"));

  ASSERT_TRUE(shell_->show_window("overlay"));
  gtk_window_close(shell_->window("overlay"));
  EXPECT_TRUE(pump_until([&] { return !shell_->has_window("overlay"); }));
  EXPECT_FALSE(shell_->show_window("overlay"));
}

TEST_F(ShellWindows, CallsAnsweredFromAnotherThreadReachThePage) {
  Json answer = page("settings", "return await window.__TAVRIK__.invoke('echo_later', {n: 1});");
  // Member order is not kept by the trip through the page's value conversion.
  EXPECT_EQ(nlohmann::json(answer), (nlohmann::json{{"window", "settings"}, {"args", {{"n", 1}}}}));
  Json refused = page("overlay",
                      "try { await window.__TAVRIK__.invoke('plugin:window|close', {}); }"
                      " catch (e) { return e; }");
  EXPECT_EQ(refused, "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(access_log_.back(), "plugin:window|close overlay tavrik-app://localhost/index.html");
}

std::vector<pid_t> web_processes() { return testing::web_processes_of(::getpid()); }
std::size_t kill_web_processes() { return testing::kill_web_processes_of(::getpid()); }

// A web process that ends leaves both windows blank: a new one is started, both pages load in it
// and answer through the bridge again, and the shell says which pages came back.
TEST_F(ShellWindows, AWebProcessThatEndsIsStartedAgainAndBothPagesAnswer) {
  ASSERT_EQ(kill_web_processes(), 1u) << "one web process serves both views";
  ASSERT_TRUE(pump_until([this] { return restarted_.size() == 2; }, 60s)) << restarted_.size();
  std::sort(restarted_.begin(), restarted_.end());
  EXPECT_EQ(restarted_, (std::vector<std::string>{"overlay", "settings"}));
  for (const char* label : {"overlay", "settings"}) {
    Json answer = page(label, "return await window.__TAVRIK__.invoke('echo_later', {n: 2});");
    EXPECT_EQ(nlohmann::json(answer), (nlohmann::json{{"window", label}, {"args", {{"n", 2}}}}))
        << label;
  }
  EXPECT_EQ(web_processes().size(), 1u) << "the views share the new process too";
}

// A page that takes its web process down each time it loads must not restart it forever: past
// the restarts a minute allows, the shell stops and says so.
TEST_F(ShellWindows, AWebProcessThatKeepsEndingIsNotRestartedPastTheBudget) {
  std::size_t ended = 0;
  bool after_last = false;
  for (const char* label : {"overlay", "settings"}) {
    g_signal_connect_swapped(shell_->web_view(label), "web-process-terminated",
                             G_CALLBACK(+[](std::size_t* count) { ++*count; }), &ended);
  }
  ::testing::internal::CaptureStderr();
  for (std::size_t restart = 1; restart <= kWebProcessRestartsPerMinute; ++restart) {
    ASSERT_EQ(kill_web_processes(), 1u) << "restart " << restart;
    ASSERT_TRUE(pump_until([&] { return restarted_.size() == 2 * restart; }, 60s))
        << "restart " << restart;
    // The pages' own processes are up once they answer.
    EXPECT_EQ(page("settings", "return 1;"), 1);
  }
  // The clock stands still: one more within the same minute is refused.
  ASSERT_EQ(kill_web_processes(), 1u);
  ASSERT_TRUE(pump_until([&] { return ended == 2 * (kWebProcessRestartsPerMinute + 1); }, 60s));
  // Queued behind the shell's own restart step, which the views' signal queued first.
  g_idle_add(
      +[](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &after_last);
  ASSERT_TRUE(pump_until([&] { return after_last; }, 60s));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(restarted_.size(), 2 * kWebProcessRestartsPerMinute);
  // The views hear of the end when its connection closes, a moment before the killed process is
  // gone; one started again would stay.
  EXPECT_TRUE(pump_until([] { return web_processes().empty(); }, 60s)) << web_processes().size();
  EXPECT_NE(err.find("ERROR: the web process of window overlay ended (crashed)"), std::string::npos)
      << err;
  EXPECT_NE(err.find("ERROR: the web process ended more than 3 times within a minute; it is not "
                     "started again"),
            std::string::npos)
      << err;
}

TEST_F(ShellWindows, NativeEmitsFromAnyThreadReachListenersOfEveryWindow) {
  for (const char* label : {"overlay", "settings"}) {
    Json id = page(label, R"JS(
      window.received = [];
      const handler = window.__TAVRIK__.transformCallback((r) => window.received.push(r));
      return await window.__TAVRIK__.invoke("plugin:event|listen",
          {event: "recording-state", target: {kind: "Any"}, handler});)JS");
    ASSERT_TRUE(id.is_number_integer()) << id.dump();
  }
  std::thread([shell = shell_.get()] {
    EXPECT_TRUE(shell->emit("recording-state", "\"recording\""));
    EXPECT_FALSE(shell->emit("recording-state", "not json"));
  }).join();
  for (const char* label : {"overlay", "settings"}) {
    Json received = page(label, R"JS(
      for (const end = Date.now() + 1000 * patience;
           window.received.length === 0 && Date.now() < end;)
        await new Promise((r) => setTimeout(r, 10));
      return window.received.map((r) => [r.event, r.payload]);)JS");
    EXPECT_EQ(received, Json::parse(R"([["recording-state", "recording"]])")) << label;
  }
}

// An emit reaches only the listeners a page has at that moment; a message the page must not miss
// waits until it listens, and is sent once.
TEST_F(ShellWindows, AMessageThatWaitsForAListenerReachesThePageOnce) {
  int ran = 0;
  shell_->when_page_listens("overlay", "late-news", [&] {
    ++ran;
    EXPECT_TRUE(shell_->emit("late-news", "\"F9\""));
  });
  EXPECT_TRUE(shell_->emit("late-news", "\"lost\""));  // nobody listens yet
  // A script in each page after the emit: the emit has gone wherever it could go by its answer.
  for (const char* label : {"overlay", "settings"}) page(label, "return null;");
  EXPECT_EQ(ran, 0);
  const std::string listen = R"JS(
      window.received = window.received || [];
      const handler = window.__TAVRIK__.transformCallback((r) => window.received.push(r.payload));
      return await window.__TAVRIK__.invoke("plugin:event|listen",
          {event: "late-news", target: {kind: "Any"}, handler});)JS";
  ASSERT_TRUE(page("settings", listen).is_number_integer());
  EXPECT_EQ(ran, 0) << "another window's page";
  ASSERT_TRUE(page("overlay", listen).is_number_integer());
  EXPECT_EQ(ran, 1);
  const std::string received = R"JS(
      for (const end = Date.now() + 1000 * patience;
           window.received.length === 0 && Date.now() < end;)
        await new Promise((r) => setTimeout(r, 10));
      return window.received;)JS";
  EXPECT_EQ(page("overlay", received), Json::parse(R"(["F9"])")) << "the early emit reached no one";
  // Another listener of the same page: not sent again.
  ASSERT_TRUE(page("overlay", listen).is_number_integer());
  EXPECT_EQ(page("overlay", received), Json::parse(R"(["F9"])"));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(page("settings", received), Json::parse(R"(["F9"])"));

  // Already listening: at once.
  shell_->when_page_listens("overlay", "late-news", [&] { ++ran; });
  EXPECT_EQ(ran, 2);
}

// A page that listens to the event gets every value, in order, each as a call of one unchanging
// function with the whole record; a value that is not a number as null.
TEST_F(ShellWindows, EveryValueReachesListenersOfEveryWindowInOrderAsWholeRecords) {
  std::map<std::string, Json> ids;
  for (const char* label : {"overlay", "settings"}) {
    ids[label] = page(label, R"JS(
      window.received = [];
      const handler = window.__TAVRIK__.transformCallback((r) => window.received.push(r));
      return await window.__TAVRIK__.invoke("plugin:event|listen",
          {event: "audio-level", target: {kind: "Any"}, handler});)JS");
    ASSERT_TRUE(ids[label].is_number_integer()) << ids[label].dump();
  }
  std::vector<float> values = {0.25f, std::numeric_limits<float>::quiet_NaN(), 0.1f};
  for (int i = 0; i < 200; ++i) values.push_back(static_cast<float>(i) / 1000.0f);
  std::thread([shell = shell_.get(), &values] {
    for (const float value : values) shell->emit_each("audio-level", value);
  }).join();
  for (const char* label : {"overlay", "settings"}) {
    const Json received = page(label, R"JS(
      for (const end = Date.now() + 5000 * patience;
           window.received.length < 203 && Date.now() < end;)
        await new Promise((r) => setTimeout(r, 10));
      return window.received.splice(0);)JS");
    ASSERT_EQ(received.size(), values.size()) << label;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const Json payload =
          std::isfinite(values[i]) ? Json(static_cast<double>(values[i])) : Json(nullptr);
      // Member order is not kept by the trip through the page's value conversion.
      ASSERT_EQ(
          nlohmann::json(received[i]),
          nlohmann::json(Json{{"event", "audio-level"}, {"id", ids[label]}, {"payload", payload}}))
          << label << " " << i;
    }
  }
}

// Without listening, our page's main frame reads the values from the web process at its own
// pace: every one written since it first looked, in order, none twice. Nothing else gets them.
TEST_F(ShellWindows, OurPageReadsEveryValueFromTheWebProcessAndOnlyItsMainFrameCan) {
  const Json first = page("overlay", R"JS(
    const store = window.__TAVRIK_VALUES__;
    if (!store) return "no store";
    window.taken = [];
    const looked = store.take("audio-level");
    return looked === null ? "null" : looked.length;)JS");
  ASSERT_EQ(first, 0) << first.dump();
  std::vector<float> values;
  for (int i = 0; i < 300; ++i) values.push_back(static_cast<float>(i) / 300.0f);
  std::thread([shell = shell_.get(), &values] {
    for (const float value : values) shell->emit_each("audio-level", value);
  }).join();
  Json taken = page("overlay", R"JS(
    for (const end = Date.now() + 5000 * patience; window.taken.length < 300 && Date.now() < end;) {
      window.taken.push(...window.__TAVRIK_VALUES__.take("audio-level"));
      await new Promise((r) => setTimeout(r, 10));
    }
    return [window.taken, window.__TAVRIK_VALUES__.take("another-event")];)JS");
  ASSERT_EQ(taken.size(), 2u) << taken.dump();
  EXPECT_TRUE(taken[1].is_null()) << "the ring carries audio-level only";
  taken = taken[0];
  ASSERT_EQ(taken.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(taken[i].get<double>(), static_cast<double>(values[i])) << i;
  }
  // The shell wrote them for a reader only: no event went to the pages.
  EXPECT_FALSE(shell_->values_listened());

  // A frame holding a page of our own origin: once it has loaded, the extension has seen its
  // window object and let it be.
  const Json others = page("settings", R"JS(
    const before = window.__TAVRIK_VALUES__;
    window.__TAVRIK_VALUES__ = { take: () => [42] };
    delete window.__TAVRIK_VALUES__;
    const frame = document.createElement("iframe");
    const loaded = new Promise((r) => frame.addEventListener("load", r, { once: true }));
    frame.src = "index.html";
    document.body.appendChild(frame);
    await loaded;
    const inner = frame.contentWindow;
    return [window.__TAVRIK_VALUES__ === before, inner.location.href,
            inner.document.body.textContent, inner.__TAVRIK_VALUES__ === undefined];)JS");
  EXPECT_EQ(others, Json::parse(R"([true, "tavrik-app://localhost/index.html", "fixture", true])"))
      << others.dump();
}

TEST(ValueRingMemory, TheDescriptorHandedToTheWebProcessCanNeitherWriteNorResize) {
  auto ring = ValueRing::create();
  ASSERT_GE(ring->reader_fd(), 0);
  const int fd = ring->reader_fd();
  EXPECT_EQ(mmap(nullptr, sizeof(value_ring::Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0),
            MAP_FAILED);
  EXPECT_NE(ftruncate(fd, 16), 0);
  const char byte = 1;
  EXPECT_NE(pwrite(fd, &byte, 1, 0), 1);
  void* read_only = mmap(nullptr, sizeof(value_ring::Layout), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(read_only, MAP_FAILED);
  EXPECT_NE(mprotect(read_only, sizeof(value_ring::Layout), PROT_READ | PROT_WRITE), 0);
  // What this side writes shows through the reader's mapping.
  value_ring::write(ring->layout(), 0.5f);
  std::uint64_t cursor = 0;
  std::vector<float> seen;
  value_ring::read(*static_cast<const value_ring::Layout*>(read_only), cursor,
                   [&](float v) { seen.push_back(v); });
  EXPECT_EQ(seen, std::vector<float>{0.5f});
  munmap(read_only, sizeof(value_ring::Layout));
  // Reopening it for writing through /proc is refused as well: the file is sealed.
  UniqueFd writable(open(fmt::format("/proc/self/fd/{}", fd).c_str(), O_RDWR));
  if (writable) {
    EXPECT_EQ(mmap(nullptr, sizeof(value_ring::Layout), PROT_READ | PROT_WRITE, MAP_SHARED,
                   writable.get(), 0),
              MAP_FAILED);
    EXPECT_NE(pwrite(writable.get(), &byte, 1, 0), 1);
  }
}

TEST_F(ShellWindows, TheViewStaysOnOurOwnOrigin) {
  struct Case {
    const char* name;
    const char* script;
    // Whether the attempt reaches the view as a navigation to decide on. WebKit itself stops a
    // file URL, and window.open answers at once.
    bool decided;
  };
  const Case cases[] = {
      {"link elsewhere", "location.href = 'https://example.com/'; return null;", true},
      {"file url", "location.href = 'file:///etc/passwd'; return null;", false},
      {"lookalike host", "location.href = 'tavrik-app://localhost.evil/x'; return null;", true},
      {"new window", "return window.open('tavrik-app://localhost/index.html') === null;", false},
  };
  // A navigation asks the view for a decision, which is made within the asking: once the ask has
  // been seen, whatever the view decided has happened.
  int asked = 0;
  const guint decide_policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(
      decide_policy, 0,
      +[](GSignalInvocationHint*, guint, const GValue*, gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return TRUE;
      },
      &asked, nullptr);
  for (const Case& c : cases) {
    const int before = asked;
    page("settings", c.script);
    if (c.decided) {
      EXPECT_TRUE(pump_until([&] { return asked > before; }))
          << c.name << ": no decision asked for";
    }
    EXPECT_STREQ(webkit_web_view_get_uri(shell_->web_view("settings")),
                 "tavrik-app://localhost/index.html")
        << c.name;
    EXPECT_EQ(page("settings", "return document.body.textContent;"), "fixture") << c.name;
  }
  g_signal_remove_emission_hook(decide_policy, hook);
  // The window object survives: none of the above replaced the document.
  EXPECT_EQ(page("settings", "return typeof window.__TAVRIK__.invoke;"), "function");
}

TEST_F(ShellWindows, EveryRawMessageIsAnsweredWithOneEnvelope) {
  struct Case {
    const char* message;
    Json envelope;
    bool err_prefix = false;  // the answer's "err" starts with the one given
  };
  const Case cases[] = {
      {"{cmd: 'echo_later'}", {{"err", "invalid bridge message"}}},
      {"42", {{"err", "invalid bridge message"}}},
      {"'not json'", {{"err", "invalid bridge message: "}}, true},
      {"JSON.stringify({cmd: 'nope'})", {{"err", "Command nope not found"}}},
      {"JSON.stringify({cmd: 'plugin:event|emit', args: {event: 'x'}})", {{"ok", nullptr}}},
  };
  for (const Case& c : cases) {
    Json reply = page("overlay", std::string("return await window.webkit.messageHandlers.tavrik"
                                             ".postMessage(") +
                                     c.message + ");");
    ASSERT_TRUE(reply.is_string()) << c.message << " " << reply.dump();
    const Json envelope = Json::parse(reply.get<std::string>(), nullptr, false);
    if (c.err_prefix) {
      ASSERT_TRUE(envelope.contains("err")) << c.message << " " << envelope.dump();
      EXPECT_TRUE(
          envelope["err"].get<std::string>().starts_with(c.envelope["err"].get<std::string>()))
          << c.message << " " << envelope.dump();
    } else {
      EXPECT_EQ(envelope, c.envelope) << c.message;
    }
  }
}

TEST_F(ShellWindows, ExitFromAnyThreadEndsTheLoopWithItsCodeAfterWhatWasQueued) {
  std::vector<int> ran;
  std::thread([&] {
    shell_->post_to_main([&] { ran.push_back(1); });
    shell_->post_to_main([&] { ran.push_back(2); });
    shell_->exit(3);
  }).join();
  EXPECT_EQ(shell_->run_loop(), 3);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(ShellWindows, ThePageCannotReplaceTheBridge) {
  Json outcome = page("settings", R"JS(
    const before = window.__TAVRIK__;
    try { window.__TAVRIK__ = {}; } catch (e) {}
    try { window.__TAVRIK__.invoke = () => 1; } catch (e) {}
    try { delete window.__TAVRIK__; } catch (e) {}
    return window.__TAVRIK__ === before && typeof before.invoke === "function" &&
        before.invoke !== undefined && String(before.invoke).indexOf("=> 1") < 0;)JS");
  EXPECT_EQ(outcome, true);
}

}  // namespace
}  // namespace tavrik::platform
