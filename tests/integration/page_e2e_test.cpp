// The real tavrik binary in WebKitGTK, driven through WebKitWebDriver as a user drives it: the
// settings window opened from the tray menu over D-Bus, a change in each tab reaching config.json,
// a new hotkey typed on the X server's keyboard, the history listed, deleted from and exported,
// and the overlay through a real recording of speech played into the test session's microphone.
// Every view is pictured from the web view itself under <build>/screenshots/webkit-*.png.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/overlay_placement.h"
#include "core/settings_store.h"
#include "dictation/history.h"
#include "dictation/history_timestamp.h"
#include "support/desktop/bus_calls.h"
#include "support/desktop/driven_app.h"
#include "support/desktop/stand_in_desktop.h"
#include "support/desktop/status_notifier_watcher.h"
#include "support/desktop/tray_menu.h"
#include "support/desktop/x11_keyboard.h"
#include "support/file_watch.h"
#include "support/service_emulator.h"
#include "support/skip_or_fail.h"
#include "support/spawn.h"
#include "support/speech_fixture.h"
#include "support/temp_app_dir.h"
#include "support/web_driver.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/keysym.h>

namespace tavrik {
namespace {

namespace fs = std::filesystem;
using testing::DrivenApp;
using testing::FileWatch;

constexpr int kSettingsWidth = 900;
constexpr int kSettingsHeight = 940;

struct Texts {
  std::map<std::string, std::string> tab_titles;
  std::string startup;
  std::string sending;
  std::string copied;
  std::string server_error;
};

const std::map<std::string, Texts> kTexts = {
    {"fr",
     {{{"account", "Compte"},
       {"general", "Général"},
       {"sequences", "Séquences"},
       {"appearance", "Apparence"},
       {"history", "Historique"},
       {"about", "À propos"}},
      "Raccourci : F9",
      "Envoi...",
      "Copié !",
      "Erreur serveur — réessayez plus tard"}},
    {"en",
     {{{"account", "Account"},
       {"general", "General"},
       {"sequences", "Sequences"},
       {"appearance", "Appearance"},
       {"history", "History"},
       {"about", "About"}},
      "Shortcut: F9",
      "Sending...",
      "Copied!",
      "Server error — please try again later"}},
};

const char* const kTabs[] = {"general", "sequences", "appearance", "history", "account", "about"};

// Newest first as the page lists them.
const char* const kHistoryTexts[] = {
    "Pouvez-vous déplacer la revue de conception à jeudi après-midi ?",
    "Compte rendu de la réunion : feuille de route, budget et recrutement.",
    "Rappeler le fournisseur pour la livraison urgente.",
};

std::string js(const std::string& text) { return Json(text).dump(); }

// The service emulator's answer to an upload held until the test lets it go: the overlay stays
// in "sending" meanwhile.
class UploadGate {
 public:
  std::function<void()> hook() {
    return [this] {
      std::unique_lock lock(mutex_);
      received_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    };
  }
  void wait_until_received() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return received_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool received_ = false;
  bool released_ = false;
};

// paplay into the microphone feed, running while the test watches the overlay.
class Playback {
 public:
  explicit Playback(const fs::path& wav) {
    pid_ =
        testing::spawn_process({"paplay", "--latency-msec=20", "--device=micsink", wav.string()});
  }
  ~Playback() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // Waits for the end of the speech; its exit status.
  int finish() {
    int status = -1;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

class PageEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skip_reason_.clear();
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER") ||
        !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      skip_reason_ = "needs the desktop session of tests/support/test_session.sh";
      return;
    }
    if (!fs::exists(testing::kWebDriver)) skip_reason_ = "WebKitWebDriver is not installed";
    for (const char* tool : {"espeak-ng", "sox", "paplay"}) {
      if (!testing::have_tool(tool)) skip_reason_ = std::string(tool) + " is not installed";
    }
    if (!skip_reason_.empty()) return;
    if (!gtk_init_check(nullptr, nullptr)) skip_reason_ = "GTK cannot open the display";
  }

  void SetUp() override {
    if (!skip_reason_.empty()) TAVRIK_SKIP_OR_FAIL(skip_reason_);
    ASSERT_TRUE(emulator_.start());
    fs::create_directory(tmp_);
  }

  void TearDown() override {
    gate_.release();
    app_.reset();
  }

