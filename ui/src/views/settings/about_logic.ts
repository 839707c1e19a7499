import type { UpdateStatus } from "./settings_model";

export type StatusTone = "textSecondary" | "accent" | "success" | "error";

export interface StatusLine {
  /** A translation key with its values, or a text to show as received. */
  key?: string;
  values?: Record<string, unknown>;
  text?: string;
  tone: StatusTone;
}

/** Halves upwards, as the percentage is shown. */
function rounded_progress(progress: number | null | undefined): number {
  return typeof progress === "number" && Number.isFinite(progress) ? Math.floor(progress + 0.5) : 0;
}

export function update_status_line(status: UpdateStatus | null): StatusLine | null {
  switch (status?.status) {
    case "checking":
      return { key: "settings.about.checking", tone: "textSecondary" };
    case "available":
      return {
        key: "settings.about.updateAvailable",
        values: { version: status.version ?? "" },
        tone: "accent",
      };
    case "downloading":
      return {
        key: "settings.about.downloading",
        values: { progress: rounded_progress(status.progress) },
        tone: "accent",
      };
    case "ready":
      return { key: "settings.about.restarting", tone: "success" };
    case "up-to-date":
      return { key: "settings.about.upToDate", tone: "success" };
    case "error":
      return typeof status.error === "string" && status.error !== ""
        ? { text: status.error, tone: "error" }
        : { key: "settings.about.updateError", tone: "error" };
    default:
      return null;
  }
}

/** Width of the progress fill in percent, unrounded, within 0-100. */
export function progress_fill(status: UpdateStatus | null): number {
  const progress = status?.progress;
  if (typeof progress !== "number" || !Number.isFinite(progress)) return 0;
  return Math.min(100, Math.max(0, progress));
}

export function check_disabled(status: UpdateStatus | null): boolean {
  return status?.status === "checking" || status?.status === "downloading";
}
