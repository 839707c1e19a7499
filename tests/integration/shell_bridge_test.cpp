// The bridge's routing, envelopes and listener registry, without a display: the view layer is
// replaced by the hooks it feeds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/linux/gtk/bridge.h"
#include "platform/linux/gtk/bridge_script.h"

namespace tavrik::platform {
namespace {

// The fixture passes this address to the bridge as the sending page. The access hook gets it back
// as its url, so it ends each entry of checks_.
constexpr std::string_view kPage = "tavrik-app://localhost/index.html";

// One call of the evaluate hook, kept so that a test can take the script apart with
// delivered_handler and delivered_record.
struct Evaluated {
  std::string label;
  std::string script;
};

// One call of the deliver_number hook. The fixture builds the record itself from the hook's
// arguments, in the shape delivered_record reads out of a script, so the two ways of delivery can
// be compared.
struct NumberDelivery {
  std::string label;
  std::int64_t handler;
  Json record;
};

// The record a delivery script hands to the page: the argument of its JSON.parse call.
Json delivered_record(const std::string& script) {
  // The end is searched from the back because the payload may itself contain the closing
  // characters. What lies between is a string literal holding JSON, so it is parsed twice:
  // "{\"id\":1}" first becomes the text {"id":1}, then an object. A script without the call, or
  // with an argument that is not a string, gives null.
  auto start = script.find("JSON.parse(");
  auto end = script.rfind("));");
  if (start == std::string::npos || end == std::string::npos) return Json();
  Json literal = Json::parse(script.substr(start + 11, end - start - 11), nullptr, false);
  return literal.is_string() ? Json::parse(literal.get<std::string>(), nullptr, false) : Json();
}

// Reads the number between "__deliver(", which is 10 characters long, and the next comma:
// "__deliver(11," gives 11. The script must contain such a call.
std::int64_t delivered_handler(const std::string& script) {
  auto start = script.find("__deliver(") + 10;
  return std::stoll(script.substr(start, script.find(',', start) - start));
}

// Runs a real bridge on hooks that record what they are given. A test sends messages in as a page
// would, then looks at the envelope returned and at the vectors to see which hooks ran, in what
// order and with what arguments.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest()
      : bridge_(Bridge::Hooks{
            .access = [this](std::string_view key, std::string_view label,
                             std::string_view url) -> Result<void, std::string> {
              // Recorded before the decision, so refused commands count as checked too. The key
              // has a bar of its own: closing from the overlay gives plugin:window|close|overlay|
              // and then the page address.
              checks_.push_back(std::string(key) + "|" + std::string(label) + "|" +
                                std::string(url));
              // One fixed key is refused in every test; refuse_all_ lets a test refuse the rest as
              // well.
              if (refuse_all_ || key == "plugin:window|close") {
                return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
              }
              return {};
            },
            .dispatch =
                [this](CommandCall call) {
                  // Returning false tells the bridge that no such command exists, and it answers
                  // the page with an error. The call is not recorded, so calls_ holds accepted
                  // commands only.
                  if (call.name == "unknown") return false;
                  // The stored call keeps its respond callback, which lets a test answer the
                  // command long after handle_message has returned.
                  calls_.push_back(std::move(call));
                  return true;
                },
            .evaluate =
                [this](std::string_view label, std::string script) {
                  evaluated_.push_back({std::string(label), script});
                },
            .deliver_number =
                [this](std::string_view label, std::int64_t handler, std::int64_t event_id,
                       std::string_view event, double value) {
                  // The record the page callback receives from these arguments.
                  numbers_.push_back(
                      {std::string(label), handler,
                       Json{{"event", std::string(event)},
                            {"id", event_id},
                            {"payload", std::isfinite(value) ? Json(value) : Json(nullptr)}}});
                },
            .start_drag = [this](std::string_view label) -> Result<void, std::string> {
              // Recorded before the failure, so dragged_ also shows the attempt on the window that
              // is gone.
              dragged_.push_back(std::string(label));
              if (label == "gone") return std::unexpected(std::string("window not found: gone"));
              return {};
            },
        }) {}

