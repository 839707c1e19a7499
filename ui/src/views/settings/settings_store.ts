// The one state all six tabs read and change: the nineteen settings, the view fields, the mount
// sequence, the event reactions and the autosave. Tabs call its methods; the view re-renders on
// every change it reports.
import { emit_event, invoke_command } from "../../bridge";
import { apply_ui_language, change_language } from "../../i18n/i18n";
import { clamp_volume, move_slider, press_mute, PREVIEW_DELAY_MS } from "./appearance_logic";
import {
  delete_entries,
  position_of,
  prune_selection,
  toggle_all,
  toggle_selection,
} from "./history_selection";
import { HotkeyCapture } from "./hotkey_capture";
import type { CaptureKind } from "./hotkey_text";
import { FALLBACK_KEYS, FALLBACK_MODIFIERS, KEY_SEQUENCE_TEST_DELAY_MS } from "./key_sequence_edit";
import {
  DEFAULT_SETTINGS,
  FALLBACK_REMOTE_CONFIG,
  hotkey_binding_from,
  overlay_update_payload,
  settings_from_stored,
  settings_payload,
  setting_changed,
  type AuthState,
  type HistoryEntry,
  type HotkeyBinding,
  type KeySequencePreset,
  type MicrophoneInfo,
  type RemoteConfig,
  type SettingKey,
  type SettingsData,
  type TabId,
  type UpdateStatus,
} from "./settings_model";
import { play_sound_asset, preview_sound, type PlaySound } from "./sound_player";

export const AUTOSAVE_DELAY_MS = 500;
export const AUTOSAVE_GRACE_MS = 100;
export const SAVED_STATUS_MS = 2000;

export type SaveStatus = "idle" | "saving" | "saved";

export interface SettingsViewState {
  settings: SettingsData;
  active_tab: TabId;
  loading: boolean;
  microphones: MicrophoneInfo[];
  hotkey_display: string;
  cancel_hotkey_display: string;
  /** Set where the desktop gives no global shortcut: the user binds the command instead. */
  hotkey_binding: HotkeyBinding | null;
  capturing_hotkey: boolean;
  capturing_cancel_hotkey: boolean;
  muted: boolean;
  volume_before_mute: number;
  new_word: string;
  available_keys: string[];
  available_modifiers: string[];
  preset_sequences: KeySequencePreset[];
  history_entries: HistoryEntry[];
  /** Identities of the selected entries (see history_selection), in the order selected. */
  selected_history: string[];
  deleting_history: boolean;
  hardware_id_text: string;
  remote_config_state: RemoteConfig | null;
  auth_state: AuthState;
  auth_error: string | null;
  update_status: UpdateStatus | null;
  app_version_text: string;
  save_status: SaveStatus;
}

export function initial_view_state(): SettingsViewState {
  return {
    settings: DEFAULT_SETTINGS,
    active_tab: "general",
    loading: true,
    microphones: [],
    hotkey_display: DEFAULT_SETTINGS.hotkey,
    cancel_hotkey_display: DEFAULT_SETTINGS.cancel_hotkey,
    hotkey_binding: null,
    capturing_hotkey: false,
    capturing_cancel_hotkey: false,
    muted: false,
    volume_before_mute: 100,
    new_word: "",
    available_keys: [],
    available_modifiers: [],
    preset_sequences: [],
    history_entries: [],
    selected_history: [],
    deleting_history: false,
    hardware_id_text: "",
    remote_config_state: null,
    auth_state: { is_authenticated: false, user: null },
    auth_error: null,
    update_status: null,
    app_version_text: "",
    save_status: "idle",
  };
}

function text_list(value: unknown): string[] {
  return Array.isArray(value)
    ? value.filter((item): item is string => typeof item === "string")
    : [];
}

export class SettingsStore {
  state: SettingsViewState = initial_view_state();

  private listeners = new Set<() => void>();
  private autosave_suppressed = true;
  private pending_save: ReturnType<typeof setTimeout> | null = null;
  private pending_preview: ReturnType<typeof setTimeout> | null = null;
  /** True once the stored settings have been read; until then nothing may be written back. */
  private settings_loaded = false;
  /** Settings the user changed, which a late load must not overwrite. */
  private touched = new Set<SettingKey>();
  private readonly capture = new HotkeyCapture({
    shown: (kind) =>
      kind === "record" ? this.state.hotkey_display : this.state.cancel_hotkey_display,
    other: (kind) =>
      kind === "record" ? this.state.settings.cancel_hotkey : this.state.settings.hotkey,
    begin: (kind) =>
      this.update(
        kind === "record" ? { capturing_hotkey: true } : { capturing_cancel_hotkey: true },
      ),
    finish: (kind, shown, text) => {
      if (kind === "record") {
        this.update({ capturing_hotkey: false, hotkey_display: shown });
        if (text !== null) this.set_setting("hotkey", text);
      } else {
        this.update({ capturing_cancel_hotkey: false, cancel_hotkey_display: shown });
        if (text !== null) this.set_setting("cancel_hotkey", text);
      }
    },
  });

