#pragma once
// Saving the live history: every change is written to history.json on the runtime's blocking pool
// (AppState::history_writes), in the order of the changes, so the main thread never waits for the
// disk.
#include <functional>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "dictation/history.h"
#include "infra/file_writes.h"
#include "infra/guarded.h"

namespace tavrik {

// Called with the history mutex held, right after the change: the file text of `entries` goes to
// the write queue, so the file follows the changes in their order. `saved` gets the outcome from
// the writing thread. A history that cannot be written out at all is answered at once.
void save_history_in_order(const AppHandle& app, const std::vector<HistoryEntry>& entries,
                           FileWritten saved);

// After a dictation delivered `text`: when `history_enabled`, appends it to `history_state` stamped
// now (the services' clock) with mode "cloud", keeps the newest entries that fit (see
// append_history_entry; a warning names how many gave way to the size), saves history.json and
// emits "history-updated" (null) only after a successful save; a failed save prints "Failed to
// save history: {}" and keeps the entry in memory. A text too long for history.json even alone is
// kept in memory only (memory_only) and the file is not written: "Failed to save history: {}"
// with the reason, then "history-updated" so that the page lists it. Then, in every case, calls
// `then` (on the thread that wrote the file, or on the caller's when nothing was written). Never
// fails.
void add_history_entry(const AppHandle& app, Guarded<History>& history_state, std::string_view text,
                       std::function<void()> then);

}  // namespace tavrik
