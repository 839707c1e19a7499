// The nineteen settings as the page holds them, the rules that copy stored values in, and the forms
// they leave in. Pure data: no commands, no timers.

export interface KeyStep {
  modifiers: string[];
  key: string;
}

export interface KeySequence {
  enabled: boolean;
  steps: KeyStep[];
  delay_ms: number;
}

export interface SettingsData {
  microphone_id: string;
  hotkey: string;
  cancel_hotkey: string;
  language: string;
  notification_sound: string;
  notification_volume: number;
  overlay_bg: string;
  wave_color: string;
  wave_effect: string;
  show_timer: boolean;
  overlay_position: string;
  key_sequence: KeySequence;
  warm_capture_enabled: boolean;
  enable_agc: boolean;
  history_enabled: boolean;
  ui_language: string;
  format_newline_after_sentence: boolean;
  format_remove_repetitions: boolean;
  format_remove_words: string[];
}

export type SettingKey = keyof SettingsData;

/** The order in which `save_settings` receives the keys. */
export const SETTINGS_KEYS: readonly SettingKey[] = [
  "microphone_id",
  "hotkey",
  "cancel_hotkey",
  "language",
  "notification_sound",
  "notification_volume",
  "overlay_bg",
  "wave_color",
  "wave_effect",
  "show_timer",
  "overlay_position",
  "key_sequence",
  "warm_capture_enabled",
  "enable_agc",
  "history_enabled",
  "ui_language",
  "format_newline_after_sentence",
  "format_remove_repetitions",
  "format_remove_words",
];

/** The application's defaults, except `ui_language`, which the page never sends empty. */
export const DEFAULT_SETTINGS: SettingsData = {
  microphone_id: "",
  hotkey: "F9",
  cancel_hotkey: "Escape",
  language: "fr",
  notification_sound: "notification",
  notification_volume: 100,
  overlay_bg: "violet",
  wave_color: "cyan",
  wave_effect: "default",
  show_timer: true,
  overlay_position: "center",
  key_sequence: { enabled: true, steps: [{ modifiers: ["Ctrl"], key: "V" }], delay_ms: 50 },
  warm_capture_enabled: false,
  enable_agc: true,
  history_enabled: true,
  ui_language: "fr",
  format_newline_after_sentence: false,
  format_remove_repetitions: false,
  format_remove_words: [],
};

const TEXT_KEYS = [
  "microphone_id",
  "hotkey",
  "cancel_hotkey",
  "language",
  "notification_sound",
  "overlay_bg",
  "wave_color",
  "wave_effect",
  "overlay_position",
  "ui_language",
] as const;

const TRUE_UNLESS_SET = ["show_timer", "enable_agc", "history_enabled"] as const;
const FALSE_UNLESS_SET = [
  "warm_capture_enabled",
  "format_newline_after_sentence",
  "format_remove_repetitions",
] as const;

/**
 * Stored values over `current`: texts only when non-empty, the volume whenever it is a number
 * (0 included), booleans and the word list always (their default when absent), the key sequence
 * when present.
 */
export function settings_from_stored(
  current: SettingsData,
  stored: Record<string, unknown>,
): SettingsData {
  const next: SettingsData = { ...current };
  for (const key of TEXT_KEYS) {
    const value = stored[key];
    if (typeof value === "string" && value !== "") next[key] = value;
  }
  const volume = stored.notification_volume;
  if (typeof volume === "number" && Number.isFinite(volume)) next.notification_volume = volume;
  for (const key of TRUE_UNLESS_SET) {
    const value = stored[key];
    next[key] = typeof value === "boolean" ? value : true;
  }
  for (const key of FALSE_UNLESS_SET) {
    const value = stored[key];
    next[key] = typeof value === "boolean" ? value : false;
  }
  const words = stored.format_remove_words;
  next.format_remove_words = Array.isArray(words)
    ? words.filter((word): word is string => typeof word === "string")
    : [];
  const sequence = stored.key_sequence;
  if (sequence !== null && typeof sequence === "object")
    next.key_sequence = sequence as KeySequence;
  return next;
}

/** The argument of `save_settings`: exactly the nineteen keys, in their order. */
export function settings_payload(settings: SettingsData): SettingsData {
  const payload = {} as Record<SettingKey, unknown>;
  for (const key of SETTINGS_KEYS) payload[key] = settings[key];
  return payload as unknown as SettingsData;
}

/** What the overlay hears after a save, in this key order. */
export function overlay_update_payload(settings: SettingsData) {
  return {
    overlay_bg: settings.overlay_bg,
    wave_color: settings.wave_color,
    wave_effect: settings.wave_effect,
    show_timer: settings.show_timer,
    overlay_position: settings.overlay_position,
    ui_language: settings.ui_language,
  };
}

/** Texts, numbers and booleans change by value; the sequence and the word list by identity. */
export function setting_changed<K extends SettingKey>(
  old_value: SettingsData[K],
  new_value: SettingsData[K],
): boolean {
  return !Object.is(old_value, new_value);
}

export interface MicrophoneInfo {
  id: string;
  name: string;
  is_default: boolean;
}

export interface HistoryEntry {
  id: string;
  timestamp: string;
  text: string;
  mode: string;
}

export interface KeySequencePreset {
  name: string;
  steps: KeyStep[];
}

export interface AuthState {
  is_authenticated: boolean;
  user: { id: string; email: string | null } | null;
}

/**
 * How to bind the toggle command on a desktop that gives applications no global shortcut:
 * `desktop` is "gnome", "sway", "hyprland" or "" (another one), `command` what the key runs.
 */
export interface HotkeyBinding {
  desktop: string;
  command: string;
}

/** The key of the sentence that tells how, on that desktop. */
export function hotkey_binding_text_key(binding: HotkeyBinding): string {
  const named = ["gnome", "sway", "hyprland"].includes(binding.desktop) ? binding.desktop : "other";
  return `settings.general.hotkeyBinding.${named}`;
}

/** A binding from the native answer; null for anything else. */
export function hotkey_binding_from(value: unknown): HotkeyBinding | null {
  if (value === null || typeof value !== "object") return null;
  const { desktop, command } = value as Record<string, unknown>;
  if (typeof desktop !== "string" || typeof command !== "string" || command === "") return null;
  return { desktop, command };
}

export interface RemoteConfig {
  maintenance: boolean;
  min_version: string;
  message: string | null;
  version_ok: boolean;
}

export const FALLBACK_REMOTE_CONFIG: RemoteConfig = {
  maintenance: false,
  min_version: "1.0.0",
  message: null,
  version_ok: true,
};

export interface UpdateStatus {
  status: string;
  version: string | null;
  current_version: string | null;
  progress: number | null;
  error: string | null;
}

export const SETTINGS_TABS = [
  { id: "account", icon: "user" },
  { id: "general", icon: "gear" },
  { id: "sequences", icon: "keyboard" },
  { id: "appearance", icon: "palette" },
  { id: "history", icon: "clock" },
  { id: "about", icon: "info" },
] as const;

export type TabId = (typeof SETTINGS_TABS)[number]["id"];