  constructor(private readonly play: PlaySound = play_sound_asset) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private update(changes: Partial<SettingsViewState>): void {
    this.state = { ...this.state, ...changes };
    for (const listener of [...this.listeners]) listener();
  }

  // ---- Settings and autosave ----

  /** A change of one setting by the user; saved 500 ms after the last of a series. */
  set_setting<K extends SettingKey>(key: K, value: SettingsData[K]): void {
    if (!setting_changed(this.state.settings[key], value)) return;
    this.update({ settings: { ...this.state.settings, [key]: value } });
    this.touched.add(key);
    if (this.autosave_suppressed) return;
    if (this.pending_save !== null) clearTimeout(this.pending_save);
    this.pending_save = setTimeout(() => {
      this.pending_save = null;
      void this.save_all_settings();
    }, AUTOSAVE_DELAY_MS);
  }

  set_ui_language(code: string): void {
    change_language(code);
    this.set_setting("ui_language", code);
  }

  private apply_stored(stored: Record<string, unknown>, keep: ReadonlySet<SettingKey>): void {
    const loaded = settings_from_stored(this.state.settings, stored);
    const settings = { ...loaded };
    for (const key of keep)
      (settings as Record<SettingKey, unknown>)[key] = this.state.settings[key];
    const changes: Partial<SettingsViewState> = { settings };
    if (!this.state.capturing_hotkey) changes.hotkey_display = settings.hotkey;
    if (!this.state.capturing_cancel_hotkey) changes.cancel_hotkey_display = settings.cancel_hotkey;
    if (!keep.has("notification_volume") && settings.notification_volume === 0)
      changes.muted = true;
    this.update(changes);
    if (!keep.has("ui_language")) apply_ui_language(stored.ui_language);
  }

  private async save_all_settings(): Promise<void> {
    this.update({ save_status: "saving" });
    if (!this.settings_loaded) {
      // The first load failed: read the stored settings now, under the user's own changes,
      // rather than overwrite them with the start values.
      try {
        const stored = await invoke_command<Record<string, unknown> | null>("get_settings");
        this.apply_stored(stored ?? {}, this.touched);
        this.settings_loaded = true;
      } catch (error) {
        console.error(
          "Failed to save settings:",
          `stored settings still unread (${String(error)})`,
        );
        this.update({ save_status: "idle" });
        return;
      }
    }
    const settings = settings_payload(this.state.settings);
    try {
      await invoke_command("save_settings", { settings });
    } catch (error) {
      console.error("Failed to save settings:", error);
      this.update({ save_status: "idle" });
      return;
    }
    this.update({ save_status: "saved" });
    emit_event("overlay-settings-updated", overlay_update_payload(settings)).catch(() => {});
    setTimeout(() => this.update({ save_status: "idle" }), SAVED_STATUS_MS);
  }

  // ---- Mount sequence ----

  /** Loads everything the tabs show, one command at a time; always reaches its end. */
  async mount(): Promise<void> {
    const stored_microphone = await this.load_settings_state();
    await this.load_hotkey_binding();
    await this.load_microphones(stored_microphone);
    await this.load_history();
    await this.load_account_data();
    await this.load_key_sequence_data();
    await this.load_auth_state();
    await this.load_version();
    this.update({ loading: false });
    setTimeout(() => {
      this.autosave_suppressed = false;
    }, AUTOSAVE_GRACE_MS);
  }

  private async load_settings_state(): Promise<string> {
    try {
      const stored = (await invoke_command<Record<string, unknown> | null>("get_settings")) ?? {};
      this.apply_stored(stored, new Set());
      this.settings_loaded = true;
      const microphone = stored.microphone_id;
      return typeof microphone === "string" ? microphone : "";
    } catch (error) {
      console.warn("Settings not loaded yet:", error);
      return "";
    }
  }

