/*
 * Checks that TRY unwraps a Result or returns its error from the enclosing function, with add_one
 * chaining a value step and a void step.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tavrik {
namespace {

Result<std::unique_ptr<int>> make_number(bool ok) {
  if (!ok) return std::unexpected(std::string("no number"));
  return std::make_unique<int>(7);
}

Result<void> check(bool ok) {
  if (!ok) return std::unexpected(std::string("check failed"));
  return {};
}

// Both steps pass their error up unchanged; the value comes out moved, so a move-only one works.
Result<int> add_one(bool make_ok, bool check_ok) {
  std::unique_ptr<int> number = TRY(make_number(make_ok));
  TRY(check(check_ok));
  return *number + 1;
}

TEST(Try, YieldsTheValueOrReturnsTheFirstError) {
  struct Case {
    bool make_ok;
    bool check_ok;
    Result<int> expected;
  };
  // On success 7 becomes 8. When both steps would fail, make_number's error is returned and check
  // is not reached.
  const Case cases[] = {
      {true, true, 8},
      {false, true, std::unexpected(std::string("no number"))},
      {true, false, std::unexpected(std::string("check failed"))},
      {false, false, std::unexpected(std::string("no number"))},
  };
  for (const Case& c : cases) EXPECT_EQ(add_one(c.make_ok, c.check_ok), c.expected);
}

TEST(Try, LeavesANamedResultAsItWas) {
  Result<std::string> named = std::string("still here");
  // TRY gets a named variable here, so it must copy the value out; moving it could leave named
  // without its text.
  auto pass_on = [&]() -> Result<std::string> { return TRY(named); };
  EXPECT_EQ(pass_on(), std::string("still here"));
  EXPECT_EQ(named, std::string("still here"));
}

}  // namespace
}  // namespace tavrik