  // Sends a message from the page of `label` and answers the envelope it got (synchronously).
  std::optional<Json> send(std::string_view label, std::string_view message) {
    // Stays empty if nothing was answered before handle_message returned. The reply callback
    // refers to this local, so send is only for messages answered at once; tests that answer a
    // command later call handle_message themselves.
    std::optional<Json> envelope;
    bridge_.handle_message(label, kPage, message, [&](std::string text) {
      EXPECT_FALSE(envelope.has_value()) << "answered twice";
      envelope = Json::parse(text, nullptr, false);
      EXPECT_FALSE(envelope->is_discarded()) << text;
    });
    return envelope;
  }
  // A message left unanswered gives a plain string, which equals no envelope object and so fails
  // the comparison in the calling test.
  Json call(std::string_view label, std::string_view cmd, Json args = Json::object()) {
    auto envelope = send(label, Json{{"cmd", cmd}, {"args", args}}.dump());
    return envelope ? *envelope : Json("not answered");
  }

  // Declared before the members its hooks write to, so it is built before them and destroyed after
  // them. The hooks may therefore run only while a test is running, not from the bridge's
  // constructor or destructor.
  Bridge bridge_;
  bool refuse_all_ = false;
  std::vector<std::string> checks_;
  std::vector<CommandCall> calls_;
  std::vector<Evaluated> evaluated_;
  std::vector<NumberDelivery> numbers_;
  std::vector<std::string> dragged_;
};

TEST(BridgeEnvelope, AreAlwaysOneJsonObject) {
  // The result is already JSON text and goes in as it stands, not quoted as a string. An empty
  // result stands for null.
  EXPECT_EQ(ok_envelope(R"({"a":[1,2]})"), R"({"ok":{"a":[1,2]}})");
  EXPECT_EQ(ok_envelope(""), R"({"ok":null})");
  const std::string texts[] = {"plain", "quote \" and \\ and \n newline", "é ü", "bad \xff byte"};
  for (const std::string& text : texts) {
    Json parsed = Json::parse(err_envelope(text), nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << text;
    ASSERT_TRUE(parsed["err"].is_string()) << text;
    // The byte 0xff is not valid UTF-8 and cannot appear unchanged in JSON text. For that case
    // only an object with a string error is required, not the same text.
    if (text.find('\xff') == std::string::npos) {
      EXPECT_EQ(parsed["err"], text);
    }
  }
}

TEST_F(BridgeTest, MalformedMessagesAreRefusedWithoutReachingAnyone) {
  struct Case {
    std::string message;
    std::string error;
    bool whole = true;  // false: the error starts with this text
  };
  // Arrays nested 100,000 deep, with every bracket closed, so the depth is the only thing wrong
  // with this message.
  std::string deep_args = R"({"cmd":"save_settings","args":{"settings":)";
  for (int i = 0; i < 100'000; ++i) deep_args += "[";
  for (int i = 0; i < 100'000; ++i) deep_args += "]";
  deep_args += "}}";
  // The second message goes on after a zero byte: read as a C string it would end there and look
  // like a valid command. For the first two only the start of the error is compared.
  const Case cases[] = {
      {"not json", "invalid bridge message: ", false},
      {std::string(R"({"cmd":"get_settings"})") + '\0' + "junk", "invalid bridge message: ", false},
      {R"({"cmd":"get_settings","cmd":"logout"})", "invalid bridge message: duplicate field `cmd`"},
      // Arguments this deep once overflowed the stack while they were copied.
      {deep_args, "invalid bridge message: nested deeper than 128 levels"},
      {"[]", "invalid bridge message"},
      {R"({"args":{}})", "invalid bridge message"},
      {R"({"cmd":5})", "invalid bridge message"},
      {R"({"cmd":"get_settings","args":[1]})",
       "invalid args for command `get_settings`: expected an object"},
      {R"({"cmd":"plugin:event|emit","args":"x"})",
       "invalid args for command `plugin:event|emit`: expected an object"},
  };
  for (const Case& c : cases) {
    // Cut short because the deeply nested message is over 200,000 characters long.
    SCOPED_TRACE(c.message.substr(0, 60));
    const std::optional<Json> envelope = send("settings", c.message);
    ASSERT_TRUE(envelope.has_value());
    ASSERT_TRUE(envelope->contains("err")) << *envelope;
    const std::string error = (*envelope)["err"].get<std::string>();
    if (c.whole) {
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
  }
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(checks_.empty());
}

TEST_F(BridgeTest, ApplicationCommandsGoToTheDispatcherWithoutTheAccessCheck) {
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces, which the preprocessor does not treat as grouping.
  EXPECT_EQ(call("settings", "unknown"), (Json{{"err", "Command unknown not found"}}));

  std::vector<std::string> replies;
  bridge_.handle_message("overlay", kPage, R"({"cmd":"get_settings"})",
                         [&](std::string text) { replies.push_back(text); });
  bridge_.handle_message("settings", kPage, R"({"cmd":"save_settings","args":{"settings":{}}})",
                         [&](std::string text) { replies.push_back(text); });
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].name, "get_settings");
  EXPECT_EQ(calls_[0].window_label, "overlay");
  // The overlay's message had no args at all; the command still receives an empty object.
  EXPECT_EQ(calls_[0].arguments, Json::object());
  EXPECT_EQ(calls_[1].arguments, (Json{{"settings", Json::object()}}));
  EXPECT_TRUE(replies.empty());  // answered later, by the command

  // A successful outcome is JSON text placed in the envelope unquoted, while an error is plain
  // text that becomes a JSON string.
  calls_[0].respond(CommandOutcome(R"({"hotkey":"F9"})"));
  calls_[1].respond(std::unexpected(std::string("Failed to save settings")));
  EXPECT_EQ(replies, (std::vector<std::string>{R"({"ok":{"hotkey":"F9"}})",
                                               R"({"err":"Failed to save settings"})"}));
  EXPECT_TRUE(checks_.empty());
}

TEST_F(BridgeTest, AMessageWithHalfAMillionKeysIsReadInOnePass) {
  // A page message like this once held the main loop for minutes: every key was looked up
  // before it was added.
  constexpr int kKeys = 500'000;
  std::string message = R"({"cmd":"save_settings","args":{"settings":{)";
  // The keys k0 to k499999 are all different, and "last" follows without a comma, which makes
  // 500,001 in all.
  for (int i = 0; i < kKeys; ++i) message += "\"k" + std::to_string(i) + "\":0,";
  message += R"("last":1}}})";
  // The dispatch hook only stores the call, so any reply here would be an error from the bridge.
  bridge_.handle_message("settings", kPage, message, [](std::string text) {
    ADD_FAILURE() << "answered by the bridge itself: " << text.substr(0, 200);
  });
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].arguments["settings"].size(), static_cast<std::size_t>(kKeys + 1));
}

TEST_F(BridgeTest, ShellCommandsPassTheAccessCheckFirst) {
  struct Case {
    std::string key;
    Json args;
    Json envelope;
  };
  // Passing the check is not enough: show is allowed but still answered as not available. Emitting
  // an event that nobody listens to succeeds.
  const Case cases[] = {
      {"plugin:window|close",
       Json::object(),
       {{"err", "Command plugin:window|close not allowed by ACL"}}},
      {"plugin:window|show",
       {{"label", "settings"}},
       {{"err", "Command plugin:window|show is not available"}}},
      {"plugin:window|start_dragging", {{"label", "overlay"}}, {{"ok", nullptr}}},
      {"plugin:window|start_dragging", Json::object(), {{"ok", nullptr}}},
      {"plugin:window|start_dragging", {{"label", "gone"}}, {{"err", "window not found: gone"}}},
      {"plugin:event|emit", {{"event", "x"}}, {{"ok", nullptr}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("overlay", c.key, c.args), c.envelope) << c.key << " " << c.args.dump();
  }
  // The label checked is that of the sending window, not the label named in the arguments.
  EXPECT_EQ(checks_.front(), "plugin:window|close|overlay|tavrik-app://localhost/index.html");
  // One check for each message, whether it was then refused, unavailable, failed or carried out.
  EXPECT_EQ(checks_.size(), std::size(cases));
  // The second entry comes from the message without a label: dragging then falls back to the
  // window that sent it.
  EXPECT_EQ(dragged_, (std::vector<std::string>{"overlay", "overlay", "gone"}));

  refuse_all_ = true;
  EXPECT_EQ(call("settings", "plugin:event|listen", {{"event", "e"}, {"handler", 1}}),
            (Json{{"err", "Command plugin:event|listen not allowed by ACL"}}));
  // The refused listen must leave no trace in the registry.
  EXPECT_EQ(bridge_.listener_count(), 0u);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(BridgeTest, ShellCommandArgumentsAreChecked) {
  struct Case {
    std::string key;
    Json args;
    std::string error;
  };
  // Values are not converted: the string "1" and the number 1.5 are both refused as a handler. A
  // label may be left out when dragging, but one that is given must be a string. The errors name
  // the command by its last part, listen rather than plugin:event|listen.
  const Case cases[] = {
      {"plugin:event|listen",
       {{"handler", 1}},
       "invalid args `event` for command `listen`: command listen missing required key event"},
      {"plugin:event|listen",
       {{"event", "e"}},
       "invalid args `handler` for command `listen`: command listen missing required key handler"},
      {"plugin:event|listen",
       {{"event", "e"}, {"handler", "1"}},
       "invalid args `handler` for command `listen`: invalid type: string \"1\", expected an "
       "integer"},
      {"plugin:event|listen",
       {{"event", "e"}, {"handler", 1.5}},
       "invalid args `handler` for command `listen`: invalid value: floating point `1.5`, "
       "expected an integer"},
      {"plugin:event|listen",
       {{"event", 7}, {"handler", 1}},
       "invalid args `event` for command `listen`: invalid type: integer `7`, expected a string"},
      {"plugin:event|unlisten",
       {{"event", "e"}},
       "invalid args `eventId` for command `unlisten`: command unlisten missing required key "
       "eventId"},
      {"plugin:event|emit",
       {{"payload", 1}},
       "invalid args `event` for command `emit`: command emit missing required key event"},
      {"plugin:window|start_dragging",
       {{"label", 3}},
       "invalid args `label` for command `start_dragging`: invalid type: integer `3`, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("settings", c.key, c.args), (Json{{"err", c.error}})) << c.args.dump();
  }
  EXPECT_EQ(bridge_.listener_count(), 0u);
  EXPECT_TRUE(dragged_.empty());
}

TEST_F(BridgeTest, EventsReachEveryListenerOfEveryWindowUntilUnlistened) {
  // This listener names a target and the next one does not; both are to receive the event.
  Json a = call("overlay", "plugin:event|listen",
                {{"event", "ping"}, {"target", {{"kind", "Any"}}}, {"handler", 11}});
  Json b = call("settings", "plugin:event|listen", {{"event", "ping"}, {"handler", 22}});
  Json c = call("settings", "plugin:event|listen", {{"event", "other"}, {"handler", 33}});
  ASSERT_TRUE(a["ok"].is_number_integer() && b["ok"].is_number_integer());
  // Ids must differ between windows too, since the event id is what a page later passes to
  // unlisten.
  EXPECT_NE(a["ok"], b["ok"]);

  // U+2028 and the closing tag are characters that can upset a script they are pasted into. As for
  // __proto__, an object literal in a script would set the prototype, whereas JSON.parse makes it
  // an ordinary key.
  Json payload = {{"text", "été\u2028</script>"}, {"__proto__", 1}};
  EXPECT_EQ(call("settings", "plugin:event|emit", {{"event", "ping"}, {"payload", payload}}),
            (Json{{"ok", nullptr}}));
  ASSERT_EQ(evaluated_.size(), 2u);
  EXPECT_EQ(evaluated_[0].label, "overlay");
  EXPECT_EQ(delivered_handler(evaluated_[0].script), 11);
  // Each record carries the id of the listener it goes to, the same one that listen answered.
  EXPECT_EQ(delivered_record(evaluated_[0].script),
            (Json{{"event", "ping"}, {"id", a["ok"]}, {"payload", payload}}));
  EXPECT_EQ(evaluated_[1].label, "settings");
  EXPECT_EQ(delivered_handler(evaluated_[1].script), 22);
  for (const Evaluated& e : evaluated_) {
    // Pure ASCII: no character of the payload can end the literal or the script early.
    EXPECT_TRUE(std::ranges::all_of(e.script, [](char ch) { return ch > 0 && ch < 0x7f; }));
  }

  // A page removes only its own listeners; an unknown id is not an error.
  evaluated_.clear();
  // The settings page names the overlay's listener. The answer is ok, yet both listeners still
  // receive the next ping.
  EXPECT_EQ(call("settings", "plugin:event|unlisten", {{"event", "ping"}, {"eventId", a["ok"]}}),
            (Json{{"ok", nullptr}}));
  EXPECT_EQ(call("overlay", "plugin:event|unlisten", {{"event", "ping"}, {"eventId", 999}}),
            (Json{{"ok", nullptr}}));
  bridge_.deliver("ping", 1);
  EXPECT_EQ(evaluated_.size(), 2u);

  evaluated_.clear();
  call("overlay", "plugin:event|unlisten", {{"event", "ping"}, {"eventId", a["ok"]}});
  bridge_.deliver("ping", 2);
  ASSERT_EQ(evaluated_.size(), 1u);
  EXPECT_EQ(evaluated_[0].label, "settings");

  // A reloaded page has lost its callbacks.
  bridge_.forget_window("settings");
  evaluated_.clear();
  // The settings page listened to both events, and the overlay's listener is already gone, so
  // neither event has anyone left to reach.
  bridge_.deliver("ping", 3);
  bridge_.deliver("other", 3);
  EXPECT_TRUE(evaluated_.empty());
  EXPECT_EQ(bridge_.listener_count(), 0u);
  (void)c;
}

// A numeric event reaches each listener with the record a parsed payload gives, and without a
// script written for it.
TEST_F(BridgeTest, NumericEventsGiveTheRecordsOfParsedOnesWithoutAScript) {
  call("overlay", "plugin:event|listen", {{"event", "audio-level"}, {"handler", 7}});
  call("settings", "plugin:event|listen", {{"event", "audio-level"}, {"handler", 8}});
  call("settings", "plugin:event|listen", {{"event", "other"}, {"handler", 9}});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN and infinity have no form in JSON, so both ways must give null for them.
  for (const float value : {0.3f, 0.0f, 1e-05f, 1.0f, nan, inf}) {
    SCOPED_TRACE(value);
    evaluated_.clear();
    numbers_.clear();
    // The ordinary delivery comes first and serves as the reference. Its scripts are copied and
    // the vector cleared, so that a script found after deliver_number could only be its own.
    bridge_.deliver("audio-level", std::isfinite(value) ? Json(value) : Json(nullptr));
    const std::vector<Evaluated> parsed = evaluated_;
    evaluated_.clear();
    bridge_.deliver_number("audio-level", value);
    EXPECT_TRUE(evaluated_.empty());
    ASSERT_EQ(numbers_.size(), 2u);
    ASSERT_EQ(parsed.size(), 2u);
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      EXPECT_EQ(numbers_[i].label, parsed[i].label);
      EXPECT_EQ(numbers_[i].handler, delivered_handler(parsed[i].script));
      // Compared as text because the JSON values 1 and 1.0 are equal to each other but print
      // differently.
      EXPECT_EQ(numbers_[i].record.dump(), delivered_record(parsed[i].script).dump());
    }
  }
}

TEST(BridgeScript, CarriesTheLabelAsAnEscapedLiteral) {
  struct Case {
    std::string label;
    std::string literal;
  };
  // In the last label U+2028 is a real character, while the raw string expects its six-character
  // escape. The quote is escaped as well, and the closing tag stays as it is.
  const Case cases[] = {
      {"overlay", R"("overlay")"},
      {"settings", R"("settings")"},
      {"a\"b</script>\u2028", R"("a\"b</script>\u2028")"},
  };
  for (const Case& c : cases) {
    std::string script = bridge_script(c.label);
    // The space after the literal makes sure that nothing follows its closing quote.
    EXPECT_NE(script.find("label: " + c.literal + " "), std::string::npos) << c.label;
    EXPECT_NE(script.find("window.webkit.messageHandlers.tavrik"), std::string::npos);
    // A byte outside ASCII is negative where char is signed and above 0x7f where it is not, so the
    // two bounds together catch it on either platform.
    EXPECT_TRUE(std::ranges::all_of(script, [](char ch) { return ch > 0 && ch < 0x7f; }));
  }
}

}  // namespace
}  // namespace tavrik::platform