  private async load_hotkey_binding(): Promise<void> {
    try {
      const binding = await invoke_command<unknown>("get_hotkey_binding");
      this.update({ hotkey_binding: hotkey_binding_from(binding) });
    } catch (error) {
      console.warn("Failed to load the hotkey binding:", error);
    }
  }

  private async load_microphones(stored_microphone: string): Promise<void> {
    try {
      const list = await invoke_command<MicrophoneInfo[]>("list_microphones");
      const microphones = Array.isArray(list) ? list : [];
      this.update({ microphones });
      if (microphones.length > 0 && stored_microphone === "") {
        const chosen = microphones.find((mic) => mic.is_default) ?? microphones[0];
        this.update({ settings: { ...this.state.settings, microphone_id: chosen.id } });
      }
    } catch (error) {
      console.warn("Failed to load microphones:", error);
    }
  }

  private set_history(entries: HistoryEntry[]): void {
    this.update({
      history_entries: entries,
      selected_history: prune_selection(this.state.selected_history, entries),
    });
  }

  async load_history(prefix = "Failed to load history:"): Promise<void> {
    try {
      const entries = await invoke_command<HistoryEntry[]>("get_history");
      this.set_history(Array.isArray(entries) ? entries : []);
    } catch (error) {
      console.warn(prefix, error);
    }
  }

  private async load_account_data(): Promise<void> {
    try {
      const id = await invoke_command<string>("get_hardware_id");
      this.update({ hardware_id_text: typeof id === "string" ? id : "" });
      const config = await invoke_command<RemoteConfig>("get_remote_config");
      this.update({ remote_config_state: config ?? FALLBACK_REMOTE_CONFIG });
    } catch (error) {
      console.warn("Failed to load account data:", error);
      this.update({ remote_config_state: FALLBACK_REMOTE_CONFIG });
    }
  }

  private async load_key_sequence_data(): Promise<void> {
    try {
      const keys = await invoke_command<string[]>("get_available_keys");
      this.update({ available_keys: text_list(keys) });
      const modifiers = await invoke_command<string[]>("get_available_modifiers");
      this.update({ available_modifiers: text_list(modifiers) });
      const presets = await invoke_command<KeySequencePreset[]>("get_preset_sequences");
      this.update({ preset_sequences: Array.isArray(presets) ? presets : [] });
    } catch (error) {
      console.warn("Failed to load key sequence data:", error);
      this.update({ available_keys: FALLBACK_KEYS, available_modifiers: FALLBACK_MODIFIERS });
    }
  }

  private async load_auth_state(): Promise<void> {
    try {
      const auth = await invoke_command<AuthState>("get_auth_state");
      if (auth) this.update({ auth_state: auth });
    } catch (error) {
      console.error("Failed to load auth state:", error);
    }
  }

  private async load_version(): Promise<void> {
    try {
      const version = await invoke_command<string>("get_current_version");
      if (typeof version === "string") this.update({ app_version_text: version });
    } catch (error) {
      console.error("Failed to get current version:", error);
    }
  }

  // ---- Events ----

  on_update_status(payload: unknown): void {
    if (payload === null || typeof payload !== "object") return;
    const status = payload as UpdateStatus;
    const changes: Partial<SettingsViewState> = { update_status: status };
    if (typeof status.current_version === "string" && status.current_version !== "")
      changes.app_version_text = status.current_version;
    this.update(changes);
  }

  on_history_updated(): void {
    void this.load_history("Failed to refresh history:");
  }

  on_auth_state_changed(payload: unknown): void {
    console.log("Auth state changed:", payload);
    if (payload !== null && typeof payload === "object")
      this.update({ auth_state: payload as AuthState, auth_error: null });
    else this.update({ auth_error: null });
  }

  on_auth_error(payload: unknown): void {
    console.error("Auth error:", payload);
    this.update({
      auth_error: typeof payload === "string" ? payload : String(payload ?? ""),
      active_tab: "account",
    });
  }

  // ---- View fields ----

  set_active_tab(tab: TabId): void {
    this.update({ active_tab: tab });
  }

  set_new_word(text: string): void {
    this.update({ new_word: text });
  }

  clear_auth_error(): void {
    this.update({ auth_error: null });
  }

  // ---- General tab ----

  add_word(): void {
    const word = this.state.new_word.trim().toLowerCase();
    if (word === "") return;
    const words = this.state.settings.format_remove_words;
    if (!words.includes(word)) this.set_setting("format_remove_words", [...words, word]);
    this.update({ new_word: "" });
  }

