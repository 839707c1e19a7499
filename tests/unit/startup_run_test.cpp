// The start-up pieces every shell shares: tidying the application folder, the window-event hook
// and the large-stack thread that builds the application context.
#include <gtest/gtest.h>
#include <pthread.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/startup_steps.h"
#include "support/fake_shell.h"
#include "support/temp_app_dir.h"

namespace tavrik {
namespace {

using platform::WindowEvent;
using platform::WindowEventOutcome;
using testing::FakeShell;
using testing::WindowCall;

TEST(OnWindowEvent, OnlyACloseOfTheSettingsWindowIsTurnedIntoHide) {
  struct Case {
    std::string label;
    WindowEventOutcome outcome;
    // The calls the shell should have recorded, in order; empty when nothing is hidden or the hide
    // fails.
    std::vector<WindowCall> calls;
  };
  // Labels match exactly: "Settings" with a capital is an unknown window and closes normally.
  const Case cases[] = {
      {"settings", WindowEventOutcome::Prevent, {{"hide", "settings"}}},
      // No window bears this label: the hide fails (the double records only calls that
      // succeed) and the close is still cancelled.
      {"history", WindowEventOutcome::Prevent, {}},
      {"overlay", WindowEventOutcome::Proceed, {}},
      {"Settings", WindowEventOutcome::Proceed, {}},
      {"", WindowEventOutcome::Proceed, {}},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    (void)shell.show_window("settings");
    // Drops the record of the show above, so only what the event handler does is compared.
    shell.clear_records();
    EXPECT_EQ(on_window_event(shell, c.label, WindowEvent::CloseRequested), c.outcome) << c.label;
    auto calls = shell.window_calls();
    EXPECT_EQ(calls.size(), c.calls.size()) << c.label;
    // A size mismatch has only been noted, not stopped on, so the loop stays within the shorter
    // list.
    for (std::size_t i = 0; i < std::min(calls.size(), c.calls.size()); ++i) {
      EXPECT_EQ(calls[i].action, c.calls[i].action) << c.label;
      EXPECT_EQ(calls[i].label, c.calls[i].label) << c.label;
    }
  }
  FakeShell shell;
  (void)shell.show_window("settings");
  on_window_event(shell, "settings", WindowEvent::CloseRequested);
  // The window is hidden but still exists, so it can be shown again without being created anew.
  EXPECT_TRUE(shell.has_window("settings"));
  EXPECT_FALSE(shell.is_visible("settings"));
}

// Asks the calling thread for its real stack size, so it has to run inside the job to measure the
// job's thread.
std::size_t current_stack_size() {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  // The attributes filled in above may hold allocated memory, which this call releases.
  pthread_attr_destroy(&attr);
  return size;
}

TEST(BigStackThread, RunsTheJobOnItsOwnThreadWithTheRequestedStack) {
  std::size_t seen = 0;
  pthread_t job_thread{};
  // The job writes to these locals by reference. That works because the call returns the job's
  // value, so the job has finished before they are read.
  auto value = build_on_big_stack<std::string>(kContextThreadStack, [&] {
    seen = current_stack_size();
    job_thread = pthread_self();
    return std::string("context");
  });
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(*value, "context");
  EXPECT_EQ(kContextThreadStack, 8388608u);
  // The system may round a stack size up, so only a lower bound can be relied on.
  EXPECT_GE(seen, kContextThreadStack);
  EXPECT_FALSE(pthread_equal(job_thread, pthread_self()));
}

TEST(BigStackThread, ReportsWhyItFailed) {
  struct Case {
    const char* name;
    std::size_t stack;
    bool job_throws;
    ThreadJobError kind;
    std::string message;  // empty: any non-empty text
  };
  // 1024 bytes is under the minimum that pthreads accept, which gives the "Invalid argument" text.
  // Half the address range passes that minimum but can't be reserved; its message depends on the
  // system, so only its presence is checked.
  const Case cases[] = {
      {"job fails", kContextThreadStack, true, ThreadJobError::JobFailed, "version does not parse"},
      {"stack below the minimum", 1024, false, ThreadJobError::CreateFailed, "Invalid argument"},
      {"stack that cannot be had", SIZE_MAX / 2, false, ThreadJobError::CreateFailed, ""},
  };
  for (const Case& c : cases) {
    bool ran = false;
    auto done = run_on_big_stack(c.stack, [&] {
      ran = true;
      // An exception that left a thread's function would end the process, so the runner has to
      // catch it and hand its text back as JobFailed.
      if (c.job_throws) throw std::runtime_error("version does not parse");
    });
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().kind, c.kind) << c.name;
    if (c.message.empty()) {
      EXPECT_FALSE(done.error().message.empty()) << c.name;
    } else {
      EXPECT_EQ(done.error().message, c.message) << c.name;
    }
    // The job runs only in the throwing case. When the thread can't be created, it must not run
    // anywhere, not even on the caller's thread.
    EXPECT_EQ(ran, c.job_throws) << c.name;
  }
}

TEST(TidyAppFolder, ClearsWhatKilledWritesAndInstallationsLeft) {
  testing::TempAppDir dir;
  dir.write("config.json", "{}");
  dir.write("history.json", "{\"entries\": []}");
  // Leftovers carry ".tmp." and a random suffix after the name of the file being written, so
  // "key_permission.tmp.Mn8bvc" goes while "key_permission" stays.
  dir.write("config.tmp.Qw3rty", "{\"hotkey\":");
  dir.write("history.tmp.As4dfg", "{");
  dir.write(".update-swap.tmp.Zx5cvb", "{");
  dir.write("key_permission", "token");
  dir.write("key_permission.tmp.Mn8bvc", "tok");
  dir.write("remote_config_cache.tmp.Lk7jhg", "{");
  // The staging folder has a subfolder with a file in it, so removing it must be recursive.
  std::filesystem::create_directories(dir.file(".update-staging-Po9iuy/models"));
  dir.write(".update-staging-Po9iuy/models/half.onnx", "half");
  dir.write("tavrik", "binary");

  tidy_app_folder(dir.path());

  // The full listing is compared, so a leftover that survives and a real file deleted by mistake
  // both fail.
  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{"config.json", "history.json", "key_permission", "tavrik"}));
}

TEST(StartUpStop, AContextThatCannotBeBuiltEndsTheProcessWithStatus101) {
  // In this style the child process starts the test program afresh instead of only forking, which
  // suits code that creates threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::size_t stack;
    bool job_throws;
    const char* reason;  // what standard error says
  };
  const Case cases[] = {
      {"no thread", 1024, false, "unable to create thread with 8MiB stack: Invalid argument"},
      {"the job failed", kContextThreadStack, true,
       "the generated context failed during creation: version does not parse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block runs in a child process, so its exit does not end the tests. A build that succeeds
    // exits with 0, which does not match 101 and fails the case. The reason is matched as a
    // pattern against the child's standard error.
    EXPECT_EXIT(
        {
          auto built = build_on_big_stack<int>(c.stack, [&] {
            if (c.job_throws) throw std::runtime_error("version does not parse");
            return 1;
          });
          if (built) std::exit(0);
          stop_for_context_failure(built.error());
        },
        ::testing::ExitedWithCode(101), c.reason);
  }
}

}  // namespace
}  // namespace tavrik
