// The recording overlay: start-up banner, then the waveform between the validate and cancel
// buttons with the timer below, then the sending, copied or error notice. Colours come in as
// custom properties; every rule lives in the style sheet.
import { useEffect, useMemo } from "preact/hooks";

import { start_window_drag, value_reader } from "../bridge";
import { use_translation } from "../i18n/use_translation";
import { OverlayController, format_elapsed } from "./overlay/overlay_controller";
import { overlay_colours } from "./overlay/overlay_theme";
import { WaveformCanvas } from "./overlay/waveform_canvas";
import { use_events } from "./use_events";
import { use_subscription } from "./use_store";

export { INITIAL_OVERLAY_LOOK, look_from_settings } from "./overlay/overlay_look";
export type { OverlayLook } from "./overlay/overlay_look";

export function OverlayView({ controller: given }: { controller?: OverlayController }) {
  const controller = useMemo(() => given ?? new OverlayController(), [given]);
  use_subscription(controller);
  const { t } = use_translation();
  // In the application the levels wait in shared memory and are read at each frame; elsewhere
  // each comes as an event.
  const levels_read = useMemo(() => {
    const reader = value_reader("audio-level");
    controller.read_levels_from(reader);
    return reader !== null;
  }, [controller]);

  use_events([
    ...(levels_read
      ? []
      : [["audio-level", (payload: unknown) => controller.on_audio_level(payload)] as const]),
    ["recording-state", (payload) => controller.on_recording_state(payload)],
    ["recording-error", (payload) => controller.on_recording_error(payload)],
    ["show-startup-message", (payload) => controller.on_startup_message(payload)],
    ["overlay-settings-updated", (payload) => controller.on_settings_updated(payload)],
  ]);

  useEffect(() => {
    controller.load_settings();
    const on_visibility = () => {
      if (document.visibilityState === "hidden") controller.on_hidden();
    };
    document.addEventListener("visibilitychange", on_visibility);
    return () => {
      document.removeEventListener("visibilitychange", on_visibility);
      controller.dispose();
    };
  }, [controller]);

  const { phase, look, error_text, elapsed, warning, frame_loop } = controller.state;
  const colours = overlay_colours(look.overlay_bg, look.wave_color);
  const custom = {
    "--bg": colours.bg,
    "--bg-cc": `${colours.bg}cc`,
    "--text-cc": `${colours.text}cc`,
    "--wave": colours.wave,
    "--wave-20": `${colours.wave}20`,
    "--wave-25": `${colours.wave}25`,
    "--wave-50": `${colours.wave}50`,
    "--wave-60": `${colours.wave}60`,
  };

  const on_bar_press = (event: MouseEvent) => {
    if ((event.target as Element | null)?.closest("button")) return;
    if (controller.state.look.overlay_position === "cursor") start_window_drag().catch(() => {});
  };

  return (
    <div
      class="overlay-view"
      data-phase={phase}
      data-position={look.overlay_position}
      style={custom}
    >
      <div class="overlay-bar" onMouseDown={on_bar_press}>
        {phase === "startup" && (
          <div class="overlay-startup">
            <span class="overlay-brand">Tavrik</span>
            <span class="overlay-shortcut">{t("overlay.shortcut", { hotkey: look.hotkey })}</span>
          </div>
        )}
        {phase === "recording" && (
          <button
            type="button"
            class="overlay-button overlay-validate"
            title={t("overlay.validateTitle")}
            onClick={() => controller.validate()}
          >
            ✓
          </button>
        )}
        {/* One canvas for the page's whole life, hidden outside a recording: a new one per
            recording would leave its drawing buffers to the collector, dictation after
            dictation. */}
        <WaveformCanvas
          levels={controller}
          effect={look.wave_effect}
          wave={colours.wave}
          shown={phase === "recording"}
          running={frame_loop}
        />
        {phase === "recording" && (
          <button
            type="button"
            class="overlay-button overlay-cancel"
            title={t("overlay.cancelTitle")}
            onClick={() => controller.cancel()}
          >
            ✕
          </button>
        )}
        {phase === "sending" && (
          <>
            <span class="overlay-dot overlay-dot-wave" />
            <span class="overlay-status overlay-status-wave">{t("overlay.sending")}</span>
          </>
        )}
        {phase === "done" && (
          <>
            <span class="overlay-dot overlay-dot-done" />
            <span class="overlay-status overlay-status-done">{t("overlay.copied")}</span>
          </>
        )}
        {phase === "error" && (
          <>
            <span class="overlay-dot overlay-dot-error" />
            <span class="overlay-error">
              <span class="overlay-error-sign">⚠️</span>
              {error_text !== "" && (
                <span class="overlay-error-text">
                  {t(`errors.${error_text}`, { defaultValue: error_text })}
                </span>
              )}
            </span>
          </>
        )}
      </div>
      {phase === "recording" && look.show_timer && (
        <div class="overlay-timer">
          {warning && <span class="overlay-timer-warning">⚠️</span>}
          <span class="overlay-timer-text">{format_elapsed(elapsed)}</span>
        </div>
      )}
    </div>
  );
}