  // A configured user (no first-launch step) in `language`, without notification sounds.
  void write_config(const std::string& language, const std::function<void(AppConfig&)>& edit = {}) {
    AppConfig config;
    config.ui_language = language;
    config.notification_sound = "none";
    if (edit) edit(config);
    folder_.write("config.json", *serialize_config(config));
  }

  void write_history() {
    std::vector<HistoryEntry> entries;
    const char* stamps[] = {"2026-12-15T09:12:04+00:00", "2026-12-16T11:05:33+00:00",
                            "2026-12-16T18:42:10+00:00"};
    for (int i = 0; i < 3; ++i) {
      entries.push_back(HistoryEntry{*parse_rfc3339(stamps[i]), kHistoryTexts[2 - i], "cloud"});
    }
    folder_.write("history.json", *serialize_history(entries));
  }

  // `desktop`: what the application needs to find a desktop of its own (a Wayland session).
  void start_app(const DrivenApp::Env& desktop = {}) {
    const std::string service = emulator_.base_url();
    DrivenApp::Env env{{"TAVRIK_API_BASE_URL", service},
                       {"TAVRIK_AUTH_BASE_URL", service},
                       {"TAVRIK_LOGIN_PAGE_URL", service},
                       {"TMPDIR", tmp_.string()},
                       {"TZ", "UTC"}};
    env.insert(env.end(), desktop.begin(), desktop.end());
    app_ = std::make_unique<DrivenApp>(folder_.path(), env);
    ASSERT_EQ(app_->error(), "");
  }

  // The user picks "settings" in the tray menu; returns once the page is visible and focused.
  void open_settings_from_tray() {
    testing::StatusNotifierWatcher watcher;
    testing::iterate_until([&] { return watcher.owns_name() || watcher.lost_name(); });
    ASSERT_TRUE(watcher.owns_name()) << "another StatusNotifierWatcher is on the bus";
    const long pid = app_->pid();
    ASSERT_GT(pid, 0);
    std::optional<testing::StatusNotifierWatcher::Item> item;
    testing::iterate_until([&] {
      for (const auto& each : watcher.items()) {
        if (each.pid == pid) item = each;
      }
      return item.has_value();
    });
    testing::Connection bus = testing::connect_session_bus();
    ASSERT_TRUE(bus);
    auto menu = testing::get_property(bus.get(), item->bus_name, item->path,
                                      "org.kde.StatusNotifierItem", "Menu");
    ASSERT_TRUE(menu) << menu.error();
    const std::string menu_path = g_variant_get_string(menu->get(), nullptr);
    const auto ids = testing::menu_item_ids(bus.get(), item->bus_name, menu_path);
    ASSERT_TRUE(ids.contains("Paramètres"));
    ASSERT_TRUE(
        testing::click_menu_item(bus.get(), item->bus_name, menu_path, ids.at("Paramètres")));
    app_->in_window("settings");
    Json shown = app_->execute(R"JS(
      await new Promise((resolve) => {
        const check = () => document.visibilityState === "visible" && document.hasFocus();
        if (check()) return resolve();
        const again = () => { if (check()) resolve(); };
        document.addEventListener("visibilitychange", again);
        window.addEventListener("focus", again);
      });
      await until(() => document.querySelector(".settings-frame"));
      return {width: innerWidth, height: innerHeight, ratio: devicePixelRatio};
    )JS");
    ASSERT_EQ(shown["width"], kSettingsWidth) << shown.dump();
    ASSERT_EQ(shown["height"], kSettingsHeight) << shown.dump();
    ASSERT_EQ(shown["ratio"], 1) << shown.dump();
  }

  void open_tab(const std::string& language, const std::string& tab) {
    ASSERT_TRUE(app_->click(".tab-button[data-tab=\"" + tab + "\"]"));
    app_->execute("await until(() => document.querySelector('.content-title')?.textContent === " +
                  js(kTexts.at(language).tab_titles.at(tab)) + "); return null;");
  }

  void picture(const std::string& name, int width, int height, int min_colours) {
    auto shot = app_->screenshot(name);
    ASSERT_TRUE(shot) << shot.error() << "\n" << app_->log();
    EXPECT_TRUE(testing::looks_rendered(*shot, width, height, min_colours));
  }

  Json config_on_disk() { return Json::parse(folder_.read("config.json"), nullptr, false); }

