/*
 * Checks the way from text and key names to input on the desktop: copying to the clipboard,
 * turning names into virtual keys, expanding a key step into presses and releases, sending such a
 * batch, and running a sequence of steps with delays. Fakes stand in for the clipboard, injector,
 * shell and clock, so nothing real is typed and no test sleeps. In the sequence tests, time moves
 * through `runtime_.advance()` and main-loop work runs in `shell_.run_posted()`; a delayed step
 * needs both, in that order.
 */
#include "dictation/output.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "base/result.h"
#include "support/fake_clipboard.h"
#include "support/fake_key_injector.h"
#include "support/fake_shell.h"
#include "support/manual_runtime.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;
using platform::KeyInput;
using platform::VirtualKey;
using testing::FakeClipboard;
using testing::FakeKeyInjector;
using testing::FakeShell;
using testing::ManualRuntime;

constexpr KeyInput down(VirtualKey key) { return {key, false}; }
constexpr KeyInput up(VirtualKey key) { return {key, true}; }
VirtualKey vk(int code) { return static_cast<VirtualKey>(code); }

TEST(CopyTextToClipboard, PutsTheTextOrWrapsTheError) {
  FakeClipboard clipboard;
  // Accented, empty and four-byte UTF-8 text must come back byte for byte.
  for (std::string text : {"Bonjour à tous, ça va ?", "", "emoji \xF0\x9F\x8E\x99 ok"}) {
    ASSERT_TRUE(copy_text_to_clipboard(clipboard, text));
    EXPECT_EQ(clipboard.text(), text);
  }
  clipboard.fail_with("no display");
  EXPECT_EQ(copy_text_to_clipboard(clipboard, "x").error(),
            "Failed to copy to clipboard: no display");
}

TEST(KeyNames, EveryOfferedNameAndItsOtherFormsInAnyCase) {
  // The codes are Windows virtual-key codes. Letters and digits equal their ASCII capitals, so
  // both "v" and "V" give 0x56, and F1 to F12 run from 0x70 to 0x7B.
  struct Case {
    std::string name;
    int code;
  } cases[] = {
      {" ", 0x20},
      {"Space", 0x20},
      {"space", 0x20},
      {"Enter", 0x0D},
      {"return", 0x0D},
      {"Tab", 0x09},
      {"Back", 0x08},
      {"BACKSPACE", 0x08},
      {"Del", 0x2E},
      {"delete", 0x2E},
      {"Esc", 0x1B},
      {"Escape", 0x1B},
      {"Home", 0x24},
      {"end", 0x23},
      {"Left", 0x25},
      {"ArrowLeft", 0x25},
      {"Up", 0x26},
      {"arrowup", 0x26},
      {"Right", 0x27},
      {"ArrowRight", 0x27},
      {"Down", 0x28},
      {"ARROWDOWN", 0x28},
      {"F1", 0x70},
      {"f12", 0x7B},
      {"F10", 0x79},
      {"0", 0x30},
      {"9", 0x39},
      {"V", 0x56},
      {"v", 0x56},
      {"a", 0x41},
      {"Z", 0x5A},
      // Characters whose capital form is ASCII count as that capital.
      {"\u0131", 0x49},
      {"e\u017Fc", 0x1B},
      {"\u017Fpace", 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key_from_name(c.name), vk(c.code));
  }
  // The 60 names the key editor offers.
  std::vector<std::string> offered;
  for (char c = 'A'; c <= 'Z'; ++c) offered.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) offered.emplace_back(1, c);
  for (const char* name : {"Enter", "Tab", "Space", "Backspace", "Delete", "Escape", "Home", "End",
                           "Left", "Right", "Up", "Down"}) {
    offered.emplace_back(name);
  }
  for (int f = 1; f <= 12; ++f) offered.push_back("F" + std::to_string(f));
  ASSERT_EQ(offered.size(), 60u);
  for (const std::string& name : offered) EXPECT_TRUE(key_from_name(name)) << name;
}

