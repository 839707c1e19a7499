#include "base/restart_budget.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tavrik {
namespace {

using namespace std::chrono_literals;

TEST(RestartBudget, AllowsTheLimitWithinAnyWindowAndRecoversAsItSlides) {
  RestartBudget budget(3, 60s);
  const RestartBudget::Clock::time_point start{};
  struct Step {
    std::chrono::milliseconds at;
    bool allowed;
  };
  const Step steps[] = {
      {0ms, true},       {10ms, true},      {20ms, true},
      {30ms, false},                        // a fourth within the minute
      {59'999ms, false}, {60'000ms, true},  // the first has left the window
      {60'005ms, false}, {60'010ms, true},  {60'020ms, true},
      {200'000ms, true},  // long after: the whole budget again
      {200'001ms, true}, {200'002ms, true}, {200'003ms, false},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(budget.take(start + step.at), step.allowed) << step.at.count() << " ms";
  }
}

}  // namespace
}  // namespace tavrik
