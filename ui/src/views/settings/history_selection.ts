// History entries are addressed by position, which moves whenever an entry is added or removed.
// The page therefore remembers a selection by what the entries are (time, text, and which of
// several identical ones) and turns it into positions only at the moment of each call.
import type { HistoryEntry } from "./settings_model";

/** One identity per entry, in list order. */
export function history_keys(entries: readonly HistoryEntry[]): string[] {
  const seen = new Map<string, number>();
  return entries.map((entry) => {
    const base = `${entry.timestamp}\u0000${entry.text}`;
    const occurrence = seen.get(base) ?? 0;
    seen.set(base, occurrence + 1);
    return `${base}\u0000${occurrence}`;
  });
}

/** Selected keys that still name an entry, in the order they were selected. */
export function prune_selection(selected: readonly string[], entries: readonly HistoryEntry[]) {
  const present = new Set(history_keys(entries));
  return selected.filter((key) => present.has(key));
}

export function toggle_selection(selected: readonly string[], key: string): string[] {
  return selected.includes(key) ? selected.filter((k) => k !== key) : [...selected, key];
}

/** Select all, or none when everything is already selected. */
export function toggle_all(
  selected: readonly string[],
  entries: readonly HistoryEntry[],
): string[] {
  return selected.length === entries.length ? [] : history_keys(entries);
}

export interface HistoryCommands {
  get_history(): Promise<HistoryEntry[]>;
  delete_entry(id: string): Promise<void>;
}

/**
 * Deletes exactly the entries named by `keys`. Before each call the list is fetched again and the
 * highest remaining position is sent, so a dictation finishing meanwhile, or a refresh, cannot make
 * a position name an entry the user did not select. Rejects with the first failure.
 */
export async function delete_entries(keys: readonly string[], commands: HistoryCommands) {
  const remaining = new Set(keys);
  while (remaining.size > 0) {
    const entries = await commands.get_history();
    const current = history_keys(entries);
    let highest = -1;
    current.forEach((key, position) => {
      if (remaining.has(key)) highest = position;
    });
    if (highest < 0) return;
    await commands.delete_entry(entries[highest].id);
    remaining.delete(current[highest]);
  }
}

/** The position of the entry named by `key` in a freshly fetched list, or -1. */
export function position_of(key: string, entries: readonly HistoryEntry[]): number {
  return history_keys(entries).indexOf(key);
}
