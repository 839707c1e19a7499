/*
 * Converts between RFC 3339 text and a UTC instant paired with the local offset it is shown in.
 * The instant stays in UTC throughout: formatting adds the offset through wall_clock just before
 * splitting into date and time fields, and parsing subtracts it again. Whole seconds and
 * nanoseconds travel separately, so no step narrows the year range. Parsing checks a fixed
 * 19-character head by position, then walks the optional fraction and the required zone with one
 * cursor.
 */
#include "dictation/history_timestamp.h"

#include <fmt/format.h>

#include <ctime>

#include "base/result.h"

namespace tavrik {

namespace {

using namespace std::chrono;

// Parses exactly `count` ASCII digits at `pos`.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  // Checked first so the loop can index freely. After a false return `out` may be unset or hold a
  // partial number, so callers read it only on true.
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

std::string offset_text(seconds offset, ZeroOffset zero) {
  if (offset == seconds{0} && zero == ZeroOffset::Z) return "Z";
  const char sign = offset < seconds{0} ? '-' : '+';
  // The sign is taken before the magnitude, so an offset under an hour keeps it: -1800 s gives
  // "-00:30", 19800 s gives "+05:30".
  const auto minutes = duration_cast<std::chrono::minutes>(offset < seconds{0} ? -offset : offset);
  return fmt::format("{}{:02}:{:02}", sign, minutes.count() / 60, minutes.count() % 60);
}

std::string fraction_text(nanoseconds sub_second) {
  const auto ns = sub_second.count();
  if (ns == 0) return "";
  // Tested from coarse to fine, with leading zeros kept: 120,000,000 ns gives ".120", and 1,500
  // ns, not a whole microsecond, gives ".000001500".
  if (ns % 1'000'000 == 0) return fmt::format(".{:03}", ns / 1'000'000);
  if (ns % 1'000 == 0) return fmt::format(".{:06}", ns / 1'000);
  return fmt::format(".{:09}", ns);
}

}  // namespace

// Floor, not truncation, keeps the fraction non-negative before 1970: -0.25 s becomes second -1
// plus 750,000,000 ns.
Instant::Instant(sys_time<nanoseconds> time)
    : second(floor<seconds>(time)), fraction(time - floor<seconds>(time)) {}

LocalTimestamp local_timestamp_at(Instant instant) {
  const std::time_t whole = instant.second.time_since_epoch().count();
  std::tm local{};
  long gmtoff = 0;
  // When the conversion fails the offset stays 0 and the timestamp reads as UTC.
  if (localtime_r(&whole, &local) != nullptr) gmtoff = local.tm_gmtoff;
  // Written with seconds dropped, an offset like +00:09:21 would name another instant.
  gmtoff -= gmtoff % 60;
  return LocalTimestamp{instant, seconds{gmtoff}};
}

LocalTimestamp local_timestamp_now() {
  return local_timestamp_at(time_point_cast<nanoseconds>(system_clock::now()));
}

Instant wall_clock(const LocalTimestamp& timestamp) {
  return Instant{timestamp.instant.second + timestamp.offset, timestamp.instant.fraction};
}

bool fits_rfc3339(const LocalTimestamp& timestamp) {
  // The year is judged after the offset is applied: 9999-12-31T23:30 UTC at +01:00 shows year
  // 10000 and does not fit.
  const year shown = year_month_day(floor<days>(wall_clock(timestamp).second)).year();
  return shown >= year{0} && shown <= year{9999};
}

std::string format_rfc3339(const LocalTimestamp& timestamp, ZeroOffset zero) {
  const Instant wall = wall_clock(timestamp);
  const sys_days day = floor<days>(wall.second);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(wall.second - day);
  // The width pads but never cuts, so a year past 9999 would print five digits; fits_rfc3339 tells
  // beforehand.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     fraction_text(wall.fraction), offset_text(timestamp.offset, zero));
}

Result<LocalTimestamp, std::string> parse_rfc3339(std::string_view text) {
  const auto fail = [&] {
    return std::unexpected(fmt::format("not an RFC 3339 date-time: \"{}\"", text));
  };
  int y, mo, d, h, mi, s;
  // The length test must come before the first direct index; 19 is the length of
  // YYYY-MM-DDTHH:MM:SS.
  if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) ||
      text[7] != '-' || !digits(text, 8, 2, d) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, h) ||
      text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s)) {
    return fail();
  }
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  // Second 60 is a leap second; it is kept as the first second of the next minute.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return fail();

  std::size_t pos = 19;
  nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    long long ns = 0;
    int kept = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the ninth are still consumed, so the cursor reaches the zone.
      if (kept < 9) {
        ns = ns * 10 + (text[pos] - '0');
        ++kept;
      }
      ++pos;
    }
    if (pos == first) return fail();
    // Scales a short fraction to nanoseconds: ".5" has ns 5 and kept 1, and eight multiplications
    // give 500,000,000.
    for (; kept < 9; ++kept) ns *= 10;
    fraction = nanoseconds{ns};
  }

  seconds offset{0};
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return fail();
    }
    offset = hours{oh} + minutes{om};
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return fail();
  }
  // Text after the zone makes the whole input invalid.
  if (pos != text.size()) return fail();

  // The fields are local time, so the offset comes off: 12:00:00+02:00 is stored as 10:00:00 UTC.
  return LocalTimestamp{
      Instant{sys_days(date) + hours{h} + minutes{mi} + seconds{s} - offset, fraction}, offset};
}

}  // namespace tavrik
