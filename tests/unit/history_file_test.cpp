/*
 * Checks the dictation history from timestamp text up to the file on disk. Table-driven tests
 * cover RFC 3339 formatting and parsing, then serialize_history and parse_history on strings, then
 * the trimming that append_history_entry does in place, and at last load_history and save_history
 * inside a temporary application directory. Loaded timestamps take the offset of the process time
 * zone, so tests that compare offsets set a ScopedTimeZone before they parse. Lists are kept
 * oldest first, and the count and size bounds both drop from the front.
 */
#include <gtest/gtest.h>

#include <optional>

#include "dictation/history.h"
#include "support/scoped_time_zone.h"
#include "support/temp_app_dir.h"

namespace tavrik {
namespace {

using namespace std::chrono;
using testing::ScopedTimeZone;
using testing::TempAppDir;

// Central European time, without needing the time-zone database.
constexpr const char* kParisRule = "CET-1CEST,M3.5.0,M10.5.0/3";

// Goes through parse_rfc3339, so the parser under test also builds the expected values. Text that
// does not parse records a non-fatal failure and yields a default Instant, which lets the calling
// test run on.
Instant utc(std::string_view rfc3339) {
  auto parsed = parse_rfc3339(rfc3339);
  EXPECT_TRUE(parsed.has_value()) << rfc3339;
  return parsed ? parsed->instant : Instant{};
}

// The instant comes from the UTC text, and the offset only says on which wall clock it is shown.
// Mode defaults to "cloud", so a case about an entry without a mode has to pass "" itself.
HistoryEntry entry(std::string_view utc_time, std::string text, seconds offset = seconds{0},
                   std::string mode = "cloud") {
  return HistoryEntry{{utc(utc_time), offset}, std::move(text), std::move(mode)};
}

TEST(HistoryTimestamp, FormatsTheWallClockWithTheFewestExactFractionDigits) {
  struct Case {
    const char* instant;
    int offset_minutes;
    // Differs from the numeric form only in rows whose offset is zero, where Z stands for +00:00.
    const char* with_z;
    const char* numeric;
  };
  // A fraction is written with 0, 3, 6 or 9 digits, the shortest of these that loses nothing: .5
  // becomes .500, while the seven digits of .1234567 need nine. The offset moves the clock and may
  // move the date: 20:05:09Z at -330 minutes is 14:35:09-05:30, and 23:30Z on 31 December at +60
  // is 00:30 on 1 January of the next year.
  const Case cases[] = {
      {"2026-12-14T20:05:09.1234567Z", 60, "2026-12-14T21:05:09.123456700+01:00",
       "2026-12-14T21:05:09.123456700+01:00"},
      {"2026-12-14T20:05:09.5Z", 0, "2026-12-14T20:05:09.500Z", "2026-12-14T20:05:09.500+00:00"},
      {"2026-12-14T20:05:09.000001Z", 0, "2026-12-14T20:05:09.000001Z",
       "2026-12-14T20:05:09.000001+00:00"},
      {"2026-12-14T20:05:09.000000001Z", 0, "2026-12-14T20:05:09.000000001Z",
       "2026-12-14T20:05:09.000000001+00:00"},
      {"2026-12-14T20:05:09Z", 0, "2026-12-14T20:05:09Z", "2026-12-14T20:05:09+00:00"},
      {"2026-12-14T20:05:09Z", -330, "2026-12-14T14:35:09-05:30", "2026-12-14T14:35:09-05:30"},
      {"2026-12-31T23:30:00Z", 60, "2027-01-01T00:30:00+01:00", "2027-01-01T00:30:00+01:00"},
  };
  for (const Case& c : cases) {
    const LocalTimestamp t{utc(c.instant), minutes{c.offset_minutes}};
    EXPECT_EQ(format_rfc3339(t, ZeroOffset::Z), c.with_z) << c.instant;
    EXPECT_EQ(format_rfc3339(t, ZeroOffset::Numeric), c.numeric) << c.instant;
  }
}

TEST(HistoryTimestamp, ParsesRfc3339DateTimesOnly) {
  struct Case {
    const char* text;
    std::optional<const char*> same_instant_as;  // nullopt: refused
  };
  // Accepted rows show lower-case t and z, -00:00 read as UTC, and a tenth fraction digit dropped
  // because an instant holds nanoseconds. 15:05:09-05:00 is 20:05:09Z. Refused rows cover calendar
  // errors (29 February exists in 2024 but not in 2023), a missing offset or one without its colon
  // or minutes, a point without digits, and a trailing space.
  const Case cases[] = {
      {"2026-12-14T21:05:09.123456700+01:00", "2026-12-14T20:05:09.1234567Z"},
      {"2026-12-14t20:05:09z", "2026-12-14T20:05:09Z"},
      {"2026-12-14T15:05:09-05:00", "2026-12-14T20:05:09Z"},
      {"2026-12-14T20:05:09-00:00", "2026-12-14T20:05:09Z"},
      {"2026-12-14T20:05:09.1234567891Z", "2026-12-14T20:05:09.123456789Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-14T24:00:00Z", std::nullopt},
      {"2026-12-14T20:60:00Z", std::nullopt},
      {"2026-12-14T20:05:09", std::nullopt},
      {"2026-12-14T20:05:09+0100", std::nullopt},
      {"2026-12-14T20:05:09+01", std::nullopt},
      {"2026-12-14T20:05:09.Z", std::nullopt},
      {"2026-12-14T20:05:09Z ", std::nullopt},
      {"2026-12-14", std::nullopt},
      {"14/12/2026 21:05", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    // Must be fatal: had a text expected to be refused been accepted, the next check would
    // dereference an empty optional.
    ASSERT_EQ(parsed.has_value(), c.same_instant_as.has_value()) << c.text;
    if (parsed) {
      // Compares instants alone; the offset that the text was written with is not checked here.
      EXPECT_EQ(parsed->instant, utc(*c.same_instant_as)) << c.text;
    }
  }
}

TEST(HistoryFile, SerialisesTheGoldenText) {
  // An empty list stays on one line, and the text ends at the closing brace without a newline.
  EXPECT_EQ(serialize_history({}), "{\n  \"entries\": []\n}");
  // The first entry pins the escapes: quotation marks and the newline are escaped, while accented
  // letters stay as raw UTF-8. The second pins that an empty mode is still written as a member
  // instead of being left out.
  const std::vector<HistoryEntry> entries = {
      entry("2026-12-14T20:05:09.1234567Z", "Première \"dictée\"\n", hours{1}),
      entry("2026-12-15T08:00:00Z", "second", seconds{0}, ""),
  };
  EXPECT_EQ(serialize_history(entries),
            "{\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"timestamp\": \"2026-12-14T21:05:09.123456700+01:00\",\n"
            "      \"text\": \"Première \\\"dictée\\\"\\n\",\n"
            "      \"mode\": \"cloud\"\n"
            "    },\n"
            "    {\n"
            "      \"timestamp\": \"2026-12-15T08:00:00Z\",\n"
            "      \"text\": \"second\",\n"
            "      \"mode\": \"\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(HistoryFile, ReadsTheAllowedShapesAndRefusesTheRest) {
  // Parsing gives entries the local offset, and entry() defaults to offset zero. Under another
  // zone the accepted rows would compare unequal although their instants match.
  ScopedTimeZone zone("UTC0");
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::vector<HistoryEntry>> entries;  // nullopt: refused
  };
  // Each level may be an object or a positional array. In the array form the root holds one value,
  // the list, and an entry holds timestamp, text and optionally mode, hence three opening
  // brackets. So "[]" lacks its list, and entries of one or four values are refused. Unknown keys
  // are skipped, but a repeated known key refuses the whole file, as does one bad entry: there is
  // no partial result.
  const Case cases[] = {
      {"empty list", R"({"entries": []})", std::vector<HistoryEntry>{}},
      {"one full entry",
       R"({"entries": [{"timestamp": "2026-12-14T20:05:09Z", "text": "a", "mode": "cloud"}]})",
       std::vector{entry("2026-12-14T20:05:09Z", "a")}},
      {"mode missing", R"({"entries": [{"timestamp": "2026-12-14T20:05:09Z", "text": "a"}]})",
       std::vector{entry("2026-12-14T20:05:09Z", "a", seconds{0}, "")}},
      {"members in another order, unknown keys skipped",
       R"({"v": 2, "entries": [{"x": [1], "text": "a", "timestamp": "2026-12-14T20:05:09Z"}]})",
       std::vector{entry("2026-12-14T20:05:09Z", "a", seconds{0}, "")}},
      {"array forms", R"([[["2026-12-14T20:05:09Z", "a"], ["2026-12-14T20:05:10Z", "b", "m"]]])",
       std::vector{entry("2026-12-14T20:05:09Z", "a", seconds{0}, ""),
                   entry("2026-12-14T20:05:10Z", "b", seconds{0}, "m")}},
      {"entries missing", R"({"history": []})", std::nullopt},
      {"entries repeated", R"({"entries": [], "entries": []})", std::nullopt},
      {"key repeated in an entry",
       R"({"entries": [{"timestamp": "2026-12-14T20:05:09Z", "text": "a", "text": "b"}]})",
       std::nullopt},
      {"text missing", R"({"entries": [{"timestamp": "2026-12-14T20:05:09Z"}]})", std::nullopt},
      {"timestamp missing", R"({"entries": [{"text": "a"}]})", std::nullopt},
      {"timestamp not RFC 3339", R"({"entries": [{"timestamp": "14/12/2026 21:05", "text": "a"}]})",
       std::nullopt},
      {"mode null",
       R"({"entries": [{"timestamp": "2026-12-14T20:05:09Z", "text": "a", "mode": null}]})",
       std::nullopt},
      {"text a number", R"({"entries": [{"timestamp": "2026-12-14T20:05:09Z", "text": 1}]})",
       std::nullopt},
      {"entry array of one value", R"({"entries": [["2026-12-14T20:05:09Z"]]})", std::nullopt},
      {"entry array of four values",
       R"({"entries": [["2026-12-14T20:05:09Z", "a", "cloud", "x"]]})", std::nullopt},
      {"empty root array", "[]", std::nullopt},
      {"entries not an array", R"({"entries": {}})", std::nullopt},
      {"a list at the root", R"([{"timestamp": "2026-12-14T20:05:09Z", "text": "a"}])",
       std::nullopt},
      {"trailing comma", R"({"entries": [],})", std::nullopt},
      {"trailing text", R"({"entries": []} {})", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"entries\": []}", std::nullopt},
      {"not UTF-8", "{\"entries\": [[\"2026-12-14T20:05:09Z\", \"\xC0\"]]}", std::nullopt},
  };
  for (const Case& c : cases) {
    auto history = parse_history(c.text);
    // Fatal, so that neither optional is dereferenced below when the two disagree.
    ASSERT_EQ(history.has_value(), c.entries.has_value()) << c.name;
    if (history) {
      EXPECT_EQ(history->entries, *c.entries) << c.name;
    }
  }
}

TEST(HistoryFile, ReadTimestampsTakeTheLocalOffsetOfTheirInstant) {
  ScopedTimeZone zone(kParisRule);
  // The second entry is written at -04:00 to show that this offset is not kept: 12:00:00.25-04:00
  // is 16:00:00.25Z, which the summer rule shows as 18:00:00.250+02:00. The January one gets
  // +01:00 under the same rule, so the offset depends on the instant and not on the day the test
  // runs.
  auto history = parse_history(R"({"entries": [
      ["2026-01-10T12:00:00Z", "winter"],
      ["2026-07-10T12:00:00.25-04:00", "summer"]]})");
  ASSERT_TRUE(history.has_value());
  const auto& entries = history->entries;
  EXPECT_EQ(entries[0].timestamp, (LocalTimestamp{utc("2026-01-10T12:00:00Z"), hours{1}}));
  EXPECT_EQ(entries[1].timestamp, (LocalTimestamp{utc("2026-07-10T16:00:00.25Z"), hours{2}}));
  EXPECT_EQ(format_rfc3339(entries[1].timestamp), "2026-07-10T18:00:00.250+02:00");
}

TEST(HistoryFile, EveryYearRfc3339CanWriteSurvivesALoadAndASave) {
  // Outside 1677-2262 a count of nanoseconds overflowed, and the next save wrote other dates.
  struct Case {
    const char* zone;
    const char* written;
    const char* saved;
  };
  // Most zones simply restate the instant, as 12:00Z in July 5000 becomes 14:00+02:00. At the
  // edges, 9999-12-31T23:30Z at +01:00 would need year 10000, and 0000-01-01T00:30+01:00 in UTC
  // would fall in the year before 0000. In the last row local time is 12:09:21, but an offset of
  // +00:09 can name the same instant only as 12:09:00.
  const Case cases[] = {
      {"UTC0", "9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"UTC0", "0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"UTC0", "2262-04-12T00:00:00.5Z", "2262-04-12T00:00:00.500Z"},
      {"UTC0", "1677-09-21T00:00:00Z", "1677-09-21T00:00:00Z"},
      {kParisRule, "5000-07-01T12:00:00Z", "5000-07-01T14:00:00+02:00"},
      {kParisRule, "1066-10-14T09:00:00-00:30", "1066-10-14T10:30:00+01:00"},
      // The local offset would carry these past 9999 or before 0000: the written one stays.
      {kParisRule, "9999-12-31T23:30:00Z", "9999-12-31T23:30:00Z"},
      {"UTC0", "0000-01-01T00:30:00+01:00", "0000-01-01T00:30:00+01:00"},
      // An offset with seconds (old local mean time) is written to the minute, same instant.
      {"LMT-0:09:21", "1890-03-01T12:00:00Z", "1890-03-01T12:09:00+00:09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    // Set before parsing, which reads the local offset, and kept to the end of the iteration so
    // that the second parse sees the same zone.
    ScopedTimeZone zone(c.zone);
    const std::string text =
        std::string(R"({"entries": [[")") + c.written + R"(", "untouched text"]]})";
    auto loaded = parse_history(text);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->entries.size(), 1u);
    EXPECT_EQ(loaded->entries[0].text, "untouched text");
    EXPECT_EQ(loaded->entries[0].timestamp.instant, utc(c.written));
    EXPECT_EQ(format_rfc3339(loaded->entries[0].timestamp), c.saved);
    // Saving and loading once more must change nothing, otherwise timestamps would drift a little
    // with each run of the program.
    auto reloaded = parse_history(serialize_history(loaded->entries).value());
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(reloaded->entries, loaded->entries);
  }
}

TEST(HistoryFile, AdditionKeepsTheNewestHundred) {
  std::vector<HistoryEntry> entries;
  // Pushed directly, past append_history_entry, to get a list above the bound. The texts are the
  // indexes, so the survivors can be told apart.
  for (int i = 0; i < 150; ++i) entries.push_back(entry("2026-01-01T00:00:00Z", std::to_string(i)));
  // A list loaded with more than the bound stays as it is until the next addition.
  EXPECT_EQ(append_history_entry(entries, entry("2026-01-02T00:00:00Z", "new")), HistoryAddition{});
  // 150 entries and the new one make 151, so the 51 oldest, "0" to "50", go. The result above is
  // still a default HistoryAddition: entries dropped for their count are not reported, unlike
  // those dropped for size.
  ASSERT_EQ(entries.size(), kMaxHistoryEntries);
  EXPECT_EQ(entries.front().text, "51");
  EXPECT_EQ(entries.back().text, "new");

  std::vector<HistoryEntry> small = {entry("2026-01-01T00:00:00Z", "only")};
  EXPECT_EQ(append_history_entry(small, entry("2026-01-01T00:00:01Z", "next")), HistoryAddition{});
  EXPECT_EQ(small.size(), 2u);
  // Storage stays oldest first; the newest-first order is a separate list made for display.
  EXPECT_EQ(
      history_entries_newest_first(small),
      (std::vector{entry("2026-01-01T00:00:01Z", "next"), entry("2026-01-01T00:00:00Z", "only")}));
}

// The file an addition leaves is at most what the reader takes, to the byte: an entry whose file
// is exactly kMaxHistoryFileBytes is kept, one byte more makes room by dropping the oldest, and an
// entry that would not fit alone stays out of the file, without any other giving way to it.
TEST(HistoryFile, AdditionKeepsTheFileWithinTheReadersLimit) {
  // An entry with empty text measures everything in a one-entry file except the text. Its
  // timestamp is as long as those used below, so each plain ASCII letter added to the text adds
  // exactly one byte to the file.
  const HistoryEntry blank = entry("2026-01-01T00:00:00Z", "");
  const std::size_t frame = serialize_history({blank})->size();
  const std::size_t fits = kMaxHistoryFileBytes - frame;
  const HistoryEntry older = entry("2026-01-01T00:00:00Z", "older");

  std::vector<HistoryEntry> entries;
  EXPECT_EQ(append_history_entry(entries, entry("2026-01-01T00:00:01Z", std::string(fits, 'a'))),
            HistoryAddition{});
  EXPECT_EQ(serialize_history(entries)->size(), kMaxHistoryFileBytes);

  entries = {older};
  // The same entry that just filled a whole file now meets an older one, so that one has to go,
  // and this time the drop is counted.
  EXPECT_EQ(append_history_entry(entries, entry("2026-01-01T00:00:01Z", std::string(fits, 'a'))),
            HistoryAddition{.dropped_for_size = 1});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text.size(), fits);

  // Escapes count as what they take in the file: a quotation mark is two bytes there.
  const struct {
    // The second text has only about half as many characters as fit, yet it is too long once
    // escaped: fits / 2 + 1 quotation marks take at least fits + 1 bytes.
    std::string text;
    std::size_t file_bytes;
  } too_long[] = {{std::string(fits + 1, 'a'), kMaxHistoryFileBytes + 1},
                  {std::string(fits / 2 + 1, '"'), frame + 2 * (fits / 2 + 1)}};
  for (const auto& c : too_long) {
    entries = {older};
    const auto kept = append_history_entry(entries, entry("2026-01-01T00:00:01Z", c.text));
    ASSERT_TRUE(kept.has_value());
    // The limit is spelled out in digits, so a change of the bound or of the wording has to be
    // made here as well.
    EXPECT_EQ(kept->kept_out_of_file, "the transcript takes " + std::to_string(c.file_bytes) +
                                          " bytes in history.json, which holds at most 33554432");
    EXPECT_EQ(kept->dropped_for_size, 0u);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], older);
    EXPECT_EQ(entries[1].text, c.text);
    EXPECT_TRUE(entries[1].memory_only);
    // The oversized entry stays in the list but leaves no trace in the file, which is byte for
    // byte the one that held the older entry alone.
    EXPECT_EQ(serialize_history(entries), serialize_history({older}));
  }
  // Entries added after it go into the file as if it were not there, and it stays listed.
  EXPECT_EQ(
      append_history_entry(entries, entry("2026-01-01T00:00:02Z", std::string(fits / 2, 'b'))),
      HistoryAddition{});
  // The list still holds the older entry and the quotation marks from the last pass of the loop.
  // Three entries are listed, and two of them are in the file.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[1].memory_only);
  EXPECT_LE(serialize_history(entries)->size(), kMaxHistoryFileBytes);
  EXPECT_EQ(parse_history(*serialize_history(entries))->entries.size(), 2u);

  // Many entries: the newest that fit stay, and the file they make parses again.
  entries.clear();
  // 99 texts of 512,000 bytes come to 50,688,000, well over the limit of 33,554,432. With the new
  // entry the count is exactly 100, so nothing goes for the count and the drops reported plus the
  // entries left must add up to 100.
  for (int i = 0; i < 99; ++i) {
    entries.push_back(entry("2026-01-01T00:00:00Z", std::string(500 * 1024, 'x')));
  }
  const auto dropped = append_history_entry(entries, entry("2026-01-02T00:00:00Z", "new"));
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->dropped_for_size + entries.size(), 100u);
  const std::string file = serialize_history(entries).value();
  EXPECT_LE(file.size(), kMaxHistoryFileBytes);
  // Each dropped entry took more than its 500 KiB of text, so if that much still fitted, one entry
  // too many was dropped.
  EXPECT_GT(file.size() + 500 * 1024, kMaxHistoryFileBytes) << "no more dropped than needed";
  EXPECT_EQ(parse_history(file)->entries.size(), entries.size());
  EXPECT_EQ(entries.back().text, "new");
}

