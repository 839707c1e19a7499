/*
 * Drives the history commands and add_history_entry through an App built on fake services, a
 * temporary folder and a runtime whose tasks run when the test says so. A command or an addition
 * changes the list in memory, queues the file write, and answers or emits its event once settle()
 * has run the queued work. Entries are stored oldest first, while the commands count positions
 * from the newest, so most expectations translate between the two. Saves are made to fail by
 * putting a folder where history.json belongs, which shows what survives in memory.
 */
#include "app/history_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "app/app_commands.h"
#include "core/app_state.h"
#include "dictation/history_save.h"
#include "support/call_probe.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"
#include "support/temp_app_dir.h"
#include "support/test_components.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;
using testing::CallProbe;
using testing::FakeClipboard;
using testing::FakeFileClipboard;
using testing::FakeServices;
using testing::FakeShell;
using testing::ManualRuntime;
using testing::TempAppDir;

// 2026-12-14T20:05:09Z plus `minutes` and `extra`, shown at `offset`.
LocalTimestamp stamp(int minutes, std::chrono::seconds offset = 1h,
                     std::chrono::nanoseconds extra = 0ns) {
  // The offset changes how the instant is displayed, not the instant itself: stamp(0) is 20:05:09
  // UTC and reads 21:05:09 at the default +01:00.
  const auto base = std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + 20h + 5min + 9s;
  return LocalTimestamp{base + std::chrono::minutes(minutes) + extra, offset};
}

HistoryEntry entry(std::string text, int minutes, std::string mode = "cloud") {
  return HistoryEntry{stamp(minutes), std::move(text), std::move(mode)};
}

// Five entries, oldest first: "e0" .. "e4", one minute apart.
std::vector<HistoryEntry> five_entries() {
  // With five entries, position p counted from the newest is index 4 - p here: position 1 is "e3".
  std::vector<HistoryEntry> entries;
  for (int i = 0; i < 5; ++i) entries.push_back(entry("e" + std::to_string(i), i));
  return entries;
}

// Points the temporary folder at a folder of the test's own while it lives.
class ScopedTmpDir {
 public:
  // The old value is copied into a string before setenv, which may invalidate the pointer getenv
  // returned. The environment belongs to the whole process, so the change reaches everything that
  // runs while this object lives.
  explicit ScopedTmpDir(const std::filesystem::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  // Empty when TMPDIR was not set at all; the destructor then unsets it instead of leaving an
  // empty value behind.
  std::optional<std::string> previous_;
};

// The order of the members matters: each is built from those above it, so the folder comes first
// and the app last. Destruction runs the other way, which restores TMPDIR before the folder object
// it points into is destroyed.
class HistoryCommands : public ::testing::Test {
 protected:
  // TMPDIR already names this folder by now, since the members are built before the constructor
  // body runs; the folder itself appears here.
  HistoryCommands() { std::filesystem::create_directory(tmp); }

  // Runs every queued task (the file writes) and main-loop call, and what they queue.
  void settle() {
    // A task may post to the main loop and a posted call may queue a task, so one pass over each
    // is not enough. The loop ends when a full round has run nothing.
    while (runtime.run_ready() + shell.run_posted() > 0) {
    }
  }

  // The call's one answer, once its work (file writes, the main thread's part) has run.
  CommandOutcome call(const std::string& name, Json arguments = Json::object()) {
    CallProbe probe;
    EXPECT_TRUE(invoke_handler(app, probe.call(name, std::move(arguments))));
    settle();
    // Exactly one answer is required: a command that stays silent or answers twice fails here,
    // whatever its text.
    EXPECT_EQ(probe.count(), 1u);
    return probe.only();
  }

  // add_history_entry, then its file write; answers whether its continuation ran.
  bool add(std::string_view text) {
    // The continuation writes to this local by reference, so settle() has to run it before the
    // function returns.
    bool continued = false;
    add_history_entry(app, components.history, text, [&continued] { continued = true; });
    settle();
    return continued;
  }

