/*
 * Stretches test time limits by a factor from the environment multiplied by one from the machine's
 * current load.
 */
#include "support/patience.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tavrik::testing {

namespace {

double configured_factor() {
  const char* text = std::getenv("TAVRIK_TEST_PATIENCE");
  if (text == nullptr) return 1.0;
  char* end = nullptr;
  const double factor = std::strtod(text, &end);
  // The whole text must be a finite positive number; "2x" gives 1.0.
  return end != text && *end == '\0' && std::isfinite(factor) && factor > 0 ? factor : 1.0;
}

double load_factor() {
  double load = 0;
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (::getloadavg(&load, 1) != 1 || processors <= 0) return 1.0;
  // A load of 12 on 8 processors gives 1.5; a lighter load never shortens a limit.
  return std::max(1.0, load / static_cast<double>(processors));
}

}  // namespace

double patience() { return configured_factor() * load_factor(); }

std::chrono::milliseconds patient(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(std::ceil(limit.count() * patience())));
}

}  // namespace tavrik::testing
