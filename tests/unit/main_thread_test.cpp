// Functions reserved for the main thread refuse other threads in test builds, naming themselves,
// and the ignore helper prints only what it is asked to.
#include "base/main_thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/ignore.h"
#include "base/result.h"
#include "dictation/output.h"
#include "support/captured_output.h"
#include "support/fake_clipboard.h"

namespace tavrik {
namespace {

void main_thread_only() { verify_on_main_thread(); }

TEST(MainThread, TheTestsRunOnIt) {
  EXPECT_TRUE(on_main_thread());
  bool other = true;
  std::thread([&] { other = on_main_thread(); }).join();
  EXPECT_FALSE(other);
}

TEST(MainThreadDeathTest, ACallFromAnotherThreadAbortsNamingTheFunction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  main_thread_only();  // no effect here
  EXPECT_DEATH(std::thread(main_thread_only).join(),
               "main_thread_only\\(\\) must run on the main thread");
  // An entry point of the application, reached from a worker as a mistaken post would.
  testing::FakeClipboard clipboard;
  EXPECT_DEATH(std::thread([&] {
                 ignore_failure(copy_text_to_clipboard(clipboard, "x"), "it aborts first");
               }).join(),
               "copy_text_to_clipboard.* must run on the main thread");
}

TEST(IgnoreFailure, PrintsOnlyFailuresItIsAskedToShow) {
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* err;
  };
  const Result<void, std::string> failed = std::unexpected(std::string("disk gone"));
  const Result<void, std::string> worked;
  const Case cases[] = {
      {"a silent failure", [&] { ignore_failure(failed, "no matter"); }, ""},
      {"a shown failure", [&] { ignore_failure(failed, "Saving failed", Shown::InLog); },
       "Saving failed: disk gone\n"},
      {"a shown success", [&] { ignore_failure(worked, "Saving failed", Shown::InLog); }, ""},
      {"a shown false", [&] { ignore_failure(false, "Nothing sent", Shown::InLog); },
       "Nothing sent\n"},
      {"an empty optional, silent",
       [&] { ignore_failure(std::optional<int>(), "nothing to read"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::CapturedOutput printed = testing::capture_output(c.call);
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err, c.err);
  }
}

}  // namespace
}  // namespace tavrik
