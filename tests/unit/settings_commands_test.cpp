/*
 * Drives get_settings and save_settings through the app's own command dispatcher and compares
 * three things after each call: the answer, the live record in memory and config.json in a
 * temporary folder. A save first checks its whole argument, then makes the record live, then
 * writes the file, so a bad argument changes nothing while a failed write still leaves the new
 * values live. Queued work runs only when the fixture's call() drains it, which makes every
 * command look synchronous to a test. The live record and the folder last for one test, so tests
 * with several cases reset them or rely on what the earlier case left.
 */
#include "app/settings_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/app.h"
#include "app/app_commands.h"
#include "core/app_state.h"
#include "dictation/history.h"
#include "dictation/recording_controller.h"
#include "support/call_probe.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"
#include "support/temp_app_dir.h"
#include "support/test_components.h"

namespace tavrik {
namespace {

using testing::CallProbe;
using testing::FakeShell;
using testing::ManualRuntime;
using testing::TempAppDir;

// Compared as a string, so the order of the members and the absence of spaces count as much as the
// values.
constexpr std::string_view kDefaultSettingsAnswer =
    R"({"microphone_id":"","hotkey":"F9","cancel_hotkey":"Escape","language":"fr",)"
    R"("notification_sound":"notification","notification_volume":100,"overlay_bg":"violet",)"
    R"("wave_color":"cyan","wave_effect":"default","show_timer":true,"overlay_position":"center",)"
    R"("key_sequence":{"enabled":true,"steps":[{"modifiers":["Ctrl"],"key":"V"}],"delay_ms":50},)"
    R"("warm_capture_enabled":false,"enable_agc":true,"history_enabled":true,"ui_language":"",)"
    R"("format_newline_after_sentence":false,"format_remove_repetitions":false,)"
    R"("format_remove_words":[]})";

// Members are built in the order they are declared: components takes the fakes, the runtime and
// the folder, and app takes components, so app has to stay last.
class SettingsCommands : public ::testing::Test {
 protected:
  // Runs one command through the dispatcher, and the work it queued (the file write, the main
  // thread's part), and answers its single outcome.
  CommandOutcome call(const std::string& name, Json arguments = Json::object()) {
    CallProbe probe;
    EXPECT_TRUE(invoke_handler(app, probe.call(name, std::move(arguments))));
    // Work on one queue can post to the other, so the loop ends only after a pass in which both
    // ran nothing. The sum, unlike a logical or, runs both queues in each pass.
    while (runtime.run_ready() + shell.run_posted() > 0) {
    }
    // Shows that the command was answered once, neither left open nor answered twice, before the
    // outcome is used.
    EXPECT_EQ(probe.count(), 1u);
    return probe.only();
  }

  // A copy, so a test can compare it without holding on to the shared record.
  AppConfig live() { return app.state->app_config.copy(); }

