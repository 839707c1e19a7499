/*
 * Serves the page's history commands from one in-memory history, stored oldest first while the
 * page counts positions from the newest. A delete or clear queues its save before releasing the
 * history mutex, and the end of that save answers the call. An export builds its text under the
 * mutex, then writes the file on the blocking pool and finishes on the main thread.
 */
#include "app/history_commands.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "app/command_args.h"
#include "base/log.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "core/app_dir.h"
#include "core/events.h"
#include "dictation/history_save.h"
#include "dictation/output.h"
#include "infra/file_writes.h"

namespace tavrik {

namespace {

std::string system_error_text(int error) { return std::generic_category().message(error); }

// Turns a command's answer into the completion of a save, so the page hears of success only once
// the save has ended.
FileWritten answer_null(CommandAnswer reply) {
  return [reply](Result<void, std::string> written) {
    if (!written) {
      reply(std::unexpected(std::move(written.error())));
    } else {
      reply(Json(nullptr));
    }
  };
}

}  // namespace

std::vector<CommandSpec> history_commands() {
  return {
      {"get_history", CommandKind::Sync, get_history},
      {"copy_history_entry", CommandKind::Sync, copy_history_entry},
      {"delete_history_entry", CommandKind::Sync, nullptr, delete_history_entry},
      {"clear_history", CommandKind::Sync, nullptr, clear_history},
      {"export_history_markdown", CommandKind::Sync, nullptr, export_history_markdown},
  };
}

CommandResult get_history(const App& app, const CommandCall&) {
  auto history = app.components.history.lock();
  Json rows = Json::array();
  std::size_t position = 0;
  for (const HistoryEntry& entry : history_entries_newest_first(history->entries)) {
    // An id is a position, not a lasting identity: once "0" is deleted, the entry listed as "1"
    // becomes "0". Ids from an older listing may therefore name other entries.
    rows.push_back(Json{
        {"id", std::to_string(position++)},
        {"timestamp", format_rfc3339(entry.timestamp, ZeroOffset::Numeric)},
        {"text", entry.text},
        {"mode", entry.mode.empty() ? std::string("cloud") : entry.mode},
    });
  }
  return rows;
}

CommandResult copy_history_entry(const App& app, const CommandCall& call) {
  auto index = TRY(index_arg(call, "index"));
  auto history = app.components.history.lock();
  const std::size_t count = history->entries.size();
  // Also covers an empty history, and keeps the unsigned subtraction below from wrapping. With 5
  // entries, index 0 reads entries[4] and index 4 reads entries[0].
  if (index >= count) return std::unexpected(std::string("Entry not found"));
  const HistoryEntry& entry = history->entries[count - 1 - index];
  // `entry` refers into the history, so the lock stays held until the text has been copied.
  TRY(copy_text_to_clipboard(app.services.clipboard, entry.text));
  return Json(nullptr);
}

std::optional<std::uint64_t> parse_entry_id(std::string_view id) {
  // Drops one sign only: "+7" and "007" both give 7, while "+", "++7" and "-7" give nullopt.
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as the product could wrap. After 1844674407370955161 a final 5 is
    // accepted, giving UINT64_MAX, and a final 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void delete_history_entry(const App& app, const CommandCall& call, CommandAnswer reply) {
  auto id_text = string_arg(call, "id");
  if (!id_text) return reply(std::unexpected(std::move(id_text.error())));
  const std::optional<std::uint64_t> id = parse_entry_id(*id_text);
  if (!id) return reply(std::unexpected(std::string("Invalid entry ID")));

  // Held to the end of the function, so no other change can come between the erase and the
  // queueing of its save.
  auto history = app.components.history.lock();
  auto& entries = history->entries;
  if (*id >= entries.size()) return reply(std::unexpected(std::string("Entry not found")));
  // With 5 entries and id 1 this erases entries[3], the second newest.
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - 1 - *id));
  save_history_in_order(app, entries, answer_null(reply));
}

void clear_history(const App& app, const CommandCall&, CommandAnswer reply) {
  auto history = app.components.history.lock();
  history->entries.clear();
  save_history_in_order(app, history->entries, answer_null(reply));
}

