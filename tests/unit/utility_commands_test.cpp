/*
 * Drives the utility and hotkey commands by name through the dispatcher and compares each answer
 * with the exact JSON or error text. A CallProbe collects the answers: start only dispatches, call
 * also demands an answer before the dispatcher returns, and settle first drains the runtime and
 * the shell's posted work. A probe count of zero right after start therefore shows that a command
 * answers from a task. The fakes, the settings and the registered hotkeys last for a whole test,
 * so table rows must put back what an earlier row changed.
 */
#include "app/utility_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_commands.h"
#include "core/app_state.h"
#include "dictation/history.h"
#include "dictation/hotkeys.h"
#include "dictation/output.h"
#include "dictation/recording_controller.h"
#include "support/call_probe.h"
#include "support/captured_output.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"
#include "support/test_components.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;
using platform::KeyInput;
using platform::Shortcut;
using platform::VirtualKey;
using testing::CallProbe;

constexpr std::uint8_t kCtrlShift = platform::kModControl | platform::kModShift;

// The utility and hotkey commands over the shortcut, key, link and audio doubles, reached
// through the dispatcher as the page reaches them.
class UtilityCommands : public ::testing::Test {
 protected:
  UtilityCommands() {
    // Every test starts with F9 held, which the tests on refused texts and on removal rely on.
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(hotkeys.register_hotkey("F9", [](auto&, auto) {}));
  }

  // From now on the calls reach an application whose record has `injector` in place of the double
  // (null: a desktop without synthetic keys).
  void install(platform::KeyInjector* injector) {
    // The installed App was built from *record, so it has to go before emplace destroys the old
    // record and builds another in its place.
    installed_app.reset();
    record.emplace(testing::services_with(
        fakes, {.key_injector = injector != nullptr ? injector : no_keys.get()}));
    // The new App shares app.state and components with the first one, so settings changed through
    // app.state and hotkeys registered through the fixture also count for it.
    installed_app.emplace(App{{*record, runtime, app.state}, components});
  }

  // Dispatches one call; the probe holds whatever has been answered so far.
  CallProbe start(const std::string& name, Json arguments = Json::object()) {
    CallProbe probe;
    // Once install has run, every later call in the test goes to the installed application and no
    // longer to app.
    EXPECT_TRUE(invoke_handler(installed_app ? *installed_app : app,
                               probe.call(name, std::move(arguments))))
        << name;
    return probe;
  }
  // A command answered before the dispatcher returned.
  CommandOutcome call(const std::string& name, Json arguments = Json::object()) {
    CallProbe probe = start(name, std::move(arguments));
    EXPECT_EQ(probe.count(), 1u) << name << " was not answered at once";
    return probe.only();
  }
  // Runs what the call left for the runtime and the main loop, then answers its outcome.
  CommandOutcome settle(const CallProbe& probe) {
    // A task on one queue can leave work on the other, so passes repeat until one finds both
    // empty. The plus sign makes each pass run both queues, where || would skip the second. Time
    // is not advanced here, so a call that waits on a delay would still have no answer for only().
    while (runtime.run_ready() + shell.run_posted() > 0) {
    }
    return probe.only();
  }

  std::vector<Shortcut> registered() const { return shortcuts.registered(); }
  void set_key_sequence(KeySequence sequence) {
    app.state->app_config.with([&](AppConfig& c) { c.key_sequence = std::move(sequence); });
  }

  // Declaration order matters from here on: the references below bind to parts of fakes,
  // components is built from fakes, runtime and dir, and app from components. Destruction runs
  // backwards, so both applications go before the things they were built from.
  testing::FakeServices fakes;
  // Owned by the fixture because install passes on only a raw pointer to it.
  std::unique_ptr<platform::KeyInjector> no_keys = platform::unavailable_key_injector();
  std::optional<platform::Services> record;
  testing::FakeShell& shell = fakes.shell;
  testing::ManualRuntime runtime;
  testing::FakeGlobalShortcuts& shortcuts = fakes.global_shortcuts;
  testing::FakeKeyInjector& keys = fakes.key_injector;
  testing::FakeUrlOpener& opener = fakes.url_opener;
  testing::FakeAudioInput* input = &fakes.audio_input;
  testing::TempAppDir dir;
  testing::TestComponents components{fakes, runtime, dir};
  // Starts from a default AppConfig, whose hotkey setting is F9; the update_hotkey test compares
  // against that default without setting it first.
  App app{{fakes.record, runtime, std::make_shared<AppState>(AppConfig{})}, components};
  std::optional<App> installed_app;
  Hotkeys& hotkeys = components.hotkeys;
};

