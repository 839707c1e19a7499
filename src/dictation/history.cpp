#include "dictation/history.h"

#include <fmt/format.h>

#include <array>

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

}  // namespace

void append_history_entry(std::vector<HistoryEntry>& entries, HistoryEntry entry) {
  entries.push_back(std::move(entry));
  if (entries.size() > kMaxHistoryEntries) {
    entries.erase(entries.begin(), entries.end() - kMaxHistoryEntries);
  }
}

std::vector<HistoryEntry> history_entries_newest_first(const std::vector<HistoryEntry>& entries) {
  return {entries.rbegin(), entries.rend()};
}

Result<std::string, std::string> serialize_history(const std::vector<HistoryEntry>& entries) {
  Json list = Json::array();
  for (const HistoryEntry& entry : entries) {
    list.push_back(Json{{"timestamp", format_rfc3339(entry.timestamp)},
                        {"text", entry.text},
                        {"mode", entry.mode}});
  }
  try {
    return Json{{"entries", std::move(list)}}.dump(2, ' ', /*ensure_ascii=*/false,
                                                   Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Failed to serialize history: {}", e.what()));
  }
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