  // From here on, records what the page's security policy refuses in the current window. A style
  // element without the nonce, refused on purpose first, shows that WebKit reports refusals.
  void collect_violations() {
    Json probed = app_->execute(R"JS(
      window.__violations = [];
      const reported = new Promise((resolve) => {
        document.addEventListener("securitypolicyviolation", (event) => {
          window.__violations.push(`${event.violatedDirective} ${event.blockedURI} ${event.sample}`);
          resolve();
        });
      });
      const probe = document.createElement("style");
      probe.textContent = ".policy-probe { color: red; }";
      document.head.append(probe);
      await reported;
      probe.remove();
      return window.__violations.splice(0);
    )JS");
    ASSERT_TRUE(probed.is_array() && probed.size() == 1) << probed.dump();
    EXPECT_TRUE(probed[0].get<std::string>().starts_with("style-src")) << probed.dump();
  }
  void expect_no_violations() {
    EXPECT_EQ(app_->execute("return window.__violations;"), Json::array());
  }

  // Returns once config.json holds `value` at `pointer`.
  void wait_for_saved(const std::string& pointer, const Json& value) {
    FileWatch(folder_.file("config.json")).wait_until([&](const std::string& text) {
      Json saved = Json::parse(text, nullptr, false);
      return !saved.is_discarded() && saved.value(Json::json_pointer(pointer), Json()) == value;
    });
  }

  static inline std::string skip_reason_;

