import { current_language, t } from "../../../i18n/i18n";
import { history_keys } from "../history_selection";
import type { SettingsStore } from "../settings_store";
import { Card, SwitchRow } from "./card";

const DATE_FIELDS: Intl.DateTimeFormatOptions = {
  day: "2-digit",
  month: "2-digit",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
};

/** The entry's time in the system's zone, written the way `language` writes dates. */
export function format_history_date(timestamp: string, language: string): string {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return timestamp;
  try {
    return date.toLocaleDateString(language, DATE_FIELDS);
  } catch {
    return date.toLocaleDateString(undefined, DATE_FIELDS);
  }
}

export function HistoryTab({ store }: { store: SettingsStore }) {
  const { settings, history_entries, selected_history, deleting_history } = store.state;
  const keys = history_keys(history_entries);
  const all_selected = selected_history.length === history_entries.length;
  const language = current_language();
  return (
    <div class="tab-body">
      <Card>
        <SwitchRow
          class="title-row"
          label={t("settings.history.saveHistory")}
          description={t(
            settings.history_enabled ? "settings.history.historyOn" : "settings.history.historyOff",
          )}
          checked={settings.history_enabled}
          on_change={(value) => store.set_setting("history_enabled", value)}
        />
      </Card>
      <div class="history-toolbar">
        <button
          type="button"
          class="button-outline select-all"
          onClick={() => store.toggle_all_history()}
        >
          {t(all_selected ? "settings.history.deselectAll" : "settings.history.selectAll")}
        </button>
        {selected_history.length > 0 && (
          <button
            type="button"
            class="button-danger"
            disabled={deleting_history}
            onClick={() => void store.delete_selected_history()}
          >
            {t("settings.history.delete", { count: selected_history.length })}
          </button>
        )}
      </div>
      {history_entries.length === 0 ? (
        <div class="history-empty">{t("settings.history.empty")}</div>
      ) : (
        <div class="history-list">
          {history_entries.map((entry, i) => {
            const key = keys[i];
            const selected = selected_history.includes(key);
            return (
              <div
                key={key}
                class={`history-entry${selected ? " selected" : ""}`}
                role="checkbox"
                aria-checked={selected}
                tabIndex={0}
                onClick={() => store.toggle_history_entry(key)}
                onKeyDown={(event) => {
                  // A check box toggles with Space; Enter does the same here. Keys pressed on the
                  // copy button inside stay that button's.
                  if (event.target !== event.currentTarget) return;
                  if (event.key !== " " && event.key !== "Enter") return;
                  event.preventDefault();
                  store.toggle_history_entry(key);
                }}
              >
                <div class="history-entry-text">
                  <div class="history-text">{entry.text}</div>
                  <div class="history-date">{format_history_date(entry.timestamp, language)}</div>
                </div>
                <button
                  type="button"
                  class="copy-button"
                  title={t("settings.history.copy")}
                  aria-label={t("settings.history.copy")}
                  onClick={(event) => {
                    event.stopPropagation();
                    void store.copy_history_entry(key);
                  }}
                >
                  📋
                </button>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
