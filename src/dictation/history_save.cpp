/*
 * Adds a delivered dictation to the in-memory history and queues the resulting file for writing.
 * add_history_entry changes the list and calls save_history_in_order under one lock; the outcome
 * of the write comes back through a callback, which emits the event or logs the error and then
 * continues the caller's chain.
 */
#include "dictation/history_save.h"

#include <string>
#include <utility>

#include "base/log.h"
#include "base/result.h"
#include "core/app_dir.h"
#include "core/events.h"
#include "dictation/history_timestamp.h"

namespace tavrik {

void save_history_in_order(const AppHandle& app, const std::vector<HistoryEntry>& entries,
                           FileWritten saved) {
  auto text = serialize_history(entries);
  // Nothing is queued in this case: saved runs on the calling thread before this function returns.
  if (!text) return saved(std::unexpected(std::move(text.error())));
  write_file_in_order(app.state->history_writes, app.runtime, app_dir() / "history.json",
                      std::move(*text), std::move(saved));
}

void add_history_entry(const AppHandle& app, Guarded<History>& history_state, std::string_view text,
                       std::function<void()> then) {
  const bool enabled =
      app.state->app_config.with([](const AppConfig& c) { return c.history_enabled; });
  if (!enabled) {
    if (then) then();
    return;
  }
  const LocalTimestamp now = local_timestamp_at(app.services.clock.now());
  std::string not_saved;
  bool listed = false;
  {
    auto history = history_state.lock();
    auto added =
        append_history_entry(history->entries, HistoryEntry{now, std::string(text), "cloud"});
    if (!added) {
      not_saved = std::move(added.error());
    } else if (!added->kept_out_of_file.empty()) {
      // The file stays as it was: the page lists the entry from memory.
      not_saved = added->kept_out_of_file + "; the transcript is listed until the application ends";
      listed = true;
    } else {
      if (added->dropped_for_size > 0) {
        log::error(
            "Warning: {} oldest history entries dropped to keep history.json within {} bytes",
            added->dropped_for_size, kMaxHistoryFileBytes);
      }
      // Queued before the lock is released, so two dictations ending together cannot have their
      // files written in the opposite order to their appends.
      save_history_in_order(
          app, history->entries,
          [shell = &app.shell(), then = std::move(then)](Result<void, std::string> saved) {
            if (saved) {
              emit_event(*shell, "history-updated");
            } else {
              log::error("Failed to save history: {}", saved.error());
            }
            if (then) then();
          });
      // The callback now owns then, so this path must not reach the shared ending below.
      return;
    }
  }
  log::error("Failed to save history: {}", not_saved);
  // A failed append left the list unchanged, so only a listed entry gives the page something new
  // to show.
  if (listed) emit_event(app.shell(), "history-updated");
  if (then) then();
}

}  // namespace tavrik
