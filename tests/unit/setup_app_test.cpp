/*
 * Checks what start-up does by running it against fake shell, hotkey, audio, tray and runtime
 * objects. Language detection and the first-launch choice are tested on their own first; the later
 * tests go through the SetupApp fixture, which runs the hook and then the work it queued. Queued
 * tasks, timers and page events move only when a test pumps them, so a test can look at the state
 * between two steps. Faults and settings must therefore be in place before run_setup, while
 * recording phases and listening pages are mostly changed after it.
 */
#include "app/setup_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "app/app.h"
#include "audio/silero_vad.h"
#include "base/result.h"
#include "core/app_state.h"
#include "core/settings_store.h"
#include "dictation/history.h"
#include "support/app_fixture.h"
#include "support/captured_output.h"
#include "support/temp_app_dir.h"
#include "support/test_components.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;
using testing::capture_output;
using testing::CapturedOutput;
using testing::TempAppDir;

// Sets (or, with nullopt, unsets) environment variables while it lives.
class ScopedEnv {
 public:
  // Each old value is recorded before the new one is set, so the destructor can put back exactly
  // the names it was given and leaves the rest of the environment alone.
  explicit ScopedEnv(std::map<std::string, std::optional<std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // The text is copied into a string because the pointer from getenv may stop being valid once
      // setenv or unsetenv changes that variable. A name that was unset is kept as nullopt, so
      // that it is unset again later and not left behind as an empty variable.
      previous_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : previous_) set(name, value);
  }

 private:
  // An empty string and nullopt differ here: the first leaves a variable that exists with no text,
  // the second removes it. The language tests need both. The last setenv argument of 1 makes it
  // overwrite a value that is already there.
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> previous_;
};

// The language is the whole part before the separator, compared without regard to case: "DE_de"
// and "sv-SE" match, while "deu" does not pass as "de" and a lone "f" is no match. Region,
// encoding and modifier are ignored, so "fr_CA@euro" gives "fr".
TEST(UiLanguage, LocaleNamesMapToTheOfferedLanguagesElseEnglish) {
  struct Case {
    std::string_view locale;
    std::string_view code;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "de"}, {"de_AT", "de"},      {"es_ES.UTF-8", "es"}, {"fi_FI", "fi"},
      {"fr_FR.UTF-8", "fr"}, {"fr_CA@euro", "fr"}, {"fr", "fr"},          {"it_IT", "it"},
      {"nl_BE.UTF-8", "nl"}, {"pl_PL", "pl"},      {"pt_BR.UTF-8", "pt"}, {"pt_PT", "pt"},
      {"sv_SE.UTF-8", "sv"}, {"sv-SE", "sv"},      {"DE_de", "de"},       {"en_US.UTF-8", "en"},
      {"ja_JP.UTF-8", "en"}, {"nb_NO", "en"},      {"C", "en"},           {"C.UTF-8", "en"},
      {"POSIX", "en"},       {"", "en"},           {"deu", "en"},         {"f", "en"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui_language_for_locale(c.locale), c.code) << c.locale;
}