  remove_word(word: string): void {
    this.set_setting(
      "format_remove_words",
      this.state.settings.format_remove_words.filter((w) => w !== word),
    );
  }

  /** Starts listening for a new record or cancel hotkey; one capture at a time. */
  start_capture(kind: CaptureKind): Promise<void> {
    return this.capture.start(kind);
  }

  // ---- Appearance tab ----

  private volume_state() {
    return {
      notification_volume: this.state.settings.notification_volume,
      muted: this.state.muted,
      volume_before_mute: this.state.volume_before_mute,
    };
  }

  choose_sound(sound_id: string): void {
    this.set_setting("notification_sound", sound_id);
    preview_sound(this.play, sound_id, this.state.settings.notification_volume);
  }

  press_mute(): void {
    const next = press_mute(this.volume_state());
    this.update({ muted: next.muted, volume_before_mute: next.volume_before_mute });
    this.set_setting("notification_volume", next.notification_volume);
    if (next.play !== null)
      preview_sound(this.play, this.state.settings.notification_sound, next.play);
  }

  move_volume(value: number): void {
    const next = move_slider(this.volume_state(), value);
    this.update({ muted: next.muted, volume_before_mute: next.volume_before_mute });
    this.set_setting("notification_volume", next.notification_volume);
    if (this.pending_preview !== null) clearTimeout(this.pending_preview);
    this.pending_preview = null;
    if (!next.preview) return;
    const sound = this.state.settings.notification_sound;
    this.pending_preview = setTimeout(() => {
      this.pending_preview = null;
      preview_sound(this.play, sound, value);
    }, PREVIEW_DELAY_MS);
  }

  /** The volume the slider and its value show. */
  get shown_volume(): number {
    return this.state.muted ? 0 : clamp_volume(this.state.settings.notification_volume);
  }

  // ---- Sequences tab ----

  test_key_sequence(): void {
    setTimeout(() => {
      invoke_command("execute_key_sequence").catch((error: unknown) =>
        console.error("Failed to execute key sequence:", error),
      );
    }, KEY_SEQUENCE_TEST_DELAY_MS);
  }

  // ---- History tab ----

  toggle_history_entry(key: string): void {
    this.update({ selected_history: toggle_selection(this.state.selected_history, key) });
  }

  toggle_all_history(): void {
    this.update({
      selected_history: toggle_all(this.state.selected_history, this.state.history_entries),
    });
  }

  private async fetch_history(): Promise<HistoryEntry[]> {
    const entries = await invoke_command<HistoryEntry[]>("get_history");
    return Array.isArray(entries) ? entries : [];
  }

  /** Deletes the selected entries; one deletion at a time, a second press meanwhile does nothing. */
  async delete_selected_history(): Promise<void> {
    if (this.state.deleting_history || this.state.selected_history.length === 0) return;
    const keys = [...this.state.selected_history];
    this.update({ deleting_history: true });
    try {
      await delete_entries(keys, {
        get_history: () => this.fetch_history(),
        delete_entry: async (id) => {
          await invoke_command("delete_history_entry", { id });
        },
      });
      this.update({ selected_history: [] });
    } catch (error) {
      console.error("Failed to delete entries:", error);
    } finally {
      // Also after a failure: what is left selected must name what is really there.
      await this.load_history();
      this.update({ deleting_history: false });
    }
  }

  /** Puts an entry's whole text on the clipboard through the native side; failures are silent. */
  async copy_history_entry(key: string): Promise<void> {
    try {
      const index = position_of(key, await this.fetch_history());
      if (index >= 0) await invoke_command("copy_history_entry", { index });
    } catch {
      // Nothing is shown for a copy.
    }
  }

  // ---- Account and About tabs ----

  login(): void {
    invoke_command("login").catch(() => {});
  }

  open_url(url: string): void {
    invoke_command("open_url", { url }).catch(() => {});
  }

  run_update_check(): void {
    invoke_command("check_for_updates").catch((error: unknown) =>
      console.error("Failed to check for updates:", error),
    );
  }

  run_update_install(): void {
    invoke_command("install_update").catch((error: unknown) =>
      console.error("Failed to install update:", error),
    );
  }

  dispose(): void {
    this.capture.dispose();
    if (this.pending_save !== null) clearTimeout(this.pending_save);
    if (this.pending_preview !== null) clearTimeout(this.pending_preview);
    this.listeners.clear();
  }
}