  // Replaces the list in memory without saving, so a test can begin with entries while
  // history.json does not exist.
  void set_entries(std::vector<HistoryEntry> entries) {
    components.history.with([&](History& h) { h.entries = std::move(entries); });
  }
  std::vector<HistoryEntry> entries() { return components.history.copy().entries; }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& e : entries()) out.push_back(e.text);
    return out;
  }
  // The texts and instants in history.json (reading gives every entry the local offset).
  std::vector<std::pair<std::string, LocalTimestamp>> in_file() {
    std::vector<std::pair<std::string, LocalTimestamp>> out;
    // Meant for use after a save that succeeded: the parse result is dereferenced without a check.
    const History file = *parse_history(dir.read("history.json"));
    for (const auto& e : file.entries) {
      out.emplace_back(e.text, local_timestamp_at(e.timestamp.instant));
    }
    return out;
  }
  // Entries made by stamp() carry an offset chosen by the test, while those read from the file
  // carry the local one. Converting both sides to the local offset lets in_file() == in_memory()
  // compare texts, instants and order on a machine in any time zone. The mode is not compared.
  std::vector<std::pair<std::string, LocalTimestamp>> in_memory() {
    std::vector<std::pair<std::string, LocalTimestamp>> out;
    for (const auto& e : entries()) {
      out.emplace_back(e.text, local_timestamp_at(e.timestamp.instant));
    }
    return out;
  }

  // Saves of history.json fail until mend_saves(): a folder holds its name.
  void break_saves() { std::filesystem::create_directories(dir.file("history.json") / "blocked"); }
  // Removes the folder together with what is inside it, which frees the name for the next save. It
  // would delete a real history.json just as well.
  void mend_saves() { std::filesystem::remove_all(dir.file("history.json")); }

  TempAppDir dir;
  std::filesystem::path tmp = dir.file("tmp");
  // Declared after tmp because it reads that path while being built.
  ScopedTmpDir tmp_env{tmp};
  FakeServices fakes;
  FakeClipboard* text_clipboard = &fakes.clipboard;
  FakeFileClipboard* files_clipboard = &fakes.file_clipboard;
  FakeShell& shell = fakes.shell;
  ManualRuntime runtime;
  testing::TestComponents components{fakes, runtime, dir};
  // Comes last because it takes the runtime and the components, which must outlive it.
  App app{{fakes.record, runtime, std::make_shared<AppState>(AppConfig{})}, components};
};

TEST_F(HistoryCommands, GetHistoryListsNewestFirstWithNumericZeroOffsetAndCloudForEmptyMode) {
  EXPECT_EQ(call("get_history"), "[]");

  // The ids run against the stored order: the entry set last gets "0". Its 20:07:09 UTC minus 5 h
  // 30 min is listed as 14:37:09-05:30. A fraction is written with nine digits when there is one
  // and left out otherwise.
  set_entries({
      HistoryEntry{stamp(0, 0s), "première", ""},
      HistoryEntry{stamp(1, 1h, 123'456'700ns), "second", "cloud"},
      HistoryEntry{stamp(2, -5h - 30min), "third \"q\"", "local"},
  });
  EXPECT_EQ(
      call("get_history"),
      R"([{"id":"0","timestamp":"2026-12-14T14:37:09-05:30","text":"third \"q\"","mode":"local"},)"
      R"({"id":"1","timestamp":"2026-12-14T21:06:09.123456700+01:00","text":"second","mode":"cloud"},)"
      R"({"id":"2","timestamp":"2026-12-14T20:05:09+00:00","text":"première","mode":"cloud"}])");
  // Listing changes nothing: the empty mode stays empty in memory.
  EXPECT_EQ(entries()[0].mode, "");
  EXPECT_FALSE(dir.exists("history.json"));
}