// An empty variable counts as not set: with LC_ALL "" and LC_MESSAGES "de_DE" the answer is "de",
// not English. With none of the three set, the result is "en".
TEST(UiLanguage, TheFirstSetOfLcAllLcMessagesAndLangDecides) {
  using Env = std::map<std::string, std::optional<std::string>>;
  struct Case {
    Env env;
    std::string_view code;
  };
  const Case cases[] = {
      {{{"LC_ALL", "it_IT.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "fr_FR"}}, "it"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE"}, {"LANG", "fr_FR"}}, "de"},
      {{{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "sv_SE.UTF-8"}}, "sv"},
      {{{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "ja_JP.UTF-8"}}, "en"},
      {{{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", std::nullopt}}, "en"},
  };
  for (const Case& c : cases) {
    // Every row names all three variables, so nothing from the machine's own locale leaks in. The
    // object dies at the end of each pass, which restores the environment before the next row is
    // applied.
    ScopedEnv env(c.env);
    EXPECT_EQ(detect_ui_language(), c.code);
  }
}

// An empty ui_language is what marks a first launch. The dictation language follows the detected
// one only while it still holds the default "fr": with "de" detected, "fr" becomes "de" but "en"
// stays "en". Once ui_language has a value, as with "it", neither field changes and the result is
// nullopt.
TEST(FirstLaunchLanguage, SetsTheUiLanguageAndTheDefaultDictationLanguageThenSaves) {
  struct Case {
    const char* name;
    std::string ui_language;
    std::string language;
    std::string detected;
    std::optional<std::string> applied;
    std::string ui_language_after;
    std::string language_after;
  };
  const Case cases[] = {
      {"German UI", "", "fr", "de", "de", "de", "de"},
      {"French UI", "", "fr", "fr", "fr", "fr", "fr"},
      {"dictation language already chosen", "", "en", "de", "de", "de", "en"},
      {"language not in the table", "", "fr", "en", "en", "en", "en"},
      {"not a first launch", "it", "fr", "de", std::nullopt, "it", "fr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempAppDir dir;
    AppConfig config;
    config.ui_language = c.ui_language;
    config.language = c.language;
    testing::FakeServices fakes;
    testing::ManualRuntime runtime;
    testing::TestComponents components{fakes, runtime, dir};
    App app{{fakes.record, runtime, std::make_shared<AppState>(config)}, components};

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(apply_first_launch_language(app, c.detected), c.applied);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The save is only queued at this point; the file may appear no earlier than run_ready below.
    // Pumping the runtime before this check would hide a write made directly by the caller.
    EXPECT_FALSE(dir.exists("config.json")) << "written off the calling thread";
    runtime.run_ready();

    const AppConfig live = app.state->app_config.copy();
    EXPECT_EQ(live.ui_language, c.ui_language_after);
    EXPECT_EQ(live.language, c.language_after);
    if (c.applied) {
      EXPECT_EQ(out, "First launch: detected Windows UI language: " + c.detected + "\n");
      // The file has to match the live configuration in full, which shows that the save was made
      // from the state after both language fields had changed.
      EXPECT_EQ(dir.read("config.json"), *serialize_config(live));
    } else {
      EXPECT_EQ(out, "");
      EXPECT_FALSE(dir.exists("config.json"));
    }
  }
}

TEST(FirstLaunchLanguage, AFailedSaveIsLoggedAndKeepsTheLanguageInMemory) {
  TempAppDir dir;
  // This makes config.json a directory with an entry inside it. A file cannot be renamed over
  // that, so the save gets as far as its last step and fails there, whichever user runs the test.
  std::filesystem::create_directories(dir.file("config.json") / "blocked");
  testing::FakeServices fakes;
  testing::ManualRuntime runtime;
  testing::TestComponents components{fakes, runtime, dir};
  App app{{fakes.record, runtime, std::make_shared<AppState>(AppConfig{})}, components};
  // The queued save runs inside the capture because its error is printed while the runtime is
  // pumped, not during the call that returns "pl".
  const CapturedOutput printed = capture_output([&] {
    EXPECT_EQ(apply_first_launch_language(app, "pl"), "pl");
    runtime.run_ready();
  });
  EXPECT_TRUE(printed.err.starts_with("Failed to save settings: Failed to rename ")) << printed.err;
  EXPECT_EQ(app.state->app_config.copy().ui_language, "pl");
  EXPECT_EQ(app.state->app_config.copy().language, "pl");
}

// Start-up on fakes with ui_language already set, so the first-launch step stays out of the way
// unless a test clears the field again.
class SetupApp : public testing::AppFixture {
 protected:
  SetupApp() {
    app.state->app_config.with([](AppConfig& c) { c.ui_language = "fr"; });
  }

  // The hook on the main thread, then what it handed to the runtime's pool (the device
  // enumeration, the model, the config file).
  CapturedOutput run_setup() {
    return capture_output([&] {
      // The hook must succeed here, so a test that expects it to fail calls setup_app itself.
      // Pumping the runtime inside the capture puts the output of the queued work, such as the
      // device count, into the same text.
      EXPECT_TRUE(setup_app(app).has_value());
      runtime.run_ready();
    });
  }

  // Lets the start-up timer come due and runs what it hands to the main thread.
  void after(std::chrono::milliseconds elapsed) {
    // Two steps are needed: the timer fires on the runtime, but the change to the window is posted
    // to the main thread. Without run_posted the overlay would still be visible after its time was
    // up.
    runtime.advance(elapsed);
    shell.run_posted();
  }

  // LC_ALL is looked at before the other locale variables, so setting it alone makes detection
  // give "de" on any machine. As a member it stays in force for the whole test.
  ScopedEnv locale{{{"LC_ALL", "de_DE.UTF-8"}}};
};

// A desktop that binds later says so itself; until then nothing claims the hotkey works.
TEST_F(SetupApp, LeavesTheRegisteredLineToADesktopThatBindsLater) {
  service.bind_later();
  const CapturedOutput printed = run_setup();
  EXPECT_EQ(printed.out.find("Registered hotkey"), std::string::npos) << printed.out;
  // The shortcut is still requested during start-up; only the success line is held back, and the
  // delay is not reported as an error.
  EXPECT_EQ(service.registered(), (std::vector<platform::Shortcut>{{0, "F9"}}));
  EXPECT_TRUE(shell.payloads("hotkey-error").empty());
}

// A desktop that asks the user before it binds asks for the cancel hotkey at the start, after
// the toggle hotkey, not at the first recording; it is registered only while recordings run.
TEST_F(SetupApp, AsksForTheCancelHotkeyAheadAndRegistersOnlyTheToggle) {
  // The cancel hotkey has to be configured before the hook runs, since the hook is what asks for
  // it.
  app.state->app_config.with([](AppConfig& c) { c.cancel_hotkey = "Ctrl+Q"; });
  run_setup();
  using Asked = std::pair<platform::Shortcut, platform::ShortcutGroup>;
  EXPECT_EQ(
      service.asked_ahead(),
      (std::vector<Asked>{{{platform::kModControl, "KeyQ"}, platform::ShortcutGroup::Cancel}}));
  EXPECT_EQ(service.registered(), (std::vector<platform::Shortcut>{{0, "F9"}}));
}

TEST_F(SetupApp, RegistersTheHotkeyAndShowsTheStartupOverlayFor2500Ms) {
  // Two devices account for the "2 input devices" in the line below. The expected text stops at
  // the opening bracket because what follows it is not fixed.
  input.set_devices({testing::FakeDeviceSpec{.name = "a"}, testing::FakeDeviceSpec{.name = "b"}});
  const CapturedOutput printed = run_setup();

  EXPECT_NE(printed.out.find("Audio pre-warm complete: 2 input devices found ("), std::string::npos)
      << printed.out;
  EXPECT_NE(
      printed.out.find(
          "Warm capture disabled (default) - microphone will start fresh on each recording\n"),
      std::string::npos);
  EXPECT_NE(printed.out.find("Registered hotkey: F9\n"), std::string::npos);
  EXPECT_EQ(printed.out.find("First launch"), std::string::npos);  // ui_language was set
  EXPECT_EQ(service.registered(), (std::vector<platform::Shortcut>{{0, "F9"}}));

  // Bottom centre of the 1920 x 1080 primary monitor, shown and raised, and told the hotkey once
  // its page listens.
  EXPECT_EQ(shell.window_position("overlay"), (platform::PhysicalPoint{850, 940}));
  EXPECT_TRUE(shell.is_visible("overlay"));
  EXPECT_FALSE(shell.is_visible("settings"));
  shell.page_listens("overlay", "show-startup-message");
  // Payloads are JSON text, so the quotation marks around F9 are part of the expected value.
  EXPECT_EQ(shell.delivered("overlay", "show-startup-message"), std::vector<std::string>{"\"F9\""});
  EXPECT_TRUE(shell.payloads("hotkey-error").empty());
  EXPECT_FALSE(components.warm_capture.with([](auto& slot) { return slot.has_value(); }));

  // The two advances add up: at 2499 ms the overlay must still be there, and one more millisecond
  // reaches 2500 and hides it. This pins the exact delay from both sides.
  after(2499ms);
  EXPECT_TRUE(shell.is_visible("overlay"));
  after(1ms);
  EXPECT_FALSE(shell.is_visible("overlay"));
}

TEST_F(SetupApp, BuildsTheModelSessionOffTheMainThreadThenGivesFreedHeapBack) {
  // The model file is copied to the path the cache loads from before the hook runs; the queued
  // work needs it there to build a session.
  std::filesystem::copy_file(
      std::filesystem::path(TAVRIK_BINARY_DIR) / "models" / "silero_vad.onnx",
      components.voice_model.path());
  SileroModelCache& model = components.voice_model;
  bool session_ready_at_release = false;
  // The callback samples the cache at the moment the heap is released. Checking only after
  // run_ready would show that both things happened, but not that the session was built and back in
  // the cache first.
  fakes.heap.on_release = [&] { session_ready_at_release = model.has_idle_session(); };

  capture_output([&] {
    EXPECT_TRUE(setup_app(app).has_value());
    EXPECT_EQ(fakes.heap.releases, 0);  // nothing of it on the main thread
    EXPECT_EQ(model.sessions_built(), 0u);
    runtime.run_ready();
  });

  EXPECT_EQ(model.sessions_built(), 1u);
  EXPECT_EQ(fakes.heap.releases, 1);
  EXPECT_TRUE(session_ready_at_release);
}

TEST_F(SetupApp, ARecordingStartedMeanwhileKeepsTheOverlay) {
  run_setup();
  // The hide step is called directly for each phase, so every one is checked without waiting for
  // the timer.
  for (RecordingPhase phase : {RecordingPhase::Recording, RecordingPhase::Processing,
                               RecordingPhase::Done, RecordingPhase::Error}) {
    SCOPED_TRACE(static_cast<int>(phase));
    app.state->phase = static_cast<std::uint8_t>(phase);
    hide_startup_overlay(app);
    EXPECT_TRUE(shell.is_visible("overlay"));
  }
  // The loop ended in the Error phase, so Recording is set again before the real timer is allowed
  // to fire. The timer is not cancelled by a recording; it comes due and then leaves the overlay
  // alone.
  app.state->phase = static_cast<std::uint8_t>(RecordingPhase::Recording);
  after(2500ms);
  EXPECT_TRUE(shell.is_visible("overlay"));
}

// A refused hotkey is not fatal: run_setup still expects success. The detailed reason goes to the
// error output, while the pages get only the fixed string "hotkey_error". The overlay and its
// message appear as usual.
TEST_F(SetupApp, AHotkeyHeldElsewhereIsReportedAndStartUpGoesOn) {
  service.hold_elsewhere({0, "F9"});
  const CapturedOutput printed = run_setup();
  EXPECT_TRUE(printed.err.find("Failed to register hotkey 'F9': Failed to register hotkey: ") !=
              std::string::npos)
      << printed.err;
  EXPECT_EQ(shell.payloads("hotkey-error"), std::vector<std::string>{"\"hotkey_error\""});
  EXPECT_TRUE(shell.is_visible("overlay"));
  shell.page_listens("overlay", "show-startup-message");
  EXPECT_EQ(shell.payloads("show-startup-message"), std::vector<std::string>{"\"F9\""});
}

// The overlay's page starts listening a second or two after the hook ran: the hotkey reaches it
// then, once, and not at all when a recording has taken the overlay over by then.
TEST_F(SetupApp, TheStartUpMessageReachesThePageOnceItListens) {
  run_setup();
  EXPECT_TRUE(shell.payloads("show-startup-message").empty()) << "sent to nobody";
  // Another window listening for the same event must not release the waiting message; only the
  // overlay's page does.
  shell.page_listens("settings", "show-startup-message");
  EXPECT_TRUE(shell.payloads("show-startup-message").empty());
  shell.page_listens("overlay", "show-startup-message");
  EXPECT_EQ(shell.delivered("overlay", "show-startup-message"), std::vector<std::string>{"\"F9\""});
  // A page that loads again later is not shown the start-up banner a second time.
  shell.page_reloaded("overlay");
  shell.page_listens("overlay", "show-startup-message");
  EXPECT_EQ(shell.payloads("show-startup-message"), std::vector<std::string>{"\"F9\""});
}

TEST_F(SetupApp, ARecordingStartedBeforeThePageListensGetsNoStartUpMessage) {
  run_setup();
  // The phase is read when the page begins to listen, not when the hook ran, so a recording that
  // starts in between is enough to drop the message.
  app.state->phase = static_cast<std::uint8_t>(RecordingPhase::Recording);
  shell.page_listens("overlay", "show-startup-message");
  EXPECT_TRUE(shell.payloads("show-startup-message").empty());
}

TEST_F(SetupApp, FirstLaunchPicksTheLanguageBeforeTheHotkeyAndSavesIt) {
  // Clearing the field the fixture filled turns this back into a first launch, and the fixture's
  // LC_ALL supplies "de".
  app.state->app_config.with([](AppConfig& c) { c.ui_language = ""; });
  const CapturedOutput printed = run_setup();
  EXPECT_NE(printed.out.find("First launch: detected Windows UI language: de\n"),
            std::string::npos);
  // The result is read back from the file, so this covers the whole way from detection through the
  // queued save to text that parses again.
  const AppConfig saved = *parse_config(dir.read("config.json"));
  EXPECT_EQ(saved.ui_language, "de");
  EXPECT_EQ(saved.language, "de");
}

TEST_F(SetupApp, WithoutAnOverlayWindowThereIsNoMessageAndNoTimer) {
  shell.remove_window("overlay");
  run_setup();
  shell.page_listens("overlay", "show-startup-message");
  EXPECT_TRUE(shell.payloads("show-startup-message").empty());
  // A start-up with an overlay would add the timer that hides it. With the window gone, that timer
  // must not be created at all.
  EXPECT_EQ(runtime.timer_count(), 1u) << "the update check's only";
}

TEST_F(SetupApp, WithoutAMonitorTheOverlayIsShownWhereItWas) {
  shell.set_monitors({});
  run_setup();
  // No recorded position means the window was never moved. Without a monitor there is nothing to
  // centre on, yet the overlay is still shown.
  EXPECT_EQ(shell.window_position("overlay"), std::nullopt);
  EXPECT_TRUE(shell.is_visible("overlay"));
}

TEST_F(SetupApp, StartsWarmCaptureWhenEnabledEvenWithoutTheChosenMicrophone) {
  // The chosen microphone "gone" matches nothing, as the fake input has no devices here. Warm
  // capture must fill its slot all the same, so a missing microphone does not switch the feature
  // off.
  app.state->app_config.with([](AppConfig& c) {
    c.warm_capture_enabled = true;
    c.microphone_id = "gone";
  });
  const CapturedOutput printed = run_setup();
  EXPECT_NE(
      printed.out.find("Warm capture enabled in config - starting continuous microphone capture\n"),
      std::string::npos);
  EXPECT_TRUE(components.warm_capture.with([](auto& slot) { return slot.has_value(); }));
  EXPECT_NE(printed.out.find("Audio pre-warm complete: 0 input devices found ("),
            std::string::npos);
}

TEST_F(SetupApp, BuildsTheTrayFirst) {
  testing::FakeTray& tray = fakes.tray;
  const CapturedOutput printed = run_setup();
  ASSERT_TRUE(tray.spec());
  EXPECT_EQ(tray.spec()->tooltip, "Tavrik");
  const auto tray_line = printed.out.find("[TRAY] DPI 1.00 -> expected 16px, using 16px PNG\n");
  ASSERT_NE(tray_line, std::string::npos) << printed.out;
  // The order is read from the positions in the captured text: the tray line has to come before
  // the first line of the audio step.
  EXPECT_LT(tray_line, printed.out.find("Pre-warming audio subsystem"));
  // Choosing the menu entry shows that the tray is wired to the shell and not merely built.
  tray.choose("settings");
  EXPECT_TRUE(shell.is_visible("settings"));
}

TEST_F(SetupApp, ATrayThatCannotBeBuiltStopsStartUpBeforeAnythingElse) {
  testing::FakeTray& tray = fakes.tray;
  tray.fail_builds("no notification area");
  // The hook is called directly because run_setup would count the failure as a test error. The
  // tray's own error text must come back unchanged, and the checks below confirm that no later
  // step left a trace: no audio line, no shortcut, no overlay.
  Result<void, std::string> result;
  const CapturedOutput printed = capture_output([&] { result = setup_app(app); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no notification area");
  EXPECT_EQ(printed.out.find("Pre-warming audio subsystem"), std::string::npos);
  EXPECT_TRUE(service.registered().empty());
  EXPECT_FALSE(shell.is_visible("overlay"));
}

}  // namespace
}  // namespace tavrik
