// The one log helper and the one event helper every component writes through.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "core/events.h"
#include "support/captured_output.h"
#include "support/fake_shell.h"

namespace tavrik {
namespace {

using testing::capture_output;

TEST(Log, ProgressGoesToStandardOutputFailuresToStandardErrorOneLineEach) {
  // A named logger puts its name in brackets before the message; the free functions print the
  // message alone.
  const log::Logger remote("RemoteConfig");
  const auto printed = capture_output([&] {
    log::info("Registered hotkey: {}", "F9");
    // The second argument contains braces itself. It must come out untouched, which shows that
    // arguments are inserted once and never read as a format.
    log::error("Failed to register hotkey '{}': {}", "F9", "held {} elsewhere");
    remote.info("Using cached config");
    remote.error("Network error: {}", "refused");
  });
  EXPECT_EQ(printed.out, "Registered hotkey: F9\n[RemoteConfig] Using cached config\n");
  EXPECT_EQ(printed.err,
            "Failed to register hotkey 'F9': held {} elsewhere\n[RemoteConfig] Network error: "
            "refused\n");
}

// Lines written by several threads at once come out whole.
TEST(Log, LinesOfSeveralThreadsNeverInterleave) {
  // Each thread repeats one letter, so a line made of pieces from both equals neither string.
  const std::string a(300, 'a');
  const std::string b(300, 'b');
  const auto printed = capture_output([&] {
    std::thread first([&] {
      for (int i = 0; i < 200; ++i) log::info("{}", a);
    });
    std::thread second([&] {
      for (int i = 0; i < 200; ++i) log::info("{}", b);
    });
    // Both threads are joined inside the captured call, so their last lines are in the text
    // examined below.
    first.join();
    second.join();
  });
  std::size_t lines = 0;
  for (std::size_t at = 0; at < printed.out.size();) {
    const std::size_t end = printed.out.find('\n', at);
    // A missing line end fails here; going on would compute a position from npos.
    ASSERT_NE(end, std::string::npos);
    const std::string line = printed.out.substr(at, end - at);
    EXPECT_TRUE(line == a || line == b) << line.substr(0, 40);
    ++lines;
    at = end + 1;
  }
  // Two threads of 200 lines each: a lost line passes the comparison above and shows only in this
  // count.
  EXPECT_EQ(lines, 400u);
}

TEST(EmitEvent, SendsThePayloadAsJsonAndIgnoresAShellThatIsGone) {
  testing::FakeShell shell;
  emit_event(shell, "history-updated");
  emit_event(shell, "recording-state", "done");
  emit_event(shell, "audio-level", 0.25);
  emit_event(shell, "recording-error", "caf\xC3");  // cut inside a character
  // An event without a payload sends null, and text carries its JSON quotes. The lone byte C3
  // opens a two-byte character that never ends, so it is replaced by U+FFFD, written EF BF BD in
  // UTF-8.
  EXPECT_EQ(shell.emits(), (std::vector<testing::EmittedEvent>{
                               {"history-updated", "null"},
                               {"recording-state", "\"done\""},
                               {"audio-level", "0.25"},
                               {"recording-error", "\"caf\xEF\xBF\xBD\""},
                           }));
  shell.fail_emits("the shell is gone");
  emit_event(shell, "recording-state", "done");  // nothing to report, nothing thrown
  // The count stays at the four events from before the failure.
  EXPECT_EQ(shell.emits().size(), 4u);
}

}  // namespace
}  // namespace tavrik
