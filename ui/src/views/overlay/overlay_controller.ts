// The overlay's state outside the rendering library: phase, look, smoothed level, the recording
// timer and whether the frame loop runs. Events and clicks come in as method calls; the view
// subscribes and renders whatever `state` holds. The level is not part of that state: it changes
// many times a second and only the waveform draws it, so it goes to the level watchers alone.
import { invoke_command } from "../../bridge";
import { apply_ui_language } from "../../i18n/i18n";
import {
  INITIAL_OVERLAY_LOOK,
  look_from_settings,
  refreshed_look,
  updated_look,
  type OverlayLook,
  type StoredSettings,
} from "./overlay_look";

export type OverlayPhase = "startup" | "recording" | "sending" | "done" | "error";

export const TIMER_WARNING_SECS = 43_200;
export const TIMER_LIMIT_SECS = 86_400;

export interface OverlayState {
  phase: OverlayPhase;
  error_text: string;
  look: OverlayLook;
  elapsed: number;
  warning: boolean;
  /** While true, the waveform is drawn again at every display frame. */
  frame_loop: boolean;
}

/** The smoothed level and its changes, as the waveform reads them. */
export interface LevelSource {
  readonly level: number;
  /** Levels applied so far, one per value received. */
  readonly levels_applied: number;
  watch_level(watcher: () => void): () => void;
  /** Applies the levels that wait in the web process, before a frame is drawn. */
  pull_levels(): void;
}

/** Minutes and seconds, at least two digits each; minutes are never folded into hours. */
export function format_elapsed(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(whole / 60))}:${pad(whole % 60)}`;
}

const RECORDING_STATES = new Set(["recording", "sending", "done"]);

export class OverlayController implements LevelSource {
  state: OverlayState = {
    phase: "startup",
    error_text: "",
    look: INITIAL_OVERLAY_LOOK,
    elapsed: 0,
    warning: false,
    frame_loop: false,
  };

  private accumulator = 0;
  private applied = 0;
  private level_reader: (() => ArrayLike<number>) | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private timer_start = 0;
  private listeners = new Set<() => void>();
  private level_watchers = new Set<() => void>();

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** `watcher` is told of every new level; it reads `level`. */
  watch_level(watcher: () => void): () => void {
    this.level_watchers.add(watcher);
    return () => this.level_watchers.delete(watcher);
  }

  /** The smoothed level, 0 to 1. */
  get level(): number {
    return this.accumulator;
  }

  get levels_applied(): number {
    return this.applied;
  }

  /**
   * Levels come from `reader` at each frame instead of one event each; applied one by one all the
   * same.
   */
  read_levels_from(reader: (() => ArrayLike<number>) | null): void {
    this.level_reader = reader;
  }

  pull_levels(): void {
    if (!this.level_reader) return;
    const values = this.level_reader();
    for (let i = 0; i < values.length; i++) this.apply_level(values[i]);
  }

  get timer_running(): boolean {
    return this.timer !== null;
  }

  get frame_loop_running(): boolean {
    return this.state.frame_loop;
  }

  private update(changes: Partial<OverlayState>): void {
    this.state = { ...this.state, ...changes };
    for (const listener of [...this.listeners]) listener();
  }

  async load_settings(): Promise<void> {
    try {
      const settings = ((await invoke_command<StoredSettings | null>("get_settings")) ??
        {}) as StoredSettings;
      this.update({ look: look_from_settings(this.state.look, settings) });
      apply_ui_language(settings.ui_language);
    } catch (error) {
      console.warn("Could not load settings:", error);
    }
  }

  on_recording_state(payload: unknown): void {
    if (typeof payload !== "string" || !RECORDING_STATES.has(payload)) return;
    // The levels sent before the state come first, as the events would have.
    this.pull_levels();
    this.update({ phase: payload as OverlayPhase, error_text: "" });
    if (payload === "recording") {
      invoke_command<StoredSettings | null>("get_settings").then(
        (settings) => this.update({ look: refreshed_look(this.state.look, settings ?? {}) }),
        () => {},
      );
      this.start_timer();
    } else {
      this.stop_timer();
    }
    if (payload === "done") this.stop_frame_loop();
    else this.start_frame_loop();
  }

  on_recording_error(payload: unknown): void {
    this.stop_timer();
    this.update({ phase: "error", error_text: typeof payload === "string" ? payload : "" });
  }

  on_startup_message(payload: unknown): void {
    const hotkey = typeof payload === "string" ? payload : this.state.look.hotkey;
    this.update({ phase: "startup", look: { ...this.state.look, hotkey } });
  }

  on_settings_updated(payload: unknown): void {
    if (payload === null || typeof payload !== "object") return;
    const settings = payload as StoredSettings;
    const look = updated_look(this.state.look, settings);
    this.update({ look });
    const position = settings.overlay_position;
    if (typeof position === "string" && position !== "")
      invoke_command("reposition_overlay", { position }).catch(() => {});
    apply_ui_language(settings.ui_language);
  }

  on_audio_level(payload: unknown): void {
    this.apply_level(payload);
    for (const watcher of [...this.level_watchers]) watcher();
  }

  private apply_level(payload: unknown): void {
    const value = typeof payload === "number" && Number.isFinite(payload) ? payload : 0;
    this.accumulator = 0.5 * this.accumulator + 0.5 * value;
    this.applied++;
  }

  /**
   * The native side hides the window after a cancel (button or cancel hotkey) and at the 24-hour
   * limit without sending a state, so a hidden window is the sign that nothing is being recorded
   * any more: nothing keeps ticking for a window nobody sees.
   */
  on_hidden(): void {
    this.stop_timer();
    this.stop_frame_loop();
  }

  async validate(): Promise<void> {
    if (this.state.phase !== "recording") return;
    try {
      await invoke_command("stop_recording");
    } catch (error) {
      console.error("Failed to stop recording:", error);
    }
  }

  async cancel(): Promise<void> {
    if (this.state.phase !== "recording") return;
    try {
      await invoke_command("cancel_recording");
      // No state event follows a cancel; the recording is over.
      this.stop_timer();
      this.stop_frame_loop();
    } catch (error) {
      console.error("Failed to cancel recording:", error);
    }
  }

  dispose(): void {
    this.listeners.clear();
    this.level_watchers.clear();
    this.stop_timer();
    this.stop_frame_loop();
  }

  private start_timer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer_start = Date.now();
    this.update({ elapsed: 0, warning: false });
    this.timer = setInterval(() => this.tick(), 1000);
  }

  private tick(): void {
    const elapsed = Math.floor((Date.now() - this.timer_start) / 1000);
    const warning =
      this.state.warning || (elapsed >= TIMER_WARNING_SECS && elapsed < TIMER_LIMIT_SECS);
    this.update({ elapsed, warning });
    // The native watchdog stops the recording at the limit and sends no state: stop counting.
    if (elapsed >= TIMER_LIMIT_SECS) {
      if (this.timer !== null) clearInterval(this.timer);
      this.timer = null;
      this.stop_frame_loop();
    }
  }

  private stop_timer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    if (this.state.elapsed !== 0 || this.state.warning) this.update({ elapsed: 0, warning: false });
  }

  // The frames themselves are requested by the waveform while it is shown: nothing else on the
  // overlay changes from one frame to the next.
  private start_frame_loop(): void {
    if (!this.state.frame_loop) this.update({ frame_loop: true });
  }

  private stop_frame_loop(): void {
    if (this.state.frame_loop) this.update({ frame_loop: false });
  }
}
