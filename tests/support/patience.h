#pragma once
// How long the waits of a test may last. A wait ends on the event it waits for; its limit is only
// the point at which the test gives up on an event that is not coming, and on a busy machine every
// step takes longer. One scale for every wait helper of the tests (and for ctest's time limits,
// scripts/test.sh; the page's suites read the same two inputs, ui/tests/patience.mjs):
//   the factor in TAVRIK_TEST_PATIENCE (1 when unset or not a number above 0), times
//   the machine's load per processor (its one-minute average; 1 at most one per processor).
// Both are read again at each wait, so a wait that starts when the machine gets busy gets longer.
#include <chrono>

namespace tavrik::testing {

double patience();

// `limit` stretched by patience(): the limit of a wait meant to take `limit` on an idle machine.
std::chrono::milliseconds patient(std::chrono::milliseconds limit);

}  // namespace tavrik::testing
