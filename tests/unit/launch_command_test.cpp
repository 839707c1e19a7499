// The command line, and what the running copy does with --toggle and --cancel handed over by a
// launch that a desktop's key binding ran: the hotkeys' own presses, with their phase rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/command_line.h"
#include "app/second_instance.h"
#include "dictation_fixture.h"
#include "support/captured_output.h"
#include "support/test_components.h"

namespace tavrik::testing {
namespace {

// The arguments come here without the program path. An accepted line gives a command and the
// automation flag; a refused one gives the exact text of the reason.
TEST(CommandLine, AcceptsTheCommandsAloneAndLinksAsData) {
  struct Case {
    std::vector<std::string> args;
    LaunchCommand command;
    bool automation;
  };
  // A link or a bare word is accepted but yields no command, so "toggle" without its dashes does
  // not start anything.
  const Case accepted[] = {
      {{}, LaunchCommand::None, false},
      {{"--toggle"}, LaunchCommand::Toggle, false},
      {{"--cancel"}, LaunchCommand::Cancel, false},
      {{"--automation"}, LaunchCommand::None, true},
      {{"tavrik://auth/callback?code=c&state=s"}, LaunchCommand::None, false},
      // Not an option: a file or a link that happens to hold dashes later on.
      {{"toggle", "a--cancel"}, LaunchCommand::None, false},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto line = parse_command_line(c.args);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(line->command, c.command);
    EXPECT_EQ(line->automation, c.automation);
  }

  struct Refused {
    std::vector<std::string> args;
    std::string reason;
  };
  // Options match exactly and by case, and an unknown one is refused even behind a link. When a
  // command has company, the reason names the command wherever it stands: "--automation --toggle"
  // blames --toggle.
  const Refused refused[] = {
      {{"--help"}, "unknown option --help"},
      {{"-t"}, "unknown option -t"},
      {{"--Toggle"}, "unknown option --Toggle"},
      {{"--toggle=1"}, "unknown option --toggle=1"},
      {{"--"}, "unknown option --"},
      {{"tavrik://x", "--verbose"}, "unknown option --verbose"},
      {{"--toggle", "--cancel"}, "--toggle takes no other argument"},
      {{"--cancel", "--cancel"}, "--cancel takes no other argument"},
      {{"--automation", "--toggle"}, "--toggle takes no other argument"},
      {{"--toggle", "tavrik://auth/callback?code=c"}, "--toggle takes no other argument"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto line = parse_command_line(c.args);
    // The reason exists only in a failed result, so this has to stop the test before error() is
    // read.
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error(), c.reason);
  }
}

// Unlike parse_command_line, this takes the full argument list with the program path first, and
// answers None instead of an error for whatever it does not recognise.
TEST(CommandLine, OnlyALoneCommandFromAnotherLaunchIsActedOn) {
  struct Case {
    std::vector<std::string> args;
    LaunchCommand command;
  };
  // The match covers the whole argument, so a trailing space or other capitals give None. The last
  // row passes its length, 8 for --toggle plus a zero byte and an x, because without it the string
  // would stop at the zero byte and count as a real toggle.
  const Case cases[] = {
      {{"/usr/bin/tavrik", "--toggle"}, LaunchCommand::Toggle},
      {{"tavrik", "--cancel"}, LaunchCommand::Cancel},
      // The program path is not an argument, whatever it is called.
      {{"--toggle"}, LaunchCommand::None},
      {{"--toggle", "--toggle"}, LaunchCommand::Toggle},
      {{}, LaunchCommand::None},
      {{"tavrik"}, LaunchCommand::None},
      {{"tavrik", "--toggle", "--cancel"}, LaunchCommand::None},
      {{"tavrik", "--toggle", "tavrik://auth/callback?code=c"}, LaunchCommand::None},
      {{"tavrik", "--TOGGLE"}, LaunchCommand::None},
      {{"tavrik", "--toggle "}, LaunchCommand::None},
      {{"tavrik", std::string("--toggle\0x", 10)}, LaunchCommand::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(handed_over_command(c.args), c.command);
  }
}

// The running copy, its recording controller scripted (dictation_fixture.h).
class HandedOverCommand : public DictationTest {
 protected:
  // Hands the fixture's dictation services to the components, so a command acts on the same
  // recording state that the tests inspect. The shell's records are cleared last, leaving each
  // test to see its own events.
  HandedOverCommand() {
    components.dictation = services;
    shell.clear_records();
  }

  // Takes the full argument list, program path included, as another launch would hand it over. The
  // work is settled before returning because the tests read the phase on the next line.
  void launch(std::vector<std::string> args) {
    on_second_instance(commands_app, std::move(args));
    settle();
  }

  // Its sound thread's start line is out before a test captures what is printed.
  TestComponents components{fakes, runtime, dir};
  // Has to stay below components: members are initialised in the order they are declared, and this
  // one is built from it.
  const App commands_app{app, components};
};

TEST_F(HandedOverCommand, ToggleStartsThenStopsAndDeliversWithoutShowingAWindow) {
  // Switched off before the first press, since the delivery is checked through the clipboard
  // further down.
  state->app_config.with([](AppConfig& c) { c.key_sequence.enabled = false; });
  launch({"/usr/bin/tavrik", "--toggle"});
  EXPECT_EQ(phase(), RecordingPhase::Recording);
  // The cancel hotkey belongs to a running recording: held here, and released again by the time
  // the phase is Done.
  EXPECT_TRUE(cancel_hotkey_held());
  launch({"/usr/bin/tavrik", "--toggle"});
  advance(300ms);
  advance(50ms);
  EXPECT_EQ(phase(), RecordingPhase::Done);
  EXPECT_EQ(uploads.size(), 1u);
  EXPECT_EQ(clipboard.text(), "Bonjour le monde");
  EXPECT_FALSE(cancel_hotkey_held());
  EXPECT_FALSE(shell.is_visible("settings"));

  // Done counts as a finished recording: the next press starts another one.
  launch({"/usr/bin/tavrik", "--toggle"});
  EXPECT_EQ(phase(), RecordingPhase::Recording);
  EXPECT_FALSE(shell.is_visible("settings"));
}

TEST_F(HandedOverCommand, ToggleIsDroppedWhileARecordingEnds) {
  // Neither phase can take a press: the recording has already been stopped but is not finished, so
  // a toggle must not stop it twice or start another.
  for (RecordingPhase busy : {RecordingPhase::Stopping, RecordingPhase::Processing}) {
    SCOPED_TRACE(std::string(phase_name(busy)));
    set_phase(busy);
    launch({"tavrik", "--toggle"});
    EXPECT_EQ(phase(), busy);
    // The phase staying put is not enough on its own; no microphone capture may have been opened
    // and no event sent to the page either.
    EXPECT_TRUE(captures.empty());
    EXPECT_TRUE(shell.emits().empty());
  }
}

TEST_F(HandedOverCommand, CancelThrowsTheRecordingAwayAndIsHarmlessWithoutOne) {
  launch({"tavrik", "--toggle"});
  ASSERT_EQ(phase(), RecordingPhase::Recording);
  // Captures just the cancel, so the printed text can be compared whole rather than searched.
  const CapturedOutput printed = capture_output([&] { launch({"tavrik", "--cancel"}); });
  EXPECT_EQ(printed.out, "Cancel hotkey pressed - canceling recording\n");
  EXPECT_EQ(phase(), RecordingPhase::Idle);
  // Lets time pass after the phase is back to Idle, so that an upload or a finalised recording
  // arriving late would still be caught by the checks below.
  advance(100ms);
  EXPECT_TRUE(slot_empty());
  EXPECT_FALSE(cancel_hotkey_held());
  EXPECT_TRUE(uploads.empty());
  EXPECT_TRUE(finalized_generations.empty());

  // Nothing to cancel: nothing happens, and the toggle still works.
  shell.clear_records();
  // The capture also spans the wait, so a line printed with a delay would fail the test too.
  const CapturedOutput idle = capture_output([&] {
    launch({"tavrik", "--cancel"});
    advance(100ms);
  });
  EXPECT_EQ(idle.out, "");
  EXPECT_EQ(phase(), RecordingPhase::Idle);
  EXPECT_TRUE(shell.emits().empty());
  EXPECT_FALSE(shell.is_visible("settings"));
  launch({"tavrik", "--toggle"});
  EXPECT_EQ(phase(), RecordingPhase::Recording);
}

TEST_F(HandedOverCommand, AnythingButALoneCommandIsAPlainLaunch) {
  // Two commands at once count as none, as in the table for handed_over_command, so this launch
  // brings up the settings window, which a lone toggle or cancel leaves hidden.
  launch({"tavrik", "--toggle", "--cancel"});
  EXPECT_EQ(phase(), RecordingPhase::Idle);
  EXPECT_TRUE(shell.is_visible("settings"));
}

}  // namespace
}  // namespace tavrik::testing
