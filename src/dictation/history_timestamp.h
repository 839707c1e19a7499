#pragma once
// The time stamp of a history entry: an instant with the local UTC offset in effect at it, and
// its RFC 3339 text.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace tavrik {

struct LocalTimestamp {
  std::chrono::sys_time<std::chrono::nanoseconds> instant;
  std::chrono::seconds offset{0};  // local time minus UTC
  bool operator==(const LocalTimestamp&) const = default;
};

// The instant with the offset the machine's current time zone has at it (TZ as for localtime).
LocalTimestamp local_timestamp_at(std::chrono::sys_time<std::chrono::nanoseconds> instant);
LocalTimestamp local_timestamp_now();

// The wall-clock time the timestamp shows, as a time point on the UTC scale (for formatting).
std::chrono::sys_time<std::chrono::nanoseconds> wall_clock(const LocalTimestamp& timestamp);

enum class ZeroOffset { Z, Numeric };

// YYYY-MM-DDTHH:MM:SS, a fraction only when not zero (3, 6 or 9 digits: the fewest that hold
// it exactly), then +HH:MM / -HH:MM, or "Z" for a zero offset unless Numeric is asked for.
std::string format_rfc3339(const LocalTimestamp& timestamp, ZeroOffset zero = ZeroOffset::Z);

// Parses an RFC 3339 date-time ("T" or "t", "Z"/"z" or a numeric offset, any number of fraction
// digits, beyond nanoseconds dropped) into the instant it names.
std::expected<std::chrono::sys_time<std::chrono::nanoseconds>, std::string> parse_rfc3339(
    std::string_view text);

}  // namespace tavrik
