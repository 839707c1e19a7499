#pragma once
// The time stamp of a history entry: an instant with the local UTC offset in effect at it, and
// its RFC 3339 text.
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavrik {

// An instant to the nanosecond on every date RFC 3339 can write (years 0000 to 9999): one
// count of nanoseconds would end in 2262, and the file may hold any of those years.
struct Instant {
  std::chrono::sys_seconds second;       // the whole second it falls in
  std::chrono::nanoseconds fraction{0};  // 0 to 999,999,999 past it

  Instant() = default;
  Instant(std::chrono::sys_seconds whole, std::chrono::nanoseconds sub)
      : second(whole), fraction(sub) {}
  // Every time the system clock gives fits.
  Instant(std::chrono::sys_time<std::chrono::nanoseconds> time);  // NOLINT: implicit on purpose
  auto operator<=>(const Instant&) const = default;
  bool operator==(const Instant&) const = default;
};

struct LocalTimestamp {
  Instant instant;
  std::chrono::seconds offset{0};  // local time minus UTC, whole minutes
  bool operator==(const LocalTimestamp&) const = default;
};

// The instant with the offset the machine's current time zone has at it (TZ as for localtime),
// cut to whole minutes as RFC 3339 writes it (a zone's old local mean time has seconds).
LocalTimestamp local_timestamp_at(Instant instant);
LocalTimestamp local_timestamp_now();

// The wall-clock time the timestamp shows, as an instant on the UTC scale (for formatting).
Instant wall_clock(const LocalTimestamp& timestamp);

// Whether the wall-clock date falls in the years 0000 to 9999, the only ones RFC 3339 writes.
bool fits_rfc3339(const LocalTimestamp& timestamp);

enum class ZeroOffset { Z, Numeric };

// YYYY-MM-DDTHH:MM:SS, a fraction only when not zero (3, 6 or 9 digits: the fewest that hold
// it exactly), then +HH:MM / -HH:MM, or "Z" for a zero offset unless Numeric is asked for.
std::string format_rfc3339(const LocalTimestamp& timestamp, ZeroOffset zero = ZeroOffset::Z);

// Parses an RFC 3339 date-time ("T" or "t", "Z"/"z" or a numeric offset, any number of fraction
// digits, beyond nanoseconds dropped) into the instant it names and the offset it was written
// with.
Result<LocalTimestamp, std::string> parse_rfc3339(std::string_view text);

}  // namespace tavrik