  UploadGate gate_;
  testing::TempAppDir folder_;
  fs::path tmp_ = folder_.path().parent_path() / (folder_.path().filename().string() + "-tmp");
  testing::ServiceEmulator emulator_;
  std::unique_ptr<DrivenApp> app_;
};

class SettingsWindow : public PageEndToEnd, public ::testing::WithParamInterface<std::string> {};

// Every tab pictured as the user first sees it, then one change in each tab that holds settings,
// each on disk once the page has saved it by itself.
TEST_P(SettingsWindow, EveryTabIsPicturedAndAChangeInEachReachesConfigJson) {
  const std::string language = GetParam();
  write_config(language);
  write_history();
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_NO_FATAL_FAILURE(open_settings_from_tray());
  collect_violations();
  for (const char* tab : kTabs) {
    SCOPED_TRACE(tab);
    open_tab(language, tab);
    picture("settings-" + std::string(tab) + "-" + language, kSettingsWidth, kSettingsHeight, 40);
  }

  // The audio server's inputs, the first marked default; an output's monitor is never offered.
  Json microphones = app_->execute("return await window.__TAVRIK__.invoke('list_microphones');");
  ASSERT_TRUE(microphones.is_array() && !microphones.empty()) << microphones.dump();
  for (std::size_t i = 0; i < microphones.size(); ++i) {
    const Json& mic = microphones[i];
    EXPECT_FALSE(mic["id"].get<std::string>().ends_with(".monitor")) << microphones.dump();
    EXPECT_EQ(mic["is_default"], i == 0) << microphones.dump();
  }

  open_tab(language, "general");
  ASSERT_TRUE(app_->click("select[name=\"language\"] option[value=\"de\"]"));
  wait_for_saved("/language", "de");

  open_tab(language, "appearance");
  ASSERT_TRUE(app_->click(".swatch[data-id=\"lime\"]"));
  wait_for_saved("/wave_color", "lime");
  ASSERT_TRUE(app_->click(".effect-button[data-id=\"bars\"]"));
  wait_for_saved("/wave_effect", "bars");

  open_tab(language, "sequences");
  ASSERT_TRUE(app_->click(".preset-button:nth-child(3)"));
  wait_for_saved("/key_sequence/steps",
                 Json::parse(R"([{"modifiers":["Ctrl"],"key":"A"},{"modifiers":[],"key":"Delete"},)"
                             R"({"modifiers":["Ctrl"],"key":"V"}])"));

  // Only what the user changed differs from what was there.
  Json saved = config_on_disk();
  Json expected = app_config_to_json([&] {
    AppConfig config;
    config.ui_language = language;
    config.notification_sound = "none";
    return config;
  }());
  expected["language"] = "de";
  expected["wave_color"] = "lime";
  expected["wave_effect"] = "bars";
  expected["key_sequence"]["steps"] = saved["key_sequence"]["steps"];
  // The page fills in the microphone it lists first when none was chosen.
  expected["microphone_id"] = saved["microphone_id"];
  EXPECT_EQ(saved, expected);
  EXPECT_NE(saved["microphone_id"], "");
  expect_no_violations();
}

INSTANTIATE_TEST_SUITE_P(Languages, SettingsWindow, ::testing::Values("fr", "en"),
                         [](const auto& info) { return info.param; });

TEST_F(PageEndToEnd, ANewHotkeyTypedInTheGeneralTabIsStoredAndRegistered) {
  write_config("fr");
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_NO_FATAL_FAILURE(open_settings_from_tray());
  testing::X11Keyboard keyboard;
  ASSERT_TRUE(keyboard.connected());
  ASSERT_TRUE(keyboard.grabbed_elsewhere(XK_F9, 0)) << app_->log();

  // The capture listens once the native hotkey is off; the page tells when its key listener is
  // in place.
  app_->execute(R"JS(
    window.capture_listening = new Promise((resolve) => {
      const add = window.addEventListener;
      window.addEventListener = function (type, ...rest) {
        const result = add.call(this, type, ...rest);
        if (type === "keydown") resolve();
        return result;
      };
    });
    return null;
  )JS");
  ASSERT_TRUE(app_->click(".hotkey-row[data-kind=\"record\"] .hotkey-button"));
  app_->execute("await window.capture_listening; return null;");
  EXPECT_EQ(app_->log_count("Disabling global hotkey for detection mode"), 1u);
  EXPECT_FALSE(keyboard.grabbed_elsewhere(XK_F9, 0)) << "the old hotkey stays on while capturing";

  keyboard.chord({XK_Control_L, XK_Alt_L, XK_k});
  wait_for_saved("/hotkey", "Ctrl+Alt+K");
  app_->wait_for_log("Updated hotkey: F9 -> Ctrl+Alt+K");
  EXPECT_EQ(app_->execute("return document.querySelector("
                          "'.hotkey-row[data-kind=\"record\"] .hotkey-field').textContent;"),
            "Ctrl+Alt+K");
  EXPECT_EQ(app_->log_count("Re-enabling global hotkey: F9"), 1u);
  EXPECT_TRUE(keyboard.grabbed_elsewhere(XK_k, ControlMask | Mod1Mask)) << app_->log();
  EXPECT_FALSE(keyboard.grabbed_elsewhere(XK_F9, 0)) << app_->log();
}

// GNOME before 48: its portal has no GlobalShortcuts interface, so the hotkeys card tells the
// user where GNOME binds a key to the toggle command.
TEST_F(PageEndToEnd, WithoutGlobalShortcutsTheHotkeysCardTellsHowToBindTheCommand) {
  testing::StandInDesktop desktop({"--without-global-shortcuts"});
  ASSERT_EQ(desktop.error(), "");
  write_config("en");
  DrivenApp::Env env = desktop.env();
  env.emplace_back("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  ASSERT_NO_FATAL_FAILURE(start_app(env));
  ASSERT_NO_FATAL_FAILURE(open_settings_from_tray());
  const std::string command = (folder_.path() / "tavrik").string() + " --toggle";
  EXPECT_EQ(app_->execute("return (await until(() => document.querySelector('.hotkey-binding')))"
                          ".textContent;"),
            "This desktop gives applications no global shortcut: in Settings → Keyboard → Custom "
            "Shortcuts, bind a key to the command " +
                command + ".");
  picture("settings-general-hotkey-binding-en", kSettingsWidth, kSettingsHeight, 40);
  // The log says it in the same terms.
  EXPECT_EQ(app_->log_count("Global shortcuts unavailable: the desktop portal has no "
                            "org.freedesktop.portal.GlobalShortcuts interface; to dictate, bind a "
                            "key to the command “" +
                            command +
                            "” in Settings → Keyboard → View and Customize Shortcuts → Custom "
                            "Shortcuts"),
            1u)
      << app_->log();
}

TEST_F(PageEndToEnd, TheHistoryTabListsDeletesCopiesAndTheExportReachesTheClipboard) {
  write_config("fr");
  write_history();
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_NO_FATAL_FAILURE(open_settings_from_tray());
  open_tab("fr", "history");
  Json shown = app_->execute(R"JS(
    await until(() => document.querySelectorAll(".history-entry").length === 3);
    return [...document.querySelectorAll(".history-text")].map((e) => e.textContent);
  )JS");
  EXPECT_EQ(shown,
            Json(std::vector<std::string>(std::begin(kHistoryTexts), std::end(kHistoryTexts))));

  // The copy button puts the entry's text on the desktop's clipboard. Asking for owner changes
  // makes each one wake the wait below.
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  const gulong watch = g_signal_connect(
      clipboard, "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer) {}), nullptr);
  ASSERT_TRUE(app_->click(".history-entry:nth-child(1) .copy-button"));
  std::string copied;
  testing::iterate_until([&] {
    char* text = gtk_clipboard_wait_for_text(clipboard);
    copied = text ? text : "";
    g_free(text);
    return copied == kHistoryTexts[0];
  });

  // Select the middle entry and delete it.
  ASSERT_TRUE(app_->click(".history-entry:nth-child(2)"));
  ASSERT_TRUE(app_->click(".history-toolbar .button-danger"));
  const std::string file =
      FileWatch(folder_.file("history.json")).wait_until([](const std::string& text) {
        return text.find(kHistoryTexts[1]) == std::string::npos;
      });
  auto history = parse_history(file);
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->entries.size(), 2u);
  EXPECT_EQ(history->entries[0].text, kHistoryTexts[2]);
  EXPECT_EQ(history->entries[1].text, kHistoryTexts[0]);
  EXPECT_EQ(app_->execute(R"JS(
    await until(() => document.querySelectorAll(".history-entry").length === 2);
    return [...document.querySelectorAll(".history-text")].map((e) => e.textContent);
  )JS"),
            Json::array({kHistoryTexts[0], kHistoryTexts[2]}));

  // The page has no export button; the command is served all the same.
  EXPECT_EQ(app_->execute("return await window.__TAVRIK__.invoke('export_history_markdown', "
                          "{selectedIndices: [1, 0]});"),
            "Exported 2 entries to clipboard");
  const fs::path exported = tmp_ / "tavrik_export.md";
  EXPECT_EQ(testing::read_whole_file(exported),
            std::string("# Transcriptions Export\n\n## 15/12/2026 09:12\n\n") + kHistoryTexts[2] +
                "\n\n---\n\n## 16/12/2026 18:42\n\n" + kHistoryTexts[0] + "\n\n---\n\n");
  gchar** uris = nullptr;
  testing::iterate_until([&] {
    g_strfreev(uris);
    uris = gtk_clipboard_wait_for_uris(clipboard);
    return uris != nullptr;
  });
  ASSERT_NE(uris[0], nullptr);
  gchar* path = g_filename_from_uri(uris[0], nullptr, nullptr);
  EXPECT_EQ(fs::path(path ? path : ""), exported);
  g_free(path);
  g_strfreev(uris);
  g_signal_handler_disconnect(clipboard, watch);
}

class Overlay : public PageEndToEnd, public ::testing::WithParamInterface<std::string> {
 protected:
  static void SetUpTestSuite() {
    PageEndToEnd::SetUpTestSuite();
    if (!skip_reason_.empty()) return;
    speech_ =
        fs::temp_directory_path() / ("tavrik-page-speech-" + std::to_string(::getpid()) + ".wav");
    testing::SpeechScript script{{"Bonjour, ceci est un essai de dictée."}, 0.0, 0.3};
    if (auto made = testing::write_speech_wav(speech_, script, 48000, 2); !made) {
      skip_reason_ = "no speech fixture: " + made.error();
    }
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!speech_.empty()) fs::remove(speech_, ec);
  }

  // Sets the overlay's phase through the page's event bridge, as the native side's events do,
  // and waits for the view to show `shown`.
  void show_phase(const std::string& event, const std::string& payload, const std::string& css,
                  const std::string& shown) {
    app_->execute("await window.__TAVRIK__.invoke('plugin:event|emit', {event: " + js(event) +
                  ", payload: " + js(payload) + "}); await until(() => document.querySelector(" +
                  js(css) + ")?.textContent === " + js(shown) + "); return null;");
  }

  static inline fs::path speech_;
};

// The overlay through one real dictation: the waveform of the speech and the running timer while
// recording, "sending" while the service holds the upload, then the delivered text. The
// remaining phases the native side shows only briefly (done 0.8 s, an error 3 s, the start-up
// banner 2.5 s) are set through the event bridge while the held upload keeps the window shown.
TEST_P(Overlay, ARealRecordingShowsTheWaveAndTimerAndEveryPhaseIsPictured) {
  const std::string language = GetParam();
  const Texts& texts = kTexts.at(language);
  write_config(language, [](AppConfig& config) { config.key_sequence.enabled = false; });
  testing::TranscribeReply held = testing::TranscribeReply::text("  bonjour ceci est un essai  ");
  held.on_received = gate_.hook();
  emulator_.push_reply(held);
  ASSERT_NO_FATAL_FAILURE(start_app());
  app_->wait_for_log("Registered hotkey: F9");
  testing::X11Keyboard keyboard;
  ASSERT_TRUE(keyboard.connected());

  app_->in_window("overlay");
  collect_violations();
  // The start-up banner names the hotkey once the page has read the settings.
  app_->execute("await until(() => document.querySelector('.overlay-shortcut')?.textContent === " +
                js(texts.startup) + "); return null;");
  app_->execute(R"JS(
    window.levels = [];
    const handler = window.__TAVRIK__.transformCallback((record) => window.levels.push(record.payload));
    await window.__TAVRIK__.invoke("plugin:event|listen",
                                   {event: "audio-level", target: {kind: "Any"}, handler});
    return null;
  )JS");

  keyboard.chord({XK_F9});
  app_->execute(R"JS(
    await until(() => document.visibilityState === "visible" &&
                      document.querySelector(".overlay-view")?.dataset.phase === "recording");
    return null;
  )JS");
  Playback speech(speech_);
  ASSERT_TRUE(speech.started());
  Json recording = app_->execute(R"JS(
    await frames_until(() => window.levels.some((level) => level > 0.02));
    const timer = await until(() => {
      const text = document.querySelector(".overlay-timer-text")?.textContent;
      return text && text !== "00:00" ? text : null;
    });
    const canvas = document.querySelector("canvas.waveform");
    const painted = await frames_until(() => {
      const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
      let count = 0;
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) count++;
      return count > 200 ? count : null;
    });
    // The overlay itself takes the levels from its web process, not from events.
    const applied = await frames_until(() => Number(canvas.dataset.levels) > 0 ? Number(canvas.dataset.levels) : null);
    return {timer, painted, width: canvas.width, css: canvas.getBoundingClientRect().width,
            reads_levels: typeof window.__TAVRIK_VALUES__?.take === "function", applied};
  )JS");
  ASSERT_TRUE(recording.is_object()) << recording.dump();
  EXPECT_EQ(recording["reads_levels"], true) << recording.dump();
  EXPECT_TRUE(recording["timer"].get<std::string>().starts_with("00:0")) << recording.dump();
  EXPECT_EQ(recording["width"], recording["css"]) << "drawn at the display's pixel ratio";
  picture("overlay-recording-" + language, kOverlayWidth, kOverlayHeight, 20);
  EXPECT_EQ(speech.finish(), 0);

