#pragma once
// What a piece of code printed to stdout and stderr, for tests of its log lines.
#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tavrik::testing {

struct CapturedOutput {
  std::string out;
  std::string err;
};

// Runs fn with both streams captured; captures do not nest.
template <class Fn>
CapturedOutput capture_output(Fn&& fn) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::forward<Fn>(fn)();
  CapturedOutput captured;
  captured.out = ::testing::internal::GetCapturedStdout();
  captured.err = ::testing::internal::GetCapturedStderr();
  return captured;
}

}  // namespace tavrik::testing
