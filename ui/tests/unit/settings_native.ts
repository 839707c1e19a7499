// The native side as the settings window meets it, on top of FakeShell: every command the view
// calls answers with plausible data, and the history behaves like the native one (positions as ids,
// older entries moving up on a deletion).
import {
  DEFAULT_SETTINGS,
  type HistoryEntry,
  type SettingsData,
} from "../../src/views/settings/settings_model";
import { FakeShell } from "./fake_shell";

/** What the native side stores on a first launch once a language is chosen: the page's defaults. */
export const STORED_SETTINGS: SettingsData = structuredClone(DEFAULT_SETTINGS);

export class NativeHistory {
  /** Newest first. */
  texts: Array<{ timestamp: string; text: string }> = [];
  deleted: string[] = [];
  /** Runs before each get_history answer; lets a test add an entry mid-way. */
  before_get: (() => void) | null = null;

  constructor(count = 0) {
    for (let i = 0; i < count; i++) this.texts.push(entry(i));
  }

  add_newest(text: string): void {
    this.texts.unshift({
      timestamp: `2026-12-17T12:00:${String(this.texts.length).padStart(2, "0")}+01:00`,
      text,
    });
  }

  list(): HistoryEntry[] {
    this.before_get?.();
    return this.texts.map((e, i) => ({ id: String(i), ...e, mode: "cloud" }));
  }

  remove(id: unknown): null {
    const index = Number(id);
    if (!Number.isInteger(index)) throw "Invalid entry ID";
    if (index >= this.texts.length) throw "Entry not found";
    this.deleted.push(this.texts[index].text);
    this.texts.splice(index, 1);
    return null;
  }
}

export function entry(i: number) {
  return { timestamp: `2026-12-16T1${i % 10}:00:00+01:00`, text: `entry ${i}` };
}

export function settings_shell(
  options: {
    stored?: Record<string, unknown>;
    history?: NativeHistory;
    hotkey_binding?: unknown;
  } = {},
) {
  const history = options.history ?? new NativeHistory(3);
  const shell = new FakeShell("settings")
    .on("get_settings", () => structuredClone({ ...STORED_SETTINGS, ...options.stored }))
    .on("get_hotkey_binding", () => options.hotkey_binding ?? null)
    .on("list_microphones", () => [
      { id: "Mic A", name: "Mic A", is_default: false },
      { id: "Mic B", name: "Mic B", is_default: true },
    ])
    .on("get_history", () => history.list())
    .on("delete_history_entry", (args) => history.remove(args?.id))
    .on("get_hardware_id", () => "a".repeat(64))
    .on("get_remote_config", () => ({
      maintenance: false,
      min_version: "1.0.0",
      message: null,
      version_ok: true,
    }))
    .on("get_available_keys", () => ["V", "C", "End"])
    .on("get_available_modifiers", () => ["Ctrl", "Shift", "Alt", "Win"])
    .on("get_preset_sequences", () => [
      { name: "Coller (Ctrl+V)", steps: [{ modifiers: ["Ctrl"], key: "V" }] },
    ])
    .on("get_auth_state", () => ({ is_authenticated: false, user: null }))
    .on("get_current_version", () => "1.0.0");
  return { shell, history };
}