  TempAppDir dir;
  testing::FakeServices fakes;
  // Refers into fakes, so it must be declared after it.
  FakeShell& shell = fakes.shell;
  ManualRuntime runtime;
  testing::TestComponents components{fakes, runtime, dir};
  App app{{fakes.record, runtime, std::make_shared<AppState>(AppConfig{})}, components};
};

// Holds values that a stricter save would alter or refuse, such as a volume of 250 and the
// lower-case hotkey "f9".
AppConfig changed_config() {
  AppConfig c;
  c.microphone_id = "Micro « USB »";
  c.hotkey = "f9";
  c.notification_volume = 250;
  c.overlay_position = "cursor";
  c.key_sequence = KeySequence{true, {{{"Ctrl", "Shift"}, "V"}}, 20};
  c.warm_capture_enabled = true;
  c.ui_language = "it";
  c.format_remove_words = {"euh"};
  return c;
}

TEST_F(SettingsCommands, GetSettingsAnswersTheLiveRecordAsCompactJson) {
  EXPECT_EQ(call("get_settings"), kDefaultSettingsAnswer);
  // Changed in memory only, with no config.json written, so the second answer can come from
  // nowhere but the live record.
  app.state->app_config.with([](AppConfig& c) { c = changed_config(); });
  EXPECT_EQ(call("get_settings"), app_config_to_json(changed_config()).dump());
}

TEST_F(SettingsCommands, SavingTheAnsweredRecordRewritesTheFileAndChangesNothingElse) {
  const Json answered = Json::parse(*call("get_settings"));
  EXPECT_EQ(call("save_settings", Json{{"settings", answered}}), "null");
  EXPECT_EQ(live(), AppConfig{});
  // The file holds the text of serialize_config, not the compact JSON that the command answers
  // with.
  EXPECT_EQ(dir.read("config.json"), *serialize_config(AppConfig{}));
  EXPECT_TRUE(shell.emits().empty());
}

// Replacing empty values is the loader's work, not the save's. An empty hotkey is stored and
// answered as "" here, although load_config would turn the same file's hotkey into "F9".
TEST_F(SettingsCommands, SaveStoresEveryValueAsSentWithoutDefaultsOrLimits) {
  struct Case {
    const char* name;
    std::function<void(AppConfig&)> change;
  };
  const Case cases[] = {
      {"several fields at once", [](AppConfig& c) { c = changed_config(); }},
      {"empty hotkey stays empty", [](AppConfig& c) { c.hotkey = ""; }},
      {"key sequence without steps stays without steps",
       [](AppConfig& c) {
         c.key_sequence = KeySequence{false, {}, 0};
       }},
      {"volume above 100", [](AppConfig& c) { c.notification_volume = 4294967295u; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the defaults in each case, so a value left over from the case before would show
    // up as a difference.
    AppConfig sent;
    c.change(sent);
    EXPECT_EQ(call("save_settings", Json{{"settings", app_config_to_json(sent)}}), "null");
    EXPECT_EQ(live(), sent);
    EXPECT_EQ(dir.read("config.json"), *serialize_config(sent));
    EXPECT_EQ(call("get_settings"), app_config_to_json(sent).dump());
  }
}

TEST_F(SettingsCommands, SaveAcceptsTheArrayFormsAndIgnoresUnknownMembers) {
  const Json as_object = app_config_to_json(changed_config());
  Json as_array = Json::array();
  // The array form has no names, only positions, so this depends on items() going through the
  // members in field order. The key sequence becomes [true, [[["Ctrl", "Shift"], "V"]], 20], with
  // the sequence and its step both in array form.
  for (auto& [key, value] : as_object.items()) {
    as_array.push_back(
        key == "key_sequence"
            ? Json::array(
                  {true, Json::array({Json::array({Json::array({"Ctrl", "Shift"}), "V"})}), 20})
            : value);
  }
  EXPECT_EQ(call("save_settings", Json{{"settings", as_array}}), "null");
  EXPECT_EQ(live(), changed_config());

  // Unknown names are tried at both levels: "theme" inside the record and "other" beside it.
  // Sending the defaults also shows that the save replaces the changed record stored just above.
  Json with_extra = app_config_to_json(AppConfig{});
  with_extra["theme"] = "dark";
  EXPECT_EQ(call("save_settings", Json{{"settings", with_extra}, {"other", 1}}), "null");
  EXPECT_EQ(live(), AppConfig{});
}

TEST_F(SettingsCommands, ArgumentErrorsChangeNothing) {
  const std::string prefix = "invalid args `settings` for command `save_settings`: ";
  // Both helpers spoil a copy of the changed record, not of the defaults. If a refused save stored
  // even part of it, the live record would differ from AppConfig{}.
  auto without = [](std::initializer_list<const char*> keys) {
    Json settings = app_config_to_json(changed_config());
    for (const char* key : keys) settings.erase(key);
    return settings;
  };
  auto with = [](const char* key, Json value) {
    Json settings = app_config_to_json(changed_config());
    settings[key] = std::move(value);
    return settings;
  };
  struct Case {
    const char* name;
    Json arguments;
    std::string reason;
  };
  // A reason starts with the path to the faulty value, such as "key_sequence.steps[0]: ", when
  // that value lies inside the record. With both hotkey and format_remove_words gone, hotkey is
  // named because it comes first in field order.
  const Case cases[] = {
      {"no settings argument", Json{{"setting", app_config_to_json(AppConfig{})}},
       "command save_settings missing required key settings"},
      {"settings null", Json{{"settings", nullptr}},
       "invalid type: null, expected an object or an array"},
      {"last member missing", Json{{"settings", without({"format_remove_words"})}},
       "missing field `format_remove_words`"},
      {"the first missing member in field order is named",
       Json{{"settings", without({"format_remove_words", "hotkey"})}}, "missing field `hotkey`"},
      {"volume as a string", Json{{"settings", with("notification_volume", "100")}},
       "notification_volume: invalid type: string \"100\", expected an integer from 0 to "
       "4294967295"},
      {"negative volume", Json{{"settings", with("notification_volume", -1)}},
       "notification_volume: invalid value: integer `-1`, expected an integer from 0 to "
       "4294967295"},
      {"volume out of range", Json{{"settings", with("notification_volume", 4294967296u)}},
       "notification_volume: invalid value: integer `4294967296`, expected an integer from 0 to "
       "4294967295"},
      {"fractional delay",
       Json{{"settings",
             with("key_sequence",
                  Json{{"enabled", true}, {"steps", Json::array()}, {"delay_ms", 1.5}})}},
       "key_sequence.delay_ms: invalid value: floating point `1.5`, expected an integer from 0 "
       "to 4294967295"},
      {"key sequence without delay",
       Json{{"settings", with("key_sequence", Json{{"enabled", true}, {"steps", Json::array()}})}},
       "key_sequence: missing field `delay_ms`"},
      {"key sequence array of two values",
       Json{{"settings", with("key_sequence", Json::array({true, Json::array()}))}},
       "key_sequence: invalid length 2, expected an array of 3 values"},
      {"step without key",
       Json{{"settings",
             with("key_sequence", Json{{"enabled", true},
                                       {"steps", Json::array({Json{{"modifiers", {"Ctrl"}}}})},
                                       {"delay_ms", 1}})}},
       "key_sequence.steps[0]: missing field `key`"},
      {"flag as a number", Json{{"settings", with("show_timer", 1)}},
       "show_timer: invalid type: integer `1`, expected a boolean"},
      {"array of eighteen values", Json{{"settings", Json::array({"", "F9"})}},
       "invalid length 2, expected an array of 19 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("save_settings", c.arguments), std::unexpected(prefix + c.reason));
    EXPECT_EQ(live(), AppConfig{});
    // No case gets as far as writing, so one folder serves them all and the file must still be
    // absent after the last.
    EXPECT_FALSE(dir.exists("config.json"));
  }
}

TEST_F(SettingsCommands, AFailedWriteIsAnsweredButTheNewValuesStayLive) {
  // The temporary file's name ends in six random characters.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<std::string()> error_start;
    // The expected error is given as a start and an end, so the random characters between them
    // need not be known.
    std::function<std::string()> error_end;
  };
  // In the first case the temporary file is never created, so the message still shows the XXXXXX
  // pattern and the start covers it all; the empty end matches any text. In the second the file
  // exists under a random name and only the rename fails.
  const Case cases[] = {
      {"settings folder gone", [&] { std::filesystem::remove_all(dir.path()); },
       [&] {
         return "Failed to write temp file " + dir.file("config.tmp").string() +
                ".XXXXXX: No such file or directory";
       },
       [] { return std::string(); }},
      {"config.json cannot be replaced",
       [&] {
         // The case before removed the folder, so it is made again. A folder standing at
         // config.json then makes the rename fail.
         std::filesystem::create_directories(dir.path());
         std::filesystem::create_directories(dir.file("config.json") / "x");
       },
       [&] { return "Failed to rename " + dir.file("config.tmp.").string(); },
       [&] { return " → " + dir.file("config.json").string() + ": Is a directory"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the defaults, or the second case would find the new values already live from the
    // first and prove nothing.
    app.state->app_config.with([](AppConfig& live) { live = AppConfig{}; });
    c.arrange();
    const auto answer =
        call("save_settings", Json{{"settings", app_config_to_json(changed_config())}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with(c.error_start())) << answer.error();
    EXPECT_TRUE(answer.error().ends_with(c.error_end())) << answer.error();
    EXPECT_EQ(live(), changed_config());
    EXPECT_EQ(call("get_settings"), app_config_to_json(changed_config()).dump());
  }
}

}  // namespace
}  // namespace tavrik
