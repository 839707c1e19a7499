#pragma once
// For a test that finds something it needs missing from the machine (a display, a tool, a
// service): it skips on a developer's machine, and fails under CI (CI set to anything but the
// empty text, as every CI service sets it), where a skipped test would hide that the suite never
// ran.
#include <gtest/gtest.h>

#include <cstdlib>

namespace tavrik::testing {

inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace tavrik::testing

// Used like GTEST_SKIP, with the message as the argument: TAVRIK_SKIP_OR_FAIL("no " << tool).
// Both branches return from the test function.
#define TAVRIK_SKIP_OR_FAIL(message)     \
  do {                                   \
    if (::tavrik::testing::under_ci()) { \
      GTEST_FAIL() << message;           \
    }                                    \
    GTEST_SKIP() << message;             \
  } while (0)