TEST(LoadHistory, MissingFileGivesAnEmptyHistoryAndWritesNothing) {
  TempAppDir dir;
  ::testing::internal::CaptureStderr();
  // A missing file is the normal first start, not an error: no warning is printed, and neither a
  // history file nor a set-aside copy appears.
  EXPECT_EQ(load_history(), History{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LoadHistory, ABrokenFileGivesAnEmptyHistoryAndIsSetAsideBeforeAnySave) {
  // One text for each way to fail: bad JSON syntax, invalid UTF-8, and valid JSON of the wrong
  // shape.
  const std::string broken_texts[] = {
      R"({"entries": [{"timestamp": "2026-12-14T20:05:09Z", "text": "keep me"},]})",
      "{\"entries\": [[\"2026-12-14T20:05:09Z\", \"\xFF\"]]}",
      R"({"entries": 5})",
  };
  for (const std::string& text : broken_texts) {
    TempAppDir dir;
    dir.write("history.json", text);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_history(), History{}) << text;
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(warnings.starts_with("WARNING: ")) << warnings;
    // Checked before the save, because loading itself has to put the old bytes aside; the check
    // after the save shows that they are not overwritten.
    EXPECT_EQ(dir.read("history.json.bad"), text);
    // The first save of the new run can no longer destroy the old entries.
    ASSERT_TRUE(save_history({entry("2026-12-15T00:00:00Z", "new")}).has_value());
    EXPECT_EQ(dir.read("history.json.bad"), text);
  }
}

TEST(SaveHistory, RoundTripsThroughTheFileAndDropsUnknownKeys) {
  ScopedTimeZone zone(kParisRule);
  TempAppDir dir;
  // The zone rule gives +01:00 in December, the offset written here. The first entry has no mode
  // and one unknown key: after a load and a save the mode is there as "", and the key is gone.
  dir.write("history.json", R"({"entries": [
      {"timestamp": "2026-12-14T21:05:09.123456700+01:00", "text": "née à Zürich", "extra": 1},
      {"timestamp": "2026-12-14T22:00:00+01:00", "text": "b", "mode": "cloud"}]})");
  History loaded = load_history();
  ASSERT_EQ(loaded.entries.size(), 2u);
  EXPECT_EQ(loaded.entries[0].mode, "");
  ASSERT_TRUE(save_history(loaded.entries).has_value());
  const std::string saved = dir.read("history.json");
  EXPECT_EQ(saved.find("extra"), std::string::npos);
  EXPECT_NE(saved.find("\"text\": \"née à Zürich\""), std::string::npos);
  EXPECT_NE(saved.find("\"mode\": \"\""), std::string::npos);
  // The save goes through a temporary file, and none may be left behind. The result is readable
  // and writable by its owner alone, since it holds what the user dictated.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"history.json"});
  EXPECT_EQ(std::filesystem::status(dir.file("history.json")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(load_history(), loaded);
}

TEST(SaveHistory, ReturnsTheWriteError) {
  TempAppDir dir;
  // A directory in place of the target makes the final rename fail while the temporary file can
  // still be written.
  std::filesystem::create_directories(dir.file("history.json") / "x");
  auto saved = save_history({});
  ASSERT_FALSE(saved.has_value());
  // The temporary name has a suffix that the test does not know, so the message is matched from
  // both ends around it.
  EXPECT_TRUE(saved.error().starts_with("Failed to rename " + dir.file("history.tmp.").string()))
      << saved.error();
  EXPECT_TRUE(
      saved.error().ends_with(" → " + dir.file("history.json").string() + ": Is a directory"))
      << saved.error();
}

}  // namespace
}  // namespace tavrik
