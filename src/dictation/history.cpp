#include "dictation/history.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "base/json.h"
#include "base/result.h"
#include "base/strict_json.h"
#include "core/app_dir.h"
#include "infra/file_loader.h"
#include "infra/write_atomic.h"

namespace tavrik {

namespace {

constexpr std::array<std::string_view, 1> kRootFields = {"entries"};
constexpr std::array<std::string_view, 3> kEntryFields = {"timestamp", "text", "mode"};

Result<HistoryEntry, std::string> entry_from_json(const Json& value, std::string_view what) {
  auto members = TRY(record_fields(value, what, kEntryFields, 2));
  const auto& m = members;
  for (std::size_t i = 0; i < 2; ++i) {
    if (m[i] == nullptr) return std::unexpected(missing_field_message(what, kEntryFields[i]));
  }
  auto timestamp_text = TRY(read_json_string(*m[0], json_path(what, "timestamp")));
  auto written = parse_rfc3339(timestamp_text);
  if (!written) return std::unexpected(json_path(what, "timestamp") + ": " + written.error());
  LocalTimestamp timestamp = local_timestamp_at(written->instant);
  // At either end of the years RFC 3339 can write, the local offset may carry the date past
  // them; the offset the file gave always fits.
  if (!fits_rfc3339(timestamp)) timestamp = *written;
  auto text = TRY(read_json_string(*m[1], json_path(what, "text")));
  std::string mode;
  if (m[2] != nullptr) {
    auto read = TRY(read_json_string(*m[2], json_path(what, "mode")));
    mode = std::move(read);
  }
  return HistoryEntry{timestamp, std::move(text), std::move(mode)};
}

// history.json around its entries: "{\n  \"entries\": [\n" + entries joined by ",\n" + "\n  ]\n}".
constexpr std::string_view kListOpening = "{\n  \"entries\": [\n";
constexpr std::string_view kListClosing = "\n  ]\n}";
constexpr std::string_view kEntrySeparator = ",\n";

// One entry as history.json holds it, its lines indented for their place in the list. Building
// the file from these pieces gives the size of each entry in it exactly.
Result<std::string, std::string> entry_file_text(const HistoryEntry& entry) {
  const Json json{
      {"timestamp", format_rfc3339(entry.timestamp)}, {"text", entry.text}, {"mode", entry.mode}};
  std::string dumped;
  try {
    dumped = json.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Failed to serialize history: {}", e.what()));
  }
  std::string indented = "    ";
  indented.reserve(dumped.size() + 32);
  for (char c : dumped) {
    indented.push_back(c);
    if (c == '\n') indented += "    ";  // strings hold their line feeds escaped: only layout here
  }
  return indented;
}

// The size of history.json holding the pieces from `from` on; a memory_only entry has none.
std::size_t file_bytes_of(const std::vector<std::optional<std::string>>& pieces, std::size_t from) {
  std::size_t total = kListOpening.size() + kListClosing.size();
  std::size_t written = 0;
  for (std::size_t i = from; i < pieces.size(); ++i) {
    if (!pieces[i]) continue;
    total += pieces[i]->size();
    ++written;
  }
  return written > 0 ? total + (written - 1) * kEntrySeparator.size() : total;
}

}  // namespace

Result<HistoryAddition, std::string> append_history_entry(std::vector<HistoryEntry>& entries,
                                                          HistoryEntry entry) {
  std::vector<std::optional<std::string>> pieces;
  pieces.reserve(entries.size() + 1);
  for (const HistoryEntry& kept : entries) {
    if (kept.memory_only) {
      pieces.emplace_back();
    } else {
      pieces.emplace_back(TRY(entry_file_text(kept)));
    }
  }
  pieces.emplace_back(TRY(entry_file_text(entry)));
  HistoryAddition addition;
  // The reader sets a larger file aside at the next start, losing every entry: an entry that
  // cannot fit even alone stays out of the file (the user keeps it until the application ends),
  // and otherwise the oldest ones give way to the newest.
  if (const std::size_t alone = file_bytes_of(pieces, pieces.size() - 1);
      alone > kMaxHistoryFileBytes) {
    addition.kept_out_of_file =
        fmt::format("the transcript takes {} bytes in history.json, which holds at most {}", alone,
                    kMaxHistoryFileBytes);
    entry.memory_only = true;
    pieces.back().reset();
  }
  std::size_t first = pieces.size() > kMaxHistoryEntries ? pieces.size() - kMaxHistoryEntries : 0;
  const std::size_t over_count = first;
  while (file_bytes_of(pieces, first) > kMaxHistoryFileBytes) ++first;
  entries.push_back(std::move(entry));
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(first));
  addition.dropped_for_size = first - over_count;
  return addition;
}

std::vector<HistoryEntry> history_entries_newest_first(const std::vector<HistoryEntry>& entries) {
  return {entries.rbegin(), entries.rend()};
}

Result<std::string, std::string> serialize_history(const std::vector<HistoryEntry>& entries) {
  std::string text(kListOpening);
  bool first = true;
  for (const HistoryEntry& entry : entries) {
    if (entry.memory_only) continue;
    if (!first) text += kEntrySeparator;
    text += TRY(entry_file_text(entry));
    first = false;
  }
  if (first) return std::string("{\n  \"entries\": []\n}");
  text += kListClosing;
  return text;
}

Result<History, std::string> parse_history(std::string_view text) {
  auto value = TRY(parse_strict_json(text));
  auto root = TRY(record_fields(value, "", kRootFields, 1));
  if (root[0] == nullptr) return std::unexpected(missing_field_message("", "entries"));
  auto entries = TRY(read_json_list<HistoryEntry>(*root[0], "entries", entry_from_json));
  return History{std::move(entries)};
}

History load_history_from(const std::filesystem::path& path) {
  return load_or_set_aside(path, kMaxHistoryFileBytes, parse_history).value_or(History{});
}

Result<void, std::string> save_history_to(const std::filesystem::path& path,
                                          const std::vector<HistoryEntry>& entries) {
  auto text = TRY(serialize_history(entries));
  return write_atomic(path, text);
}

History load_history() { return load_history_from(app_dir() / "history.json"); }

Result<void, std::string> save_history(const std::vector<HistoryEntry>& entries) {
  return save_history_to(app_dir() / "history.json", entries);
}

}  // namespace tavrik
