/*
 * Drives page commands from a call by name to the answer the page gets, without a real page or
 * real threads behind the runtime. A CallProbe makes each call and records the answers to it. Real
 * commands go in by name through invoke_handler, while handlers written in the tests go straight
 * to dispatch_command in a spec built on the spot, so that each outcome can be provoked. Work of
 * asynchronous commands stays queued in the ManualRuntime until run_ready, which lets a test look
 * at the state between dispatch and answer. The argument parsers are also called directly, with no
 * dispatch around them.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/app.h"
#include "app/app_commands.h"
#include "app/command_args.h"
#include "app/command_table.h"
#include "core/app_state.h"
#include "dictation/history.h"
#include "support/call_probe.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"
#include "support/test_components.h"

namespace tavrik {
namespace {

using testing::CallProbe;
using testing::FakeServices;
using testing::ManualRuntime;

// Members are constructed in the order they are declared and destroyed in reverse: components
// takes fakes, runtime and dir, and app takes components, so app has to stay below all of them.
// GoogleTest builds a new fixture for each test, so neither queued tasks nor recorded answers
// carry over.
class CommandDispatch : public ::testing::Test {
 protected:
  FakeServices fakes;
  ManualRuntime runtime;
  testing::TempAppDir dir;
  testing::TestComponents components{fakes, runtime, dir};
  App app{{fakes.record, runtime, std::make_shared<AppState>(AppConfig{})}, components};
  CallProbe probe;
};

TEST_F(CommandDispatch, OnlyExactNamesMatchAndOthersAreLeftToTheBridge) {
  // The entry of 13 characters is the 12 of get_settings plus a NUL. It needs the explicit length,
  // since a string built from the bare literal would stop at the NUL and be the exact name. The
  // entry of 25 letters is one longer than the longest name the table may hold.
  const std::string near_misses[] = {
      "Get_settings",
      "GET_SETTINGS",
      "get_settings ",
      " get_settings",
      "get_setting",
      "get_settingsx",
      "",
      std::string("get_settings\0", 13),
      std::string(25, 'a'),
      "getSettings",
      "plugin:get_settings",
  };
  for (const std::string& name : near_misses) {
    EXPECT_FALSE(invoke_handler(app, probe.call(name))) << name;
  }
  // A refused name leaves no trace: the false result is all the caller gets, with neither an error
  // answer nor a queued task, so whoever handles the call next can still answer it.
  EXPECT_EQ(probe.count(), 0u);
  EXPECT_EQ(runtime.ready_count(), 0u);

  EXPECT_TRUE(invoke_handler(app, probe.call("get_settings")));
  EXPECT_EQ(probe.count(), 1u);
}

TEST_F(CommandDispatch, TheTableHoldsUniqueSnakeCaseNames) {
  std::set<std::string_view> names;
  for (const CommandSpec& spec : command_table()) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    // The bounds are met exactly by login with 5 characters and get_cached_remote_config with 24.
    // A command with a shorter or longer name needs them moved.
    EXPECT_GE(spec.name.size(), 5u);
    EXPECT_LE(spec.name.size(), 24u);
    EXPECT_EQ(spec.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos);
    // Compares addresses, not contents: the lookup has to return the table's own entry, so the
    // table must not be rebuilt or copied on each call.
    EXPECT_EQ(find_command(spec.name), &spec);
  }
  ASSERT_NE(find_command("get_settings"), nullptr);
  EXPECT_EQ(find_command("get_settings")->kind, CommandKind::Sync);
  ASSERT_NE(find_command("save_settings"), nullptr);
  EXPECT_EQ(find_command("save_settings")->kind, CommandKind::Sync);
}

TEST_F(CommandDispatch, SynchronousCommandsAnswerBeforeReturningAndIgnoreExtraArguments) {
  const Json argument_sets[] = {Json::object(), Json{{"unexpected", 1}, {"settings", "x"}},
                                Json(nullptr)};
  for (const Json& arguments : argument_sets) {
    // A new probe for each argument set, so that the count of one covers this call alone.
    CallProbe call_probe;
    ASSERT_TRUE(invoke_handler(app, call_probe.call("get_settings", arguments)));
    ASSERT_EQ(call_probe.count(), 1u) << arguments.dump();
    // The fixture starts its state from a default AppConfig, so the answer is the default settings
    // as JSON text.
    EXPECT_EQ(call_probe.only(), app_config_to_json(AppConfig{}).dump());
  }
  EXPECT_EQ(runtime.ready_count(), 0u);
}

TEST_F(CommandDispatch, AsynchronousCommandsAnswerFromTheirTaskIncludingArgumentErrors) {
  // Built here rather than taken from the table, so that the handler does nothing but parse its
  // argument and echo it.
  const CommandSpec open = {"open_url", CommandKind::Async,
                            [](const AppHandle&, const CommandCall& call) -> CommandResult {
                              auto url = string_arg(call, "url");
                              if (!url) return std::unexpected(url.error());
                              return Json(*url);
                            }};
  dispatch_command(open, app, probe.call("open_url", Json{{"url", 5}}));
  dispatch_command(open, app, probe.call("open_url", Json{{"url", "https://a"}}));
  // Even the call with a bad argument has no answer yet: the handler does the parsing, so its
  // error too comes out of the queued task. Both calls therefore count as ready work.
  EXPECT_EQ(probe.count(), 0u);
  EXPECT_EQ(runtime.ready_count(), 2u);

  runtime.run_ready();
  const auto outcomes = probe.outcomes();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0], std::unexpected(std::string(
                             "invalid args `url` for command `open_url`: invalid type: integer "
                             "`5`, expected a string")));
  // A value is answered as serialised JSON, so a string comes back with its quotes. Errors, as
  // above, are plain text.
  EXPECT_EQ(outcomes[1], R"("https://a")");
}

TEST_F(CommandDispatch, EveryHandlerOutcomeBecomesExactlyOneAnswer) {
  struct Case {
    const char* name;
    CommandHandler handler;
    CommandOutcome expected;  // a leading '?' in an error means "starts with"
  };
  const Case cases[] = {
      {"value as compact JSON in member order",
       [](const AppHandle&, const CommandCall&) -> CommandResult {
         // Member b stands before a on purpose: a JSON type that sorts its keys would answer a
         // first and fail this case.
         return Json{{"b", 1}, {"a", Json::array({true, nullptr, "é"})}};
       },
       R"({"b":1,"a":[true,null,"é"]})"},
      {"no value answers null",
       [](const AppHandle&, const CommandCall&) -> CommandResult { return Json(nullptr); }, "null"},
      {"error text passes unchanged",
       [](const AppHandle&, const CommandCall&) -> CommandResult {
         return std::unexpected("Only HTTPS URLs are allowed");
       },
       std::unexpected(std::string("Only HTTPS URLs are allowed"))},
      {"value that cannot be serialised",
       [](const AppHandle&, const CommandCall&) -> CommandResult { return Json("\xFF"); },
       std::unexpected(std::string("?[json.exception.type_error.316]"))},
      {"handler that throws",
       [](const AppHandle&, const CommandCall&) -> CommandResult {
         throw std::runtime_error("boom");
       },
       std::unexpected(std::string("boom"))},
  };
  for (const Case& c : cases) {
    for (CommandKind kind : {CommandKind::Sync, CommandKind::Async}) {
      SCOPED_TRACE(std::string(c.name) + (kind == CommandKind::Sync ? " (sync)" : " (async)"));
      CallProbe call_probe;
      const CommandSpec spec{"some_command", kind, c.handler};
      dispatch_command(spec, app, call_probe.call("some_command"));
      runtime.run_ready();
      ASSERT_EQ(call_probe.count(), 1u);
      const CommandOutcome got = call_probe.only();
      // The serialiser throws on the byte FF, which is not valid UTF-8, and the rest of its
      // message is the library's own wording. The leading question mark limits the check to the
      // prefix and is cut off before comparing.
      if (!c.expected && c.expected.error().starts_with('?')) {
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(got.error().starts_with(c.expected.error().substr(1))) << got.error();
      } else {
        EXPECT_EQ(got, c.expected);
      }
    }
  }
}

TEST_F(CommandDispatch, TheResponderMayBeCalledFromAnotherThread) {
  const CommandSpec spec{
      "slow_command", CommandKind::Async,
      [](const AppHandle&, const CommandCall&) -> CommandResult { return Json(true); }};
  dispatch_command(spec, app, probe.call("slow_command"));
  std::thread worker([&] { runtime.run_ready(); });
  // Waits for the answer itself, which arrives on the worker's thread, before joining and reading
  // it.
  ASSERT_TRUE(probe.wait_for(1));
  worker.join();
  EXPECT_EQ(probe.only(), "true");
}

// The page's whole contract: every command of the table, with its kind, and no other. The four
// account commands that read the keyring or the disk run on the runtime, where waiting is allowed.
TEST_F(CommandDispatch, TheTableServesTheThirtyTwoCommandsOfThePage) {
  const char* S = "sync";
  const char* A = "async";
  const std::map<std::string_view, std::string_view> expected = {
      {"get_settings", S},
      {"save_settings", S},
      {"list_microphones", S},
      {"get_available_keys", S},
      {"get_available_modifiers", S},
      {"get_current_version", S},
      {"get_preset_sequences", S},
      {"execute_key_sequence", S},
      {"detect_hotkey", A},
      {"update_hotkey", S},
      {"enable_hotkey", S},
      {"disable_hotkey", S},
      {"get_hotkey_binding", S},
      {"open_url", A},
      {"reposition_overlay", S},
      {"start_recording", A},
      {"stop_recording", A},
      {"cancel_recording", A},
      {"toggle_recording", A},
      {"get_history", S},
      {"delete_history_entry", S},
      {"copy_history_entry", S},
      {"clear_history", S},
      {"export_history_markdown", S},
      {"get_hardware_id", A},
      {"get_remote_config", A},
      {"get_cached_remote_config", A},
      {"get_auth_state", A},
      {"login", A},
      {"logout", A},
      {"handle_auth_callback", A},
      {"check_for_updates", A},
      {"install_update", A},
  };
  // A map silently drops a repeated key, so a name listed twice above would show only as a smaller
  // size here.
  ASSERT_EQ(expected.size(), 33u);
  std::map<std::string_view, std::string_view> served;
  for (const CommandSpec& spec : command_table()) {
    served.emplace(spec.name, spec.kind == CommandKind::Sync ? S : A);
  }
  // Comparing whole maps catches a missing command, an extra one and a changed kind alike, so
  // adding a command means adding a row above.
  EXPECT_EQ(served, expected);
}

TEST_F(CommandDispatch, ADeferredHandlerAnswersOnceWheneverItsWorkEnds) {
  CommandAnswer kept;
  const CommandSpec later{"later_command", CommandKind::Sync, nullptr,
                          [&kept](const AppHandle&, const CommandCall&, CommandAnswer answer) {
                            // Moving the answer out keeps it alive after the handler returns. That
                            // is why the probe is still empty after dispatch, although the kind is
                            // Sync.
                            kept = std::move(answer);
                          }};
  dispatch_command(later, app, probe.call("later_command"));
  EXPECT_EQ(probe.count(), 0u);
  // The worker calls a copy and the test then calls the original. Copies share one answered state,
  // so the first call wins, and the join makes certain that this is "done".
  std::thread worker([answer = kept] { answer(Json("done")); });
  worker.join();
  kept(Json("again"));
  kept(std::unexpected(std::string("late error")));
  EXPECT_EQ(probe.only(), R"("done")");

  struct Case {
    const char* name;
    DeferredHandler handler;
    CommandOutcome expected;
  };
  // An answer destroyed without being called still reports a failure, so the page is not left
  // waiting. An exception becomes the answer only if none was given before it: after the null
  // answer, "ignored" is discarded.
  const Case cases[] = {
      {"an answer dropped unused", [](const AppHandle&, const CommandCall&, CommandAnswer) {},
       std::unexpected(std::string("command failed"))},
      {"a throw before answering",
       [](const AppHandle&, const CommandCall&, CommandAnswer) {
         throw std::runtime_error("no device");
       },
       std::unexpected(std::string("no device"))},
      {"a throw after answering",
       [](const AppHandle&, const CommandCall&, CommandAnswer answer) {
         answer(Json(nullptr));
         throw std::runtime_error("ignored");
       },
       "null"},
      {"an error text",
       [](const AppHandle&, const CommandCall&, CommandAnswer answer) {
         answer(std::unexpected("Unknown key: Suppr"));
       },
       std::unexpected(std::string("Unknown key: Suppr"))},
  };
  for (const Case& c : cases) {
    for (CommandKind kind : {CommandKind::Sync, CommandKind::Async}) {
      SCOPED_TRACE(c.name);
      CallProbe call_probe;
      const CommandSpec spec{"some_command", kind, nullptr, c.handler};
      dispatch_command(spec, app, call_probe.call("some_command"));
      runtime.run_ready();
      EXPECT_EQ(call_probe.only(), c.expected);
    }
  }
}

TEST(CommandArgs, MissingAndIllTypedArgumentsGiveTheBridgeText) {
  CallProbe probe;
  struct Case {
    const char* command;
    const char* key;
    Json arguments;
    std::string expected_error;
  };
  const Case string_cases[] = {
      {"update_hotkey", "hotkeyStr", Json::object(),
       "invalid args `hotkeyStr` for command `update_hotkey`: command update_hotkey missing "
       "required key hotkeyStr"},
      {"update_hotkey", "hotkeyStr", Json{{"hotkeystr", "F2"}},
       "invalid args `hotkeyStr` for command `update_hotkey`: command update_hotkey missing "
       "required key hotkeyStr"},
      {"open_url", "url", Json{{"url", nullptr}},
       "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {"open_url", "url", Json{{"url", Json::array({"https://a"})}},
       "invalid args `url` for command `open_url`: invalid type: array, expected a string"},
  };
  // Keys match by case, so hotkeystr counts as missing for hotkeyStr. A null that is present is an
  // ill-typed value instead, with a different text.
  for (const Case& c : string_cases) {
    auto value = string_arg(probe.call(c.command, c.arguments), c.key);
    ASSERT_FALSE(value.has_value()) << c.arguments.dump();
    EXPECT_EQ(value.error(), c.expected_error);
  }
  // An empty string is a valid argument at this level; only absence or another type is an error.
  EXPECT_EQ(string_arg(probe.call("open_url", Json{{"url", ""}}), "url"), "");
}

TEST(CommandArgs, IndicesAreNonNegativeIntegers) {
  CallProbe probe;
  struct Case {
    Json index;
    std::optional<std::uint64_t> value;
  };
  // The type as stored decides, not the numeric value: 1.0 is refused because it is a
  // floating-point number. The largest value, 2^64 - 1, would not survive a detour through a
  // signed 64-bit integer.
  const Case cases[] = {
      {Json(0), 0},
      {Json(3u), 3},
      {Json(18446744073709551615u), 18446744073709551615u},
      {Json(-1), std::nullopt},
      {Json(1.5), std::nullopt},
      {Json(1.0), std::nullopt},
      {Json("1"), std::nullopt},
      {Json(true), std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  for (const Case& c : cases) {
    auto index = index_arg(probe.call("copy_history_entry", Json{{"index", c.index}}), "index");
    // Has to be fatal: the branch below dereferences the expected value whenever an index was
    // parsed.
    ASSERT_EQ(index.has_value(), c.value.has_value()) << c.index.dump();
    if (index) {
      EXPECT_EQ(*index, *c.value);
    } else {
      EXPECT_TRUE(
          index.error().starts_with("invalid args `index` for command `copy_history_entry`: "))
          << index.error();
    }
  }
  // The list is passed on as given, with order and the repeated 2 kept. Parsing does not compare
  // 99 with the length of the history.
  EXPECT_EQ(index_list_arg(probe.call("export_history_markdown",
                                      Json{{"selectedIndices", Json::array({2, 0, 2, 99})}}),
                           "selectedIndices"),
            (std::vector<std::uint64_t>{2, 0, 2, 99}));
  // One bad element fails the whole list, and the text gives its position counted from zero: -1 is
  // the second element, hence [1].
  EXPECT_EQ(index_list_arg(probe.call("export_history_markdown",
                                      Json{{"selectedIndices", Json::array({0, -1})}}),
                           "selectedIndices")
                .error(),
            "invalid args `selectedIndices` for command `export_history_markdown`: [1]: invalid "
            "value: integer `-1`, expected a non-negative integer");
}

}  // namespace
}  // namespace tavrik