  keyboard.chord({XK_F9});
  gate_.wait_until_received();
  app_->execute("await until(() => document.querySelector('.overlay-status')?.textContent === " +
                js(texts.sending) + "); return null;");
  EXPECT_EQ(app_->execute("return document.querySelector('.overlay-timer');"), nullptr);
  picture("overlay-sending-" + language, kOverlayWidth, kOverlayHeight, 10);

  show_phase("recording-state", "done", ".overlay-status", texts.copied);
  picture("overlay-done-" + language, kOverlayWidth, kOverlayHeight, 10);
  show_phase("recording-error", "server_error", ".overlay-error-text", texts.server_error);
  picture("overlay-error-" + language, kOverlayWidth, kOverlayHeight, 10);
  show_phase("show-startup-message", "F9", ".overlay-shortcut", texts.startup);
  picture("overlay-startup-" + language, kOverlayWidth, kOverlayHeight, 10);
  expect_no_violations();

  // The held upload answers: the text is delivered, the overlay says so and hides by itself.
  FileWatch history(folder_.file("history.json"));
  gate_.release();
  app_->execute(R"JS(
    await until(() => document.querySelector(".overlay-view")?.dataset.phase === "done");
    await new Promise((resolve) => {
      if (document.visibilityState === "hidden") return resolve();
      document.addEventListener("visibilitychange", resolve);
    });
    return null;
  )JS");
  history.wait_for("Bonjour ceci est un essai");
  EXPECT_EQ(emulator_.uploads().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Languages, Overlay, ::testing::Values("fr", "en"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tavrik
