// Listens for a new record or cancel hotkey. The native hotkey is switched off for the capture,
// so pressing the old combination does not start a recording, and on again however it ends.
import { invoke_command } from "../../bridge";
import { judge_capture_key, type CaptureKind, type KeyPress } from "./hotkey_text";

export const HOTKEY_CAPTURE_TIMEOUT_MS = 10_000;

export interface CaptureHost {
  /** The text the field shows now, restored when the capture ends without a key. */
  shown(kind: CaptureKind): string;
  /** The hotkey the captured one must not equal. */
  other(kind: CaptureKind): string;
  begin(kind: CaptureKind): void;
  /** `text` is the new hotkey, or null when the previous one stays. */
  finish(kind: CaptureKind, shown: string, text: string | null): void;
}

interface Running {
  kind: CaptureKind;
  before: string;
  timeout: ReturnType<typeof setTimeout>;
  on_key: (event: KeyboardEvent) => void;
}

export class HotkeyCapture {
  private running: Running | null = null;
  private starting = false;
  private disposed = false;

  constructor(private readonly host: CaptureHost) {}

  get active(): boolean {
    return this.starting || this.running !== null;
  }

  async start(kind: CaptureKind): Promise<void> {
    if (this.active || this.disposed) return;
    this.starting = true;
    const before = this.host.shown(kind);
    // Shown at once, so a second click cannot start another capture during the await.
    this.host.begin(kind);
    await invoke_command("disable_hotkey").catch(() => {});
    this.starting = false;
    if (this.disposed) return;
    const on_key = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      this.judge(event);
    };
    const timeout = setTimeout(() => this.end(null), HOTKEY_CAPTURE_TIMEOUT_MS);
    this.running = { kind, before, timeout, on_key };
    window.addEventListener("keydown", on_key, true);
  }

  private judge(press: KeyPress): void {
    if (!this.running) return;
    const { kind } = this.running;
    const verdict = judge_capture_key(kind, press, this.host.other(kind));
    if (verdict.action === "restore") this.end(null);
    else if (verdict.action === "accept") this.end(verdict.text);
  }

  private stop(): Running | null {
    const running = this.running;
    if (!running) return null;
    this.running = null;
    clearTimeout(running.timeout);
    window.removeEventListener("keydown", running.on_key, true);
    return running;
  }

  private end(text: string | null): void {
    const running = this.stop();
    if (!running) return;
    this.host.finish(running.kind, text ?? running.before, text);
    invoke_command("enable_hotkey").catch(() => {});
  }

  dispose(): void {
    this.disposed = true;
    this.stop();
  }
}
