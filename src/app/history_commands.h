#pragma once
// The history commands of the page (list, copy, delete, clear, export). Each changes the history
// and takes the copy it saves under the history mutex, and takes no other application lock
// meanwhile. The file is written afterwards on the runtime's blocking pool
// (AppState::history_writes, in the order of the changes), and the command answers, or
// "history-updated" is sent, once it is written: the main thread never waits for the disk.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.h"
#include "base/result.h"
#include "dictation/history.h"

namespace tavrik {

std::vector<CommandSpec> history_commands();

// Rows newest first: {"id": position, "timestamp" (+00:00, never "Z"), "text", "mode" ("cloud"
// when empty)}, all strings.
CommandResult get_history(const App& app, const CommandCall& call);
// `index` (newest-first position) onto the services' clipboard as text. "Entry not found";
// "Failed to copy to clipboard: {}".
CommandResult copy_history_entry(const App& app, const CommandCall& call);
// `id` (a row's "id"): "Invalid entry ID"; "Entry not found"; the save error (the entry stays
// removed in memory). No event.
void delete_history_entry(const App& app, const CommandCall& call, CommandAnswer reply);
// Empties the history and saves it; the save error is answered, memory stays empty. No event.
void clear_history(const App& app, const CommandCall& call, CommandAnswer reply);
// `selectedIndices`: writes the Markdown export of those entries to history_export_path() (on the
// blocking pool) and puts that file on the services' file clipboard (on the main thread).
// "Exported {} entries to clipboard".
void export_history_markdown(const App& app, const CommandCall& call, CommandAnswer reply);

// A row id: an optional "+" then one or more ASCII digits, fitting in 64 bits; nullopt otherwise.
std::optional<std::uint64_t> parse_entry_id(std::string_view id);

// The entries picked by newest-first positions, in the order given (repeats kept, positions past
// the end skipped), then stably sorted by instant, oldest first.
std::vector<HistoryEntry> select_for_export(std::span<const HistoryEntry> newest_first,
                                            std::span<const std::uint64_t> positions);

// "# Transcriptions Export\n\n" then per entry "## dd/mm/YYYY HH:MM\n\n{text}\n\n---\n\n", the
// time shown in the offset the entry carries.
std::string history_export_markdown(std::span<const HistoryEntry> entries);

// tavrik_export.md in the user's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path history_export_path();

// Replaces `path` with `text` in a new file readable only by the user: the bytes go to a fresh
// file beside it that is then renamed over it, so a link or a file another user planted at that
// name is never followed or written through (in a sticky folder the rename is refused instead).
// "Failed to write export file: {}" with the system error.
Result<void, std::string> write_export_file(const std::filesystem::path& path,
                                            std::string_view text);

}  // namespace tavrik
