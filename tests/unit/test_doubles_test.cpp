// The shared test doubles drive many other suites, so their timing rules are pinned here.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "support/fake_shell.h"
#include "support/manual_runtime.h"
#include "support/skip_or_fail.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;
using testing::FakeShell;
using testing::ManualRuntime;

TEST(ManualRuntime, TimersRunAtTheirDueMomentInOrderIncludingOnesSetMeanwhile) {
  ManualRuntime runtime;
  const auto start = runtime.now();
  std::vector<std::string> log;
  // Makes a task that logs its name and the milliseconds since `start` on the runtime's clock,
  // read when the task runs and not when it is set. The name is captured by copy because the task
  // outlives this call.
  auto at = [&](std::string name) {
    return [&, name] { log.push_back(name + "@" + std::to_string((runtime.now() - start) / 1ms)); };
  };
  runtime.run_after(300ms, at("c"));
  runtime.run_after(100ms, [&] {
    at("a")();
    runtime.run_after(50ms, at("b"));  // due at 150, before c
    runtime.spawn(at("spawned"));
  });
  runtime.run_after(300ms, at("d"));  // same moment as c: set later, runs later
  runtime.run_after(501ms, at("late"));

  // The five are a, spawned, b, c and d. The spawned task counts too, and runs at 100 before the
  // clock moves on to 150. `late` is due 1 ms after the end, so it stays as the one remaining
  // timer.
  EXPECT_EQ(runtime.advance(500ms), 5u);
  EXPECT_EQ(log, (std::vector<std::string>{"a@100", "spawned@100", "b@150", "c@300", "d@300"}));
  // The clock stops at the full 500 ms, not at the last timer that ran.
  EXPECT_EQ(runtime.now() - start, 500ms);
  EXPECT_EQ(runtime.timer_count(), 1u);
}

TEST(ManualRuntime, NothingRunsUntilAsked) {
  ManualRuntime runtime;
  int ran = 0;
  runtime.spawn([&] { ++ran; });
  runtime.spawn_blocking([&] { ++ran; });
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(runtime.run_ready(), 2u);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(runtime.blocking_spawned(), 1u);
}

TEST(ManualRuntime, WaitsForTheThreadsOfOneNameAndLeavesTheOthersRunning) {
  ManualRuntime runtime;
  std::binary_semaphore release_long(0);
  std::atomic<bool> long_ended{false};
  // This thread cannot end before the semaphore is released, so a wait for "short" that also
  // waited for it would hang here.
  ASSERT_TRUE(runtime.spawn_thread("long", [&](std::stop_token) {
    release_long.acquire();
    long_ended = true;
  }));
  ASSERT_TRUE(runtime.spawn_thread("short", [](std::stop_token) {}));
  ASSERT_TRUE(runtime.spawn_thread("short", [](std::stop_token) {}));
  EXPECT_EQ(runtime.wait_for_threads("short"), 2u);
  EXPECT_FALSE(long_ended);
  // Must come before the next wait, which takes in every remaining thread and would otherwise
  // never return.
  release_long.release();
  // One, not three: the two short threads were already counted by the earlier wait.
  EXPECT_EQ(runtime.wait_for_threads(), 1u);
  EXPECT_TRUE(long_ended);
}

// Every CI service sets CI, to "true", "1" or its own name: any value but the empty text counts.
TEST(SkipOrFail, AnyNonEmptyCiCounts) {
  const char* saved = std::getenv("CI");
  // Copied into a string because setenv and unsetenv below may invalidate the pointer that getenv
  // returned.
  const std::optional<std::string> before =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    const char* value;  // nullptr: unset
    bool ci;
  };
  for (const Case c : {Case{nullptr, false}, Case{"", false}, Case{"true", true}, Case{"1", true},
                       Case{"woodpecker", true}}) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) {
      ::setenv("CI", c.value, 1);
    } else {
      ::unsetenv("CI");
    }
    EXPECT_EQ(testing::under_ci(), c.ci);
  }
  // Puts CI back for tests that run later in this process, keeping unset apart from set but empty.
  if (before) {
    ::setenv("CI", before->c_str(), 1);
  } else {
    ::unsetenv("CI");
  }
}

TEST(FakeShell, RecordsEmitsAndWindowCallsAndRefusesUnknownWindows) {
  FakeShell shell;
  ASSERT_TRUE(shell.emit("recording-state", R"("recording")").has_value());
  ASSERT_TRUE(shell.show_window("overlay").has_value());
  EXPECT_TRUE(shell.is_visible("overlay"));
  EXPECT_FALSE(shell.focus_window("history").has_value());
  shell.fail_emits("shell gone");
  EXPECT_FALSE(shell.emit("audio-level", "0.5").has_value());
  EXPECT_EQ(shell.payloads("recording-state"), std::vector<std::string>{R"("recording")"});
  // The refused emit and the refused focus leave no record: one emit and one window call remain,
  // both from the successes above.
  EXPECT_EQ(shell.emits().size(), 1u);
  EXPECT_EQ(shell.window_calls().size(), 1u);

  int posted = 0;
  shell.post_to_main([&] { ++posted; });
  EXPECT_EQ(posted, 0);
  EXPECT_EQ(shell.run_posted(), 1u);
  EXPECT_EQ(posted, 1);
}

}  // namespace
}  // namespace tavrik