// A success carries JSON text, so a command with nothing to return answers the text null, which is
// a value and not an error.
const CommandOutcome kNull = "null";
CommandOutcome error(const std::string& text) { return std::unexpected(text); }

TEST_F(UtilityCommands, FixedListsAnswerTheirExactTexts) {
  // The answer is compared as text and not parsed, so the order of the names and the absence of
  // spaces are checked as well.
  EXPECT_EQ(call("get_available_keys"),
            R"(["V","C","X","A","Z","Y","S","B","D","E","F","G","H","I","J","K","L","M","N",)"
            R"("O","P","Q","R","T","U","W","0","1","2","3","4","5","6","7","8","9","Enter",)"
            R"("Tab","Space","Backspace","Delete","Escape","Home","End","Left","Right","Up",)"
            R"("Down","F1","F2","F3","F4","F5","F6","F7","F8","F9","F10","F11","F12"])");
  EXPECT_EQ(call("get_available_modifiers"), R"(["Ctrl","Shift","Alt","Win"])");
  EXPECT_EQ(call("get_current_version"), R"("1.0.0")");
  // The raw strings need the j delimiter: names such as "Coller (Ctrl+V)" contain a parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(
      call("get_preset_sequences"),
      R"j([{"name":"Coller (Ctrl+V)","steps":[{"modifiers":["Ctrl"],"key":"V"}]},)j"
      R"j({"name":"Remplacer tout (Ctrl+A, Ctrl+V)","steps":[{"modifiers":["Ctrl"],"key":"A"},)j"
      R"j({"modifiers":["Ctrl"],"key":"V"}]},)j"
      R"j({"name":"Effacer et coller (Ctrl+A, Suppr, Ctrl+V)","steps":[{"modifiers":["Ctrl"],)j"
      R"j("key":"A"},{"modifiers":[],"key":"Delete"},{"modifiers":["Ctrl"],"key":"V"}]},)j"
      R"j({"name":"Ajouter en fin (End, Ctrl+V)","steps":[{"modifiers":[],"key":"End"},)j"
      R"j({"modifiers":["Ctrl"],"key":"V"}]},)j"
      R"j({"name":"Nouvelle ligne + coller (End, Enter, Ctrl+V)","steps":[{"modifiers":[],)j"
      R"j("key":"End"},{"modifiers":[],"key":"Enter"},{"modifiers":["Ctrl"],"key":"V"}]}])j");
}

// What the editor offers must be what a key sequence can send.
TEST_F(UtilityCommands, EveryOfferedNameIsOneTheKeySequenceSends) {
  for (const std::string& key : available_keys()) {
    EXPECT_TRUE(key_from_name(key).has_value()) << key;
  }
  for (const std::string& modifier : available_modifiers()) {
    EXPECT_TRUE(modifier_from_name(modifier).has_value()) << modifier;
  }
  for (const KeySequencePreset& preset : preset_sequences()) {
    for (const KeyStep& step : preset.steps) {
      // Checks modifiers and key together, through the conversion that turns a whole step into key
      // inputs.
      EXPECT_TRUE(key_step_inputs(step).has_value()) << preset.name;
    }
  }
}

TEST_F(UtilityCommands, DetectHotkeyAnswersF9FromItsTaskWhateverTheSettings) {
  // Neither a different saved hotkey nor an unexpected argument may change the answer.
  app.state->app_config.with([](AppConfig& c) { c.hotkey = "Ctrl+Alt+K"; });
  CallProbe probe = start("detect_hotkey", Json{{"ignored", 1}});
  EXPECT_EQ(probe.count(), 0u);
  EXPECT_EQ(settle(probe), R"("F9")");
}