TEST(KeyNames, NamesThatNameNoKey) {
  // Names are not trimmed: one space is a key, but two spaces and "Esc " are not. Function keys
  // run from 1 to 12 without leading zeros, and a modifier such as "Ctrl" is no key. The capital
  // of the accented e is not ASCII, and the ff ligature becomes "FF", which names nothing.
  for (std::string name : {"Suppr", "", "  ", "Esc ", "PageUp", "Insert", "F13", "F0", "F01", "F25",
                           "Numpad0", ",", "KeyA", "Digit7", "\u00E9", "\uFB00", "Ctrl"}) {
    EXPECT_EQ(key_from_name(name), std::nullopt) << name;
  }
}

TEST(KeyNames, Modifiers) {
  // Case is ignored here too, but a trailing space is not. The names for the Windows key give the
  // left one; "Cmd" and "AltGr" are refused, as is a plain key such as "V".
  struct Case {
    std::string name;
    std::optional<VirtualKey> key;
  } cases[] = {
      {"Ctrl", VirtualKey::Control},    {"control", VirtualKey::Control},
      {"Alt", VirtualKey::Menu},        {"MENU", VirtualKey::Menu},
      {"shift", VirtualKey::Shift},     {"Win", VirtualKey::LeftWin},
      {"Windows", VirtualKey::LeftWin}, {"meta", VirtualKey::LeftWin},
      {"Super", VirtualKey::LeftWin},   {"Cmd", std::nullopt},
      {"AltGr", std::nullopt},          {"", std::nullopt},
      {"Ctrl ", std::nullopt},          {"V", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(modifier_from_name(c.name), c.key) << c.name;
}

TEST(KeyStepInputs, PressesInOrderAndReleasesInReverse) {
  EXPECT_EQ(key_step_inputs({{"Ctrl"}, "V"}).value(),
            (std::vector{down(VirtualKey::Control), down(vk('V')), up(vk('V')),
                         up(VirtualKey::Control)}));
  // The lowercase "a" just picks the A key. Letter case adds no Shift; the one expected here comes
  // from the step's own modifiers.
  EXPECT_EQ(key_step_inputs({{"Ctrl", "Shift"}, "a"}).value(),
            (std::vector{down(VirtualKey::Control), down(VirtualKey::Shift), down(vk('A')),
                         up(vk('A')), up(VirtualKey::Shift), up(VirtualKey::Control)}));
  EXPECT_EQ(key_step_inputs({{}, "End"}).value(),
            (std::vector{down(VirtualKey::End), up(VirtualKey::End)}));
}

TEST(KeyStepInputs, UnknownNamesAsWritten) {
  // The error quotes the name as given and reports one problem: of two bad modifiers, the first in
  // the list, so "Hyper" and not "Cmd".
  struct Case {
    KeyStep step;
    std::string error;
  } cases[] = {
      {{{}, "Suppr"}, "Unknown key: Suppr"},
      {{{"Cmd"}, "V"}, "Unknown modifier: Cmd"},
      {{{"Ctrl", "Hyper", "Cmd"}, "V"}, "Unknown modifier: Hyper"},
      {{{"Cmd"}, "Suppr"}, "Unknown key: Suppr"},  // the key is looked up first
  };
  for (const Case& c : cases) EXPECT_EQ(key_step_inputs(c.step).error(), c.error);
}

TEST(SendKeyStep, KeysPressedBeforeAFailureAreReleased) {
  // Ctrl+Shift+A refused at each of its six inputs in turn.
  const std::vector inputs = key_step_inputs({{"Ctrl", "Shift"}, "A"}).value();
  for (std::size_t refused = 0; refused < inputs.size(); ++refused) {
    SCOPED_TRACE(refused);
    FakeKeyInjector injector;
    // The six inputs all differ, so refusing by value hits exactly position `refused`. The refusal
    // happens once, so the releases that clean up get through.
    injector.refuse_once(inputs[refused]);
    std::optional<Result<void, std::string>> result;
    send_key_step(injector, inputs, [&](Result<void, std::string> r) { result = std::move(r); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error(),
              "SendInput failed: sent " + std::to_string(refused) + " of 6 inputs");
    EXPECT_TRUE(injector.keys_down().empty());
    // Nothing beyond the refused input is replayed as a press.
    const auto sent = injector.sent();
    // A refused input is not recorded in `sent()`, so this index is where the clean-up begins.
    // With A's press refused (index 2), Shift up and Control up follow.
    for (std::size_t i = refused; i < sent.size(); ++i) EXPECT_TRUE(sent[i].release);
  }
}

// Modifiers still down after a refusal go up in the reverse order of their presses, as a person
// lets go of them: the desktop sees Shift up before Control, never Control+A released alone.
TEST(SendKeyStep, KeysLeftDownAreReleasedLastPressedFirst) {
  const VirtualKey ctrl = VirtualKey::Control;
  const VirtualKey shift = VirtualKey::Shift;
  const VirtualKey a = vk('A');
  // `sent` lists what the injector accepted. With A's release refused, three keys are still down;
  // with Shift's release refused, A is already up and must not be released again.
  struct Case {
    KeyInput refused;
    std::vector<KeyInput> sent;
  } cases[] = {
      {down(shift), {down(ctrl), up(ctrl)}},
      {down(a), {down(ctrl), down(shift), up(shift), up(ctrl)}},
      // The refused release is asked for again with the others, in the same order.
      {up(a), {down(ctrl), down(shift), down(a), up(a), up(shift), up(ctrl)}},
      {up(shift), {down(ctrl), down(shift), down(a), up(a), up(shift), up(ctrl)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.refused.release ? "refused up " : "refused down ") +
                 std::to_string(static_cast<int>(c.refused.key)));
    FakeKeyInjector injector;
    injector.refuse_once(c.refused);
    send_key_step(injector, key_step_inputs({{"Ctrl", "Shift"}, "A"}).value(), [](auto) {});
    EXPECT_EQ(injector.sent(), c.sent);
  }
}

TEST(SendKeyStep, RepeatedModifierIsReleasedAsOftenAsPressed) {
  FakeKeyInjector injector;
  injector.refuse_once(down(vk('V')));
  std::optional<Result<void, std::string>> result;
  // Both names map to Control, so it goes down twice before V is refused. Clean-up based on a set
  // of held keys would release it once; the presses have to be counted.
  send_key_step(injector, key_step_inputs({{"Ctrl", "Control"}, "V"}).value(),
                [&](Result<void, std::string> r) { result = std::move(r); });
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(*result);
  EXPECT_TRUE(injector.keys_down().empty());
  EXPECT_EQ(injector.sent(), (std::vector{down(VirtualKey::Control), down(VirtualKey::Control),
                                          up(VirtualKey::Control), up(VirtualKey::Control)}));
}

// Each finished run appends its outcome to `results_`, a vector so that a second completion of the
// same run would show. `done_thread_` keeps the thread of the latest completion. Runs started in
// one test share the injector, so its batch counts add up across them.
class SendKeySequenceAsync : public ::testing::Test {
 protected:
  void start(KeySequence sequence) {
    send_key_sequence_async(std::move(sequence), injector_, shell_, runtime_,
                            [this](Result<void, std::string> result) {
                              results_.push_back(std::move(result));
                              done_thread_ = std::this_thread::get_id();
                            });
  }

  FakeKeyInjector injector_;
  FakeShell shell_;
  ManualRuntime runtime_;
  std::vector<Result<void, std::string>> results_;
  std::thread::id done_thread_;
};

TEST_F(SendKeySequenceAsync, StepsOnTheMainThreadDelaysOnTheRuntime) {
  // A delay of over 46 days between steps: nothing may wait for it.
  start({true, {{{}, "End"}, {{}, "Enter"}, {{"Ctrl"}, "V"}}, 4'000'000'000u});
  EXPECT_EQ(injector_.batch_count(), 0u) << "inputs are sent from the main loop only";
  shell_.run_posted();
  EXPECT_EQ(injector_.batch_count(), 1u);
  EXPECT_EQ(runtime_.timer_count(), 1u);

  // One millisecond short of the delay, the second step must not go out. The delay does not fit a
  // signed 32-bit integer, so narrowing it to one would break the timing.
  runtime_.advance(std::chrono::milliseconds(4'000'000'000u - 1));
  shell_.run_posted();
  EXPECT_EQ(injector_.batch_count(), 1u);
  runtime_.advance(1ms);
  EXPECT_EQ(injector_.batch_count(), 1u) << "the timer only hands the step to the main loop";
  shell_.run_posted();
  EXPECT_EQ(injector_.batch_count(), 2u);
  EXPECT_TRUE(results_.empty());

  // The third step waits a full delay of its own after the second. No delay follows the last step,
  // so the result is there in the same pass.
  runtime_.advance(std::chrono::milliseconds(4'000'000'000u));
  shell_.run_posted();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_TRUE(results_[0]);
  EXPECT_EQ(injector_.sent().size(), 8u);
  EXPECT_EQ(injector_.sending_threads(), std::set{std::this_thread::get_id()});
  EXPECT_EQ(done_thread_, std::this_thread::get_id());
}

TEST_F(SendKeySequenceAsync, TheDelayRunsFromTheDesktopsAnswerToTheStep) {
  // From here the injector takes each batch but withholds its completion until `answer_held()`,
  // which returns how many it answered.
  injector_.hold_answers();
  start({true, {{{"Ctrl"}, "V"}, {{}, "Enter"}}, 50});
  shell_.run_posted();
  EXPECT_EQ(injector_.batch_count(), 1u);
  // However long the desktop takes, the next step waits for its answer, then the full delay.
  runtime_.advance(1s);
  shell_.run_posted();
  EXPECT_EQ(injector_.batch_count(), 1u);
  // No timer may exist yet: one started at sending would have run out during that second and cut
  // the pause short.
  EXPECT_EQ(runtime_.timer_count(), 0u);
  EXPECT_EQ(injector_.answer_held(), 1u);
  runtime_.advance(49ms);
  shell_.run_posted();
  EXPECT_EQ(injector_.batch_count(), 1u);
  runtime_.advance(1ms);
  shell_.run_posted();
  EXPECT_EQ(injector_.batch_count(), 2u);
  EXPECT_TRUE(results_.empty()) << "done before the last step was answered";
  // The final answer completes the run directly, with no further pass of the main loop.
  EXPECT_EQ(injector_.answer_held(), 1u);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_TRUE(results_[0]);
}

TEST_F(SendKeySequenceAsync, FailureMidwayEndsItWithThatError) {
  // Names are not checked for the whole sequence up front: Ctrl+A is sent although "Cmd" in the
  // next step is unknown. The run then ends, and Enter never follows.
  start({true, {{{"Ctrl"}, "A"}, {{"Cmd"}, "V"}, {{}, "Enter"}}, 200});
  shell_.run_posted();
  runtime_.advance(200ms);
  shell_.run_posted();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].error(), "Unknown modifier: Cmd");
  runtime_.advance(1s);
  shell_.run_posted();
  EXPECT_EQ(injector_.batch_count(), 1u);
  EXPECT_EQ(results_.size(), 1u);
}

TEST_F(SendKeySequenceAsync, AnUnknownKeyOrARefusedStepEndsItWithItsError) {
  KeySequence sequence{true, {{{"Ctrl"}, "A"}, {{}, "Suppr"}, {{"Ctrl"}, "V"}}, 0};
  start(sequence);
  shell_.run_posted();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].error(), "Unknown key: Suppr");
  EXPECT_EQ(injector_.sent(), (std::vector{down(VirtualKey::Control), down(vk('A')), up(vk('A')),
                                           up(VirtualKey::Control)}));

  // The name is now valid, so this second run fails in the injector instead of in the lookup.
  sequence.steps[1].key = "Delete";
  injector_.refuse_once(down(VirtualKey::Delete));
  start(sequence);
  shell_.run_posted();
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_EQ(results_[1].error(), "SendInput failed: sent 0 of 2 inputs");
  EXPECT_EQ(injector_.batch_count(), 3u);  // the first step of each run, and the refused one
}

TEST_F(SendKeySequenceAsync, ZeroDelayAndNothingToSend) {
  start({true, {{{}, "A"}, {{}, "B"}}, 0});
  shell_.run_posted();
  // A delay of 0 uses no timer, so both steps go out without the clock moving.
  EXPECT_EQ(runtime_.timer_count(), 0u);
  EXPECT_EQ(injector_.batch_count(), 2u);

  // A sequence whose first field is false and one without steps send nothing, yet both report
  // success. With the run above that makes three results.
  start({false, {{{}, "A"}}, 50});
  start({true, {}, 50});
  shell_.run_posted();
  EXPECT_EQ(injector_.batch_count(), 2u);
  ASSERT_EQ(results_.size(), 3u);
  for (const auto& result : results_) EXPECT_TRUE(result);
}

}  // namespace
}  // namespace tavrik