std::vector<HistoryEntry> select_for_export(std::span<const HistoryEntry> newest_first,
                                            std::span<const std::uint64_t> positions) {
  std::vector<HistoryEntry> selected;
  for (std::uint64_t position : positions) {
    if (position < newest_first.size()) selected.push_back(newest_first[position]);
  }
  // Entries of the same instant keep the order in which their positions were given.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) {
                     return a.timestamp.instant < b.timestamp.instant;
                   });
  return selected;
}

std::string history_export_markdown(std::span<const HistoryEntry> entries) {
  std::string text = "# Transcriptions Export\n\n";
  for (const HistoryEntry& entry : entries) {
    // These seconds already include the entry's offset, so gmtime_r only splits them into fields;
    // localtime_r would shift them a second time. An entry made at 10:00 UTC with offset +02:00
    // shows 12:00.
    const std::time_t seconds = wall_clock(entry.timestamp).second.time_since_epoch().count();
    std::tm shown{};
    gmtime_r(&seconds, &shown);
    char heading[64];
    std::strftime(heading, sizeof heading, "%d/%m/%Y %H:%M", &shown);
    text += fmt::format("## {}\n\n{}\n\n---\n\n", heading, entry.text);
  }
  return text;
}

std::filesystem::path history_export_path() {
  // TMPDIR as set, even when it names no folder: the write then fails with the system's reason
  // instead of landing somewhere the user did not choose.
  const char* folder = std::getenv("TMPDIR");
  return std::filesystem::path(folder != nullptr && *folder != '\0' ? folder : "/tmp") /
         "tavrik_export.md";
}

Result<void, std::string> write_export_file(const std::filesystem::path& path,
                                            std::string_view text) {
  auto failed = [](int error) {
    return std::unexpected("Failed to write export file: " + system_error_text(error));
  };
  // mkstemp creates the file anew (O_EXCL) with mode 0600 and never follows a link.
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkostemp fills in the X's inside `temp` itself, so the unlink and rename below use the real
  // name. The file sits in the target's folder because rename cannot cross file systems.
  UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return failed(errno);
  // From here on a temporary file exists and each failure must remove it. The error number comes
  // in by value, so unlink cannot change it before it is reported.
  auto discard = [&temp](int error) {
    ::unlink(temp.c_str());
    return std::unexpected("Failed to write export file: " + system_error_text(error));
  };
  // write may take fewer bytes than asked, so the loop goes on from what was taken. Empty text
  // skips the loop and still yields an empty file.
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so this comes before the rename: the
  // old export is kept unless the new one is complete.
  if (fd.close() != 0) return discard(errno);
  // rename replaces the directory entry itself: a link planted there is replaced, not followed.
  if (std::rename(temp.c_str(), path.c_str()) != 0) return discard(errno);
  return {};
}

void export_history_markdown(const App& app, const CommandCall& call, CommandAnswer reply) {
  auto positions = index_list_arg(call, "selectedIndices");
  if (!positions) return reply(std::unexpected(std::move(positions.error())));

  std::string markdown;
  std::size_t count = 0;
  {
    auto history = app.components.history.lock();
    const std::vector<HistoryEntry> newest_first = history_entries_newest_first(history->entries);
    const std::vector<HistoryEntry> selected = select_for_export(newest_first, *positions);
    markdown = history_export_markdown(selected);
    // Counts what was really exported: positions 0, 0 and 9 over three entries give 2.
    count = selected.size();
  }
  // The file on the blocking pool, then the clipboard on the main thread, which owns it.
  app.runtime.spawn_blocking([app, reply, markdown = std::move(markdown), count] {
    const std::filesystem::path path = history_export_path();
    if (auto written = write_export_file(path, markdown); !written) {
      return reply(std::unexpected(std::move(written.error())));
    }
    // TMPDIR may be a relative path, which a program reading the clipboard would resolve against
    // its own folder, hence the absolute one.
    app.shell().post_to_main([app, reply, file = std::filesystem::absolute(path), count] {
      const std::filesystem::path files[] = {file};
      if (auto placed = app.services.file_clipboard.set_files(files); !placed) {
        return reply(std::unexpected(std::move(placed.error())));
      }
      reply(Json(fmt::format("Exported {} entries to clipboard", count)));
    });
  });
}

}  // namespace tavrik