TEST_F(UtilityCommands, MicrophonesAreListedOffTheMainThreadFirstOneMarkedDefault) {
  struct Case {
    const char* what;
    std::vector<testing::FakeDeviceSpec> devices;
    std::optional<platform::DeviceLookupError> list_error;
    CommandOutcome expected;
  };
  // In the second row a is dropped before the mark is given, so b, the first one left, becomes the
  // default. The last row has a device, yet a refused enumeration answers an empty list and not an
  // error.
  const Case cases[] = {
      {"one device",
       {{.name = "usb_mic", .description = "Micro USB"}},
       std::nullopt,
       R"([{"id":"usb_mic","name":"Micro USB","is_default":true}])"},
      {"unreadable name left out, no description shows the name, same descriptions kept",
       {{.name = "a", .name_fails = true, .description = "Broken"},
        {.name = "b", .description = "Micro"},
        {.name = "c", .description = ""},
        {.name = "d", .description = "Micro"}},
       std::nullopt,
       R"([{"id":"b","name":"Micro","is_default":true},{"id":"c","name":"c","is_default":false},)"
       R"({"id":"d","name":"Micro","is_default":false}])"},
      {"no devices", {}, std::nullopt, "[]"},
      {"enumeration refused",
       {{.name = "b", .description = "Micro"}},
       platform::DeviceLookupError{platform::DeviceLookupFailure::AccessDenied, "refused"},
       "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    input->set_devices(c.devices);
    // The system's default is another device: it is not what gets marked.
    input->set_default_sequence({std::optional<std::string>("d")});
    input->set_list_error(c.list_error);
    // The counter runs on across the rows, so each row checks the difference: exactly one blocking
    // task for each call.
    const std::size_t blocking_before = runtime.blocking_spawned();
    CallProbe probe = start("list_microphones");
    EXPECT_EQ(probe.count(), 0u);
    EXPECT_EQ(runtime.blocking_spawned(), blocking_before + 1);
    EXPECT_EQ(settle(probe), c.expected);
  }
}

TEST_F(UtilityCommands, KeySequenceStepsWaitOnTimersAndTheAnswerComesAfterTheLast) {
  // Three steps with 60,000 ms between them: the batches are due at 0, 60,000 and 120,000 ms.
  set_key_sequence(KeySequence{true, {{{"Ctrl"}, "A"}, {{}, "Delete"}, {{"Ctrl"}, "V"}}, 60'000});
  CallProbe probe = start("execute_key_sequence");
  // Nothing ran on the dispatcher's thread, and no worker sleeps through the delays.
  EXPECT_EQ(probe.count(), 0u);
  EXPECT_TRUE(keys.sent().empty());
  // The same draining as in settle, which cannot be used here because it asks for an answer that
  // does not exist yet.
  while (runtime.run_ready() + shell.run_posted() > 0) {
  }
  EXPECT_EQ(keys.batch_count(), 1u);
  EXPECT_EQ(runtime.blocking_spawned(), 0u);

  // Stopping one millisecond short and then adding the last one pins the delay to exactly 60,000
  // ms. Each advance is followed by run_posted, so that what the timer left for the main loop runs
  // before the batches are counted.
  runtime.advance(59'999ms);
  shell.run_posted();
  EXPECT_EQ(keys.batch_count(), 1u);
  runtime.advance(1ms);
  shell.run_posted();
  EXPECT_EQ(keys.batch_count(), 2u);
  EXPECT_EQ(probe.count(), 0u);
  runtime.advance(60'000ms);
  shell.run_posted();
  EXPECT_EQ(keys.batch_count(), 3u);
  // The answer follows the third step directly, with no further delay after it.
  EXPECT_EQ(probe.only(), kNull);
  EXPECT_TRUE(keys.keys_down().empty());
}

TEST_F(UtilityCommands, KeySequenceTestRunAnswersWhatSendingGave) {
  struct Case {
    const char* what;
    KeySequence sequence;
    bool with_injector;
    CommandOutcome expected;
    std::size_t inputs_sent;
  };
  // One step with one modifier makes four inputs: modifier down, key down, key up, modifier up. In
  // the "Suppr" row Ctrl+A has sent its four, the bad key sends none and Ctrl+V is never reached.
  // An unknown modifier fails its step before any input goes out, so V is not pressed alone.
  // Without an injector only a run that has something to send fails.
  const Case cases[] = {
      {"the default sequence", default_key_sequence(), true, kNull, 4},
      {"disabled", KeySequence{false, {{{"Ctrl"}, "V"}}, 0}, true, kNull, 0},
      {"enabled without steps", KeySequence{true, {}, 0}, true, kNull, 0},
      {"a key that names nothing stops the run after the earlier steps",
       KeySequence{true, {{{"Ctrl"}, "A"}, {{}, "Suppr"}, {{"Ctrl"}, "V"}}, 0}, true,
       error("Unknown key: Suppr"), 4},
      {"a modifier that names nothing", KeySequence{true, {{{"Cmd"}, "V"}}, 0}, true,
       error("Unknown modifier: Cmd"), 0},
      {"no way to press keys", default_key_sequence(), false,
       error("SendInput failed: sent 0 of 4 inputs"), 0},
      {"no way to press keys, nothing to press", KeySequence{false, {{{"Ctrl"}, "V"}}, 0}, false,
       kNull, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new double for each row, so the number of inputs sent starts from zero.
    testing::FakeKeyInjector fresh;
    install(c.with_injector ? &fresh : nullptr);
    set_key_sequence(c.sequence);
    EXPECT_EQ(settle(start("execute_key_sequence")), c.expected);
    EXPECT_EQ(fresh.sent().size(), c.inputs_sent);
  }
  // The default sequence presses Ctrl+V and lets go of everything.
  testing::FakeKeyInjector fresh;
  install(&fresh);
  set_key_sequence(default_key_sequence());
  EXPECT_TRUE(settle(start("execute_key_sequence")).has_value());
  const VirtualKey v = static_cast<VirtualKey>('V');
  // The second field marks a release. Ctrl goes down first and comes up last, so V is pressed and
  // released while Ctrl is held.
  EXPECT_EQ(fresh.sent(), (std::vector<KeyInput>{
                              {VirtualKey::Control}, {v}, {v, true}, {VirtualKey::Control, true}}));
}

TEST_F(UtilityCommands, UpdateHotkeyRegistersTheTextButLeavesTheSetting) {
  struct Case {
    const char* what;
    Json arguments;
    CommandOutcome expected;
    std::vector<Shortcut> held_after;
  };
  // Modifier names may be in lower case with spaces around the plus sign, but the key name is
  // case-sensitive: "ctrl + shift + A" gives KeyA, while "Ctrl+a" is refused.
  const Case cases[] = {
      {"a valid text",
       Json{{"hotkeyStr", "ctrl + shift + A"}},
       kNull,
       {Shortcut{kCtrlShift, "KeyA"}}},
      {"a text the parser refuses keeps the old hotkey",
       Json{{"hotkeyStr", "Ctrl+a"}},
       error("Invalid hotkey: Ctrl+a"),
       {Shortcut{0, "F9"}}},
      {"the Super key alone is no hotkey",
       Json{{"hotkeyStr", "Super"}},
       error("Invalid hotkey: Super"),
       {Shortcut{0, "F9"}}},
      {"no argument",
       Json::object(),
       error("invalid args `hotkeyStr` for command `update_hotkey`: command update_hotkey "
             "missing required key hotkeyStr"),
       {Shortcut{0, "F9"}}},
      {"not a string",
       Json{{"hotkeyStr", nullptr}},
       error("invalid args `hotkeyStr` for command `update_hotkey`: invalid type: null, "
             "expected a string"),
       {Shortcut{0, "F9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts F9 back, since the first row leaves Ctrl+Shift+A registered and the later rows expect
    // to find F9 kept.
    ASSERT_TRUE(hotkeys.register_hotkey("F9", [](auto&, auto) {}));
    EXPECT_EQ(call("update_hotkey", c.arguments), c.expected);
    EXPECT_EQ(registered(), c.held_after);
    EXPECT_EQ(app.state->app_config.copy().hotkey, "F9");
  }
}

TEST_F(UtilityCommands, AHotkeyAnotherProgramHoldsLeavesNoToggleHotkey) {
  shortcuts.hold_elsewhere(Shortcut{platform::kModControl, "KeyK"});
  const CommandOutcome answer = call("update_hotkey", Json{{"hotkeyStr", "Ctrl+K"}});
  ASSERT_FALSE(answer.has_value());
  // Only the prefix is compared; the rest is the reason given by the shortcut service.
  EXPECT_TRUE(answer.error().starts_with("Failed to register hotkey: ")) << answer.error();
  // F9 from the constructor is gone too. A text that parses costs the old hotkey even if the new
  // one is then refused, unlike a text the parser rejects.
  EXPECT_TRUE(registered().empty());
}

TEST_F(UtilityCommands, DisableRemovesEveryShortcutAndEnableRegistersTheSettingAgain) {
  // A second shortcut next to F9, to show that disabling removes the cancel hotkey along with the
  // toggle hotkey.
  ASSERT_TRUE(hotkeys.register_cancel_hotkey(HotkeyCombo{0, "Escape"}, [](auto&, auto) {}));
  ASSERT_EQ(registered().size(), 2u);

  auto disabled = testing::capture_output([&] { EXPECT_EQ(call("disable_hotkey"), kNull); });
  EXPECT_EQ(disabled.out, "Disabling global hotkey for detection mode\n");
  EXPECT_TRUE(registered().empty());

  struct Case {
    const char* setting;
    const char* line;
    Shortcut held;
  };
  const Case cases[] = {
      {"Ctrl+Shift+Space", "Re-enabling global hotkey: Ctrl+Shift+Space\n",
       Shortcut{kCtrlShift, "Space"}},
      // An empty setting registers F9 and stays empty.
      {"", "Re-enabling global hotkey: F9\n", Shortcut{0, "F9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    app.state->app_config.with([&](AppConfig& config) { config.hotkey = c.setting; });
    auto enabled = testing::capture_output([&] { EXPECT_EQ(call("enable_hotkey"), kNull); });
    EXPECT_EQ(enabled.out, c.line);
    // Exactly one shortcut is held: enabling does not bring Escape back, and the second row
    // replaces the first row's shortcut although nothing was disabled in between.
    EXPECT_EQ(registered(), std::vector<Shortcut>{c.held});
    EXPECT_EQ(app.state->app_config.copy().hotkey, c.setting);
  }

  // Key names in the setting are case-sensitive as well; the F9 fallback is for an empty setting,
  // not for one that fails to parse.
  app.state->app_config.with([](AppConfig& config) { config.hotkey = "f9"; });
  EXPECT_EQ(call("enable_hotkey"), error("Invalid hotkey: f9"));
}

TEST_F(UtilityCommands, HotkeyBindingIsTheDesktopsCommandOnlyWhereItGivesNoShortcut) {
  EXPECT_EQ(call("get_hotkey_binding"), kNull);
  shortcuts.set_command_binding(
      platform::CommandBinding{.desktop = "gnome", .command = "'/opt/my apps/tavrik' --toggle"});
  EXPECT_EQ(call("get_hotkey_binding"),
            R"({"desktop":"gnome","command":"'/opt/my apps/tavrik' --toggle"})");
}

TEST_F(UtilityCommands, DisableAnswersTheServiceFailure) {
  shortcuts.fail_unregister_all("display gone");
  EXPECT_EQ(call("disable_hotkey"), error("Failed to disable hotkey: display gone"));
}

TEST_F(UtilityCommands, OnlyHttpsLinksReachTheOpenerUnchanged) {
  struct Case {
    Json url;
    CommandOutcome expected;
  };
  const std::string refused = "Only HTTPS URLs are allowed";
  const Case cases[] = {
      {"https://tavrik.example/support?a=1&b=%20x#top", kNull},
      {"https://", kNull},
      {"https://x y\"; rm -rf ~", kNull},  // one argument, never a command line
      {"http://tavrik.example", error(refused)},
      {"HTTPS://tavrik.example", error(refused)},
      {"Https://tavrik.example", error(refused)},
      {" https://tavrik.example", error(refused)},
      {"https:/", error(refused)},
      {"mailto:someone@tavrik.example", error(refused)},
      {"file:///etc/passwd", error(refused)},
      {"javascript:alert(1)", error(refused)},
      {"", error(refused)},
      {5, error("invalid args `url` for command `open_url`: invalid type: integer `5`, "
                "expected a string")},
  };
  std::vector<std::string> expected_opened;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.dump());
    CallProbe probe = start("open_url", Json{{"url", c.url}});
    EXPECT_EQ(probe.count(), 0u);  // answered from its task
    EXPECT_EQ(settle(probe), c.expected);
    if (c.expected) expected_opened.push_back(c.url.get<std::string>());
  }
  // Compared after the whole table, so a refused link that still reached the opener would show up
  // as an extra entry.
  EXPECT_EQ(opener.opened(), expected_opened);

  EXPECT_EQ(settle(start("open_url", Json::object())),
            error("invalid args `url` for command `open_url`: command open_url missing required "
                  "key url"));
  // Set only now, because the rows above need an opener that succeeds.
  opener.fail_with("no default browser");
  EXPECT_EQ(settle(start("open_url", Json{{"url", "https://tavrik.example"}})),
            error("Failed to open URL: no default browser"));
}

}  // namespace
}  // namespace tavrik