TEST_F(HistoryCommands, ParseEntryIdAcceptsOnlyAnOptionalPlusAndDigitsWithin64Bits) {
  struct Case {
    std::string_view id;
    std::optional<std::uint64_t> expected;
  };
  // The largest 64-bit value is accepted and the one after it is refused, not wrapped round to 0.
  // A minus sign is refused even before a zero.
  const Case cases[] = {
      {"0", 0},
      {"1", 1},
      {"+1", 1},
      {"01", 1},
      {"+007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e2", std::nullopt},
      {"0x1", std::nullopt},
      {"١", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const Case& c : cases) EXPECT_EQ(parse_entry_id(c.id), c.expected) << "id " << c.id;
}

TEST_F(HistoryCommands, DeleteRemovesTheNewestFirstPositionAndSaves) {
  set_entries(five_entries());
  // "+1" is index 5 - 1 - 1 = 3 in the stored list, so "e3" goes.
  EXPECT_EQ(call("delete_history_entry", {{"id", "+1"}}), "null");  // the second newest
  EXPECT_EQ(texts(), (std::vector<std::string>{"e0", "e1", "e2", "e4"}));
  EXPECT_EQ(in_file(), in_memory());

  // Positions shift after a deletion: "0" is the newest again.
  EXPECT_EQ(call("delete_history_entry", {{"id", "0"}}), "null");
  // Three entries are left by now, "e0" to "e2", so position 2 is "e0"; the leading zero does not
  // matter.
  EXPECT_EQ(call("delete_history_entry", {{"id", "02"}}), "null");  // the oldest
  EXPECT_EQ(texts(), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(in_file(), in_memory());
  // A deletion answers its caller and emits no "history-updated", unlike an addition.
  EXPECT_TRUE(shell.emits().empty());
}

TEST_F(HistoryCommands, DeleteRefusesBadIdsAndPositionsPastTheEndWithoutTouchingAnything) {
  set_entries(five_entries());
  struct Case {
    Json id;
    std::string expected;
  };
  // Two refusals are told apart: an id that parses but lies past the last position, here 4, is not
  // found, while one that does not parse is invalid. A JSON number is turned down earlier, when
  // the arguments are read.
  const Case cases[] = {
      {"5", "Entry not found"},
      {"18446744073709551615", "Entry not found"},
      {"", "Invalid entry ID"},
      {" 1", "Invalid entry ID"},
      {"-1", "Invalid entry ID"},
      {"1.0", "Invalid entry ID"},
      {"18446744073709551616", "Invalid entry ID"},
      {1,
       "invalid args `id` for command `delete_history_entry`: invalid type: integer `1`, expected "
       "a string"},
  };
  for (const Case& c : cases) {
    auto answer = call("delete_history_entry", {{"id", c.id}});
    ASSERT_FALSE(answer.has_value()) << c.id.dump();
    // For the wrong JSON type, the start of the message is compared and the wording after it is
    // left open.
    if (c.id.is_string()) {
      EXPECT_EQ(answer.error(), c.expected) << c.id.dump();
    } else {
      EXPECT_TRUE(
          answer.error().starts_with("invalid args `id` for command `delete_history_entry`"))
          << answer.error();
    }
  }
  EXPECT_EQ(entries(), five_entries());
  EXPECT_FALSE(dir.exists("history.json"));
}

TEST_F(HistoryCommands, DeleteAndClearKeepTheChangeInMemoryWhenTheSaveFails) {
  set_entries(five_entries());
  // Has to come before any save: the folder cannot be created once a regular file holds the name.
  break_saves();
  auto deleted = call("delete_history_entry", {{"id", "0"}});
  ASSERT_FALSE(deleted.has_value());
  EXPECT_TRUE(deleted.error().starts_with("Failed to rename ")) << deleted.error();
  // The removal comes before the save and is not undone when the save fails, so the caller gets an
  // error although the entry is gone from the list.
  EXPECT_EQ(entries().size(), 4u);

  auto cleared = call("clear_history");
  ASSERT_FALSE(cleared.has_value());
  EXPECT_TRUE(cleared.error().starts_with("Failed to rename ")) << cleared.error();
  EXPECT_TRUE(entries().empty());
  EXPECT_FALSE(std::filesystem::is_regular_file(dir.file("history.json")));
}

TEST_F(HistoryCommands, ClearWritesAnEmptyEntriesArray) {
  set_entries(five_entries());
  EXPECT_EQ(call("clear_history"), "null");
  EXPECT_TRUE(entries().empty());
  // Clearing writes an empty list and does not delete the file, so the next start finds a valid
  // history.
  EXPECT_EQ(dir.read("history.json"), "{\n  \"entries\": []\n}");
  EXPECT_TRUE(shell.emits().empty());
}

TEST_F(HistoryCommands, CopyPutsTheEntryTextOnTheClipboard) {
  set_entries(five_entries());
  // The position is a JSON number here, where delete takes a string, but it too counts from the
  // newest: 1 is "e3".
  EXPECT_EQ(call("copy_history_entry", {{"index", 1}}), "null");
  EXPECT_EQ(text_clipboard->text(), "e3");

  EXPECT_EQ(call("copy_history_entry", {{"index", 5}}),
            std::unexpected(std::string("Entry not found")));
  // Still one: the refused position was caught before the clipboard was touched.
  EXPECT_EQ(text_clipboard->set_count(), 1u);

  text_clipboard->fail_with("OSError (5): Access is denied.");
  EXPECT_EQ(
      call("copy_history_entry", {{"index", 0}}),
      std::unexpected(std::string("Failed to copy to clipboard: OSError (5): Access is denied.")));
  EXPECT_EQ(text_clipboard->text(), "e3");

  auto negative = call("copy_history_entry", {{"index", -1}});
  ASSERT_FALSE(negative.has_value());
  EXPECT_TRUE(
      negative.error().starts_with("invalid args `index` for command `copy_history_entry`"));
}

TEST_F(HistoryCommands, SelectionKeepsRepeatsSkipsPositionsPastTheEndAndSortsOldestFirst) {
  // The selection works on the newest-first list, so its positions are the ones the page was given
  // by get_history.
  const auto newest_first = history_entries_newest_first(five_entries());
  struct Case {
    std::vector<std::uint64_t> positions;
    std::vector<std::string> texts;
  };
  // In {2, 0, 2, 99} the positions pick "e2", "e4" and "e2" and 99 is skipped; sorting by time
  // then gives "e2", "e2", "e4". A position as large as UINT64_MAX is skipped as well, without
  // wrapping to a valid index.
  const Case cases[] = {
      {{}, {}},
      {{99}, {}},
      {{2, 0, 2, 99}, {"e2", "e2", "e4"}},
      {{0, 1, 2, 3, 4}, {"e0", "e1", "e2", "e3", "e4"}},
      {{4, 4}, {"e0", "e0"}},
      {{UINT64_MAX, 3}, {"e1"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& e : select_for_export(newest_first, c.positions)) got.push_back(e.text);
    EXPECT_EQ(got, c.texts) << ::testing::PrintToString(c.positions);
  }

  // Equal instants keep the order in which they were asked for.
  std::vector<HistoryEntry> same = {entry("a", 0), entry("b", 0), entry("c", 0)};
  // Newest first this is c, b, a, so positions 1, 2, 0 pick b, a, c. The sort must be stable to
  // keep that order, as all three instants are equal.
  const auto same_newest_first = history_entries_newest_first(same);
  std::vector<std::string> got;
  for (const auto& e : select_for_export(same_newest_first, std::vector<std::uint64_t>{1, 2, 0}))
    got.push_back(e.text);
  EXPECT_EQ(got, (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(HistoryCommands, MarkdownShowsEachEntryInItsOwnOffset) {
  // The same instant, 20:05:09 UTC, is printed as 20:05, 21:05 or 10:05 depending on the entry's
  // offset. In the fourth entry the added 59.999 s make 20:06:08.999, and the seconds are cut off
  // to give 20:06.
  const std::vector<HistoryEntry> picked = {
      HistoryEntry{stamp(0, 0s), "utc", ""},
      HistoryEntry{stamp(0, 1h), "paris", "cloud"},
      HistoryEntry{stamp(0, -10h), "hawaii\nline two", "cloud"},
      HistoryEntry{stamp(0, 0s, 59s + 999ms), "no rounding up", ""},
      // Far beyond a nanosecond count's range, which ends in 2262.
      HistoryEntry{
          LocalTimestamp{
              Instant{std::chrono::sys_days{std::chrono::year{9999} / 12 / 31} + 23h + 59min, 0ns},
              0s},
          "last minute", ""},
  };
  EXPECT_EQ(history_export_markdown(picked),
            "# Transcriptions Export\n\n"
            "## 14/12/2026 20:05\n\nutc\n\n---\n\n"
            "## 14/12/2026 21:05\n\nparis\n\n---\n\n"
            "## 14/12/2026 10:05\n\nhawaii\nline two\n\n---\n\n"
            "## 14/12/2026 20:06\n\nno rounding up\n\n---\n\n"
            "## 31/12/9999 23:59\n\nlast minute\n\n---\n\n");
  EXPECT_EQ(history_export_markdown({}), "# Transcriptions Export\n\n");
}

TEST_F(HistoryCommands, ExportWritesTheFileForTheUserAloneAndPutsItOnTheClipboard) {
  set_entries(five_entries());
  // The count in the answer is of entries written: the repeated position counts twice and 99 not
  // at all, which makes three.
  EXPECT_EQ(call("export_history_markdown", {{"selectedIndices", {2, 0, 2, 99}}}),
            "\"Exported 3 entries to clipboard\"");
  const auto path = tmp / "tavrik_export.md";
  std::ifstream in(path, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written,
            history_export_markdown(std::vector{entry("e2", 2), entry("e2", 2), entry("e4", 4)}));
  // lstat does not follow links, so a link at this name would fail the regular-file check even if
  // it led to a regular file.
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(files_clipboard->files(), std::vector<std::filesystem::path>{path});
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp), {}), 1);

  // An empty selection, or an empty history, writes the heading alone; a second export replaces
  // the first.
  EXPECT_EQ(call("export_history_markdown", {{"selectedIndices", Json::array()}}),
            "\"Exported 0 entries to clipboard\"");
  // Opened afresh by name, because the first stream has already been read to its end.
  std::ifstream again(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}),
            "# Transcriptions Export\n\n");
}

TEST_F(HistoryCommands, ExportNeverWritesThroughALinkOrAFilePlantedAtItsName) {
  set_entries(five_entries());
  const auto path = tmp / "tavrik_export.md";
  const auto victim = dir.file("victim.txt");
  dir.write("victim.txt", "precious");
  std::filesystem::create_symlink(victim, path);

  // The link itself is replaced by a regular file; opening the name for writing would have
  // followed it and overwritten the victim.
  EXPECT_EQ(call("export_history_markdown", {{"selectedIndices", {0}}}),
            "\"Exported 1 entries to clipboard\"");
  EXPECT_EQ(dir.read("victim.txt"), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(path));

  // A readable file left there by someone else is replaced by a new one, not reused.
  std::filesystem::remove(path);
  dir.write("tmp/tavrik_export.md", "old");
  std::filesystem::permissions(path, std::filesystem::perms::all);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  EXPECT_EQ(call("export_history_markdown", {{"selectedIndices", {0}}}),
            "\"Exported 1 entries to clipboard\"");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // A different inode shows that the old file was not truncated and reused. Its open permissions
  // are gone too, as the new file has 0600.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
}

TEST_F(HistoryCommands, ExportFailuresAnswerTheirTextAndLeaveTheClipboardAlone) {
  set_entries(five_entries());
  // Plain remove works because nothing has been exported yet; it would throw on a folder that is
  // not empty.
  std::filesystem::remove(tmp);  // the temporary folder is gone
  EXPECT_EQ(call("export_history_markdown", {{"selectedIndices", {0}}}),
            std::unexpected(std::string("Failed to write export file: No such file or directory")));
  // No value means that no file list was ever put on the clipboard: the write comes first and its
  // failure ends the export.
  EXPECT_FALSE(files_clipboard->files().has_value());

  std::filesystem::create_directory(tmp);
  files_clipboard->fail_with("Failed to set clipboard data");
  EXPECT_EQ(call("export_history_markdown", {{"selectedIndices", {0}}}),
            std::unexpected(std::string("Failed to set clipboard data")));
  EXPECT_TRUE(std::filesystem::exists(tmp / "tavrik_export.md"));  // written all the same
}

// Same fixture under a second suite name, for the tests of additions.
class AddHistoryEntry : public HistoryCommands {};

TEST_F(AddHistoryEntry, AppendsACloudEntryStampedNowSavesAndThenTellsThePage) {
  bool continued = false;
  add_history_entry(app, components.history, "Bonjour à tous.", [&continued] { continued = true; });
  // The entry is in memory as soon as the call returns; the write, the event and the continuation
  // wait for settle().
  ASSERT_EQ(entries().size(), 1u);
  // Neither the page nor the caller hears of it before the file holds it.
  EXPECT_FALSE(dir.exists("history.json"));
  EXPECT_TRUE(shell.emits().empty());
  EXPECT_FALSE(continued);
  settle();
  EXPECT_TRUE(continued);
  const HistoryEntry added = entries()[0];
  EXPECT_EQ(added.text, "Bonjour à tous.");
  EXPECT_EQ(added.mode, "cloud");
  EXPECT_EQ(added.timestamp.instant, fakes.clock.now());
  // The stored offset is the local one for that very instant.
  EXPECT_EQ(added.timestamp, local_timestamp_at(added.timestamp.instant));
  EXPECT_EQ(in_file(), in_memory());
  EXPECT_EQ(shell.emits(), (std::vector<testing::EmittedEvent>{{"history-updated", "null"}}));
}

// Changes made one after the other reach the file in that order, whichever write the pool runs
// first: the file always ends with the last change.
TEST_F(AddHistoryEntry, WritesQueuedTogetherLeaveTheLastChangeInTheFile) {
  // An empty continuation is accepted when the caller has nothing to wait for.
  add_history_entry(app, components.history, "first", {});
  add_history_entry(app, components.history, "second", {});
  CallProbe probe;
  ASSERT_TRUE(invoke_handler(app, probe.call("delete_history_entry", {{"id", "1"}})));
  // Checked before settle(), while the writes are still waiting. Separate tasks could run in any
  // order and leave an older list in the file.
  EXPECT_EQ(runtime.blocking_spawned(), 1u) << "one drain runs the three writes in order";
  settle();
  EXPECT_EQ(probe.only(), "null");
  EXPECT_EQ(in_file(), in_memory());
  EXPECT_EQ(texts(), std::vector<std::string>{"second"});
  // One event for each addition and none for the deletion. Position "1" was "first", which is why
  // "second" remains.
  EXPECT_EQ(shell.payloads("history-updated"), (std::vector<std::string>{"null", "null"}));
}

TEST_F(AddHistoryEntry, KeepsTheNewestHundredAlsoWhenMoreWereLoaded) {
  std::vector<HistoryEntry> loaded;
  for (int i = 0; i < 150; ++i) loaded.push_back(entry("old" + std::to_string(i), i));
  set_entries(loaded);
  EXPECT_TRUE(add("new"));
  const auto now = entries();
  ASSERT_EQ(now.size(), kMaxHistoryEntries);
  // 150 loaded entries and the new one make 151, so the 51 oldest, "old0" to "old50", are dropped
  // to get back to 100.
  EXPECT_EQ(now.front().text, "old51");
  EXPECT_EQ(now.back().text, "new");
  EXPECT_EQ(in_file().size(), kMaxHistoryEntries);
}

// A hundred long dictations would outgrow what the reader takes at the next start, which would set
// the whole file aside: the oldest give way, with a warning, and the file loads again whole.
TEST_F(AddHistoryEntry, KeepsTheFileWithinWhatTheNextStartReads) {
  // At 409600 bytes each, 81 such texts take 33177600 of the 33554432 bytes allowed and an 82nd
  // would not fit. With the short new entry that leaves 82 of 100, so 18 are dropped.
  const std::string long_text(400 * 1024, 'a');
  std::vector<HistoryEntry> loaded;
  for (int i = 0; i < 99; ++i) loaded.push_back(entry(long_text, i));
  set_entries(loaded);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(add("the newest"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(
      err.starts_with("Warning: 18 oldest history entries dropped to keep history.json "
                      "within 33554432 bytes"))
      << err;
  EXPECT_EQ(entries().size(), 82u);
  EXPECT_EQ(entries().back().text, "the newest");
  EXPECT_LE(std::filesystem::file_size(dir.file("history.json")), kMaxHistoryFileBytes);
  EXPECT_EQ(shell.payloads("history-updated"), std::vector<std::string>{"null"});

  ::testing::internal::CaptureStderr();
  // Loads the file the way a start would: no warning, all 82 entries, and no history.json.bad set
  // aside.
  const History next_start = load_history_from(dir.file("history.json"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(next_start.entries.size(), 82u);
  EXPECT_FALSE(dir.exists("history.json.bad"));
}

// A transcript too long for the file even alone is listed until the application ends, with a
// line saying it was not saved; the file stays byte for byte, and later saves leave it out.
TEST_F(AddHistoryEntry, ATranscriptTooLongForTheFileIsListedButNeverWritten) {
  set_entries(five_entries());
  // Gives the file known content first, so the comparison below can show that the refused write
  // left it alone.
  ASSERT_TRUE(save_history_to(dir.file("history.json"), five_entries()));
  const std::string file_before = dir.read("history.json");
  // Each quote is escaped to two bytes in JSON, so 33554432 of them take 67108864; the other 117
  // bytes in the message are what surrounds the text. The limit is thus measured on the encoded
  // file, not on the raw text.
  const std::string too_long(kMaxHistoryFileBytes, '"');

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(add(too_long));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Failed to save history: the transcript takes 67108981 bytes in history.json, which "
            "holds at most 33554432; the transcript is listed until the application ends\n");
  EXPECT_EQ(dir.read("history.json"), file_before);
  // The page is told even though nothing was saved, because the list it shows has changed.
  EXPECT_EQ(shell.payloads("history-updated"), std::vector<std::string>{"null"});
  const Json listed = Json::parse(*call("get_history"));
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[0]["id"], "0");
  EXPECT_EQ(listed[0]["text"], too_long);
  EXPECT_EQ(listed[1]["text"], "e4");

  // The next dictation is saved as ever, without it.
  EXPECT_TRUE(add("after"));
  // Seven are listed and six saved: the long transcript stays in memory and is left out of each
  // write.
  EXPECT_EQ(texts().size(), 7u);
  std::vector<std::string> saved;
  for (const auto& [text, when] : in_file()) saved.push_back(text);
  EXPECT_EQ(saved, (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4", "after"}));
  EXPECT_LE(std::filesystem::file_size(dir.file("history.json")), kMaxHistoryFileBytes);

  // And it can be deleted like any other entry.
  EXPECT_EQ(call("delete_history_entry", {{"id", "1"}}), "null");
  EXPECT_EQ(texts(), (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4", "after"}));
}

TEST_F(AddHistoryEntry, DoesNothingWhileHistoryIsDisabled) {
  app.state->app_config.with([](AppConfig& c) { c.history_enabled = false; });
  set_entries(five_entries());
  // The continuation runs even though nothing is stored, so a caller waiting on it is not held up
  // by the setting.
  EXPECT_TRUE(add("not kept"));
  EXPECT_EQ(entries(), five_entries());
  EXPECT_FALSE(dir.exists("history.json"));
  EXPECT_TRUE(shell.emits().empty());
  // The commands still work.
  EXPECT_EQ(call("delete_history_entry", {{"id", "0"}}), "null");
}

TEST_F(AddHistoryEntry, AFailedSaveKeepsTheEntryInMemoryAndEmitsNothing) {
  break_saves();
  ::testing::internal::CaptureStderr();
  // The continuation also runs after a failed save; the failure goes to stderr, and the page gets
  // no event.
  EXPECT_TRUE(add("kept in memory"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("Failed to save history: Failed to rename ")) << err;
  EXPECT_EQ(texts(), std::vector<std::string>{"kept in memory"});
  EXPECT_TRUE(shell.emits().empty());

  // The next successful save carries it to the file.
  mend_saves();
  EXPECT_TRUE(add("second"));
  // A save writes the whole list, not just the new entry, so the one that failed earlier is
  // included.
  EXPECT_EQ(in_file().size(), 2u);
  EXPECT_EQ(shell.payloads("history-updated"), std::vector<std::string>{"null"});
}

}  // namespace
}  // namespace tavrik
