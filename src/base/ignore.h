#pragma once
// Outcomes dropped on purpose. Where a failure needs no action (a best-effort step, one whose
// failure another step reports), the call says so and why, instead of a bare cast to void; where
// nobody acts on it but the log should show it, the same call prints it.
#include <concepts>
#include <string_view>

#include "base/log.h"

namespace tavrik {

// Whether an ignored failure is printed: not at all, or as "{why}: {error}" on standard error.
enum class Shown { No, InLog };

// Goes on past `outcome` (a Result, an optional, or a bool saying whether it worked) whatever it
// holds. `why` tells the reader why a failure changes nothing here; with Shown::InLog it also
// starts the line that reports the failure.
template <class Outcome>
void ignore_failure(const Outcome& outcome, std::string_view why, Shown shown = Shown::No) {
  if (shown == Shown::No || static_cast<bool>(outcome)) return;
  if constexpr (requires {
                  { outcome.error() } -> std::convertible_to<std::string_view>;
                }) {
    log::error("{}: {}", why, std::string_view(outcome.error()));
  } else {
    log::error("{}", why);
  }
}

}  // namespace tavrik
