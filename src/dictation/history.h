#pragma once
// The transcription history: its records and history.json in the application folder. The
// application's components own the one live History behind its own mutex; whoever saves holds
// that mutex.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dictation/history_timestamp.h"

namespace tavrik {

inline constexpr std::size_t kMaxHistoryEntries = 100;
// A hundred entries of an hour of speech each stay well below; parsing costs about ten times this.
// The writer keeps the file within it too (append_history_entry).
inline constexpr std::size_t kMaxHistoryFileBytes = 32 * 1024 * 1024;

struct HistoryEntry {
  LocalTimestamp timestamp;
  std::string text;
  std::string mode;  // "cloud" for every entry the application creates; may be empty from a file
  // Too long for history.json even alone: listed until the application ends, never written.
  bool memory_only = false;
  bool operator==(const HistoryEntry&) const = default;
};

struct History {
  std::vector<HistoryEntry> entries;  // oldest first
  bool operator==(const History&) const = default;
};

struct HistoryAddition {
  std::size_t dropped_for_size = 0;  // oldest entries that gave way to the file's size alone
  // Why the new entry stays out of history.json (it is memory_only); empty when it goes in.
  std::string kept_out_of_file;
  bool operator==(const HistoryAddition&) const = default;
};

// Appends the entry, then drops the oldest entries until at most kMaxHistoryEntries remain (a
// list loaded with more is cut down here too) and history.json of the list takes at most
// kMaxHistoryFileBytes, the most load_history_from accepts. An entry that would not fit even
// alone is kept as memory_only, and no other entry gives way to it. Fails only when an entry
// cannot be serialised ("Failed to serialize history: {}"); the list is then as it was.
Result<HistoryAddition, std::string> append_history_entry(std::vector<HistoryEntry>& entries,
                                                          HistoryEntry entry);

// Copies of all entries, newest first (position p is entries[n - 1 - p]).
std::vector<HistoryEntry> history_entries_newest_first(const std::vector<HistoryEntry>& entries);

// history.json text: {"entries": [{"timestamp", "text", "mode"}, ...]} with a two-space indent,
// UTF-8 unescaped, no line feed at the end, memory_only entries left out; or "Failed to serialize
// history: {}".
Result<std::string, std::string> serialize_history(const std::vector<HistoryEntry>& entries);
// Reads history.json text strictly; every timestamp takes the local offset at its instant (or
// keeps the one written where the local one would show a year RFC 3339 cannot write).
Result<History, std::string> parse_history(std::string_view text);

// Reads the history from `path`. Never fails: missing gives an empty history silently; a file
// that exists but cannot be read or parsed gives an empty history and is first set aside as
// "<name>.bad" (one warning line on standard error). Never writes `path` itself.
History load_history_from(const std::filesystem::path& path);
// Writes the entries through write_atomic; its error texts come back unchanged.
Result<void, std::string> save_history_to(const std::filesystem::path& path,
                                          const std::vector<HistoryEntry>& entries);

// The same for app_dir()/history.json.
History load_history();
Result<void, std::string> save_history(const std::vector<HistoryEntry>& entries);

}  // namespace tavrik
