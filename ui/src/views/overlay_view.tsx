// The recording overlay. For now it only loads its look and language at mount and shows nothing;
// the bar, waveform and timer grow here.
import { useEffect, useState } from "preact/hooks";

import { invoke_command } from "../bridge";
import { apply_ui_language } from "../i18n/i18n";

export interface OverlayLook {
  overlay_bg: string;
  wave_color: string;
  wave_effect: string;
  show_timer: boolean;
  overlay_position: string;
  hotkey: string;
}

export const INITIAL_OVERLAY_LOOK: OverlayLook = {
  overlay_bg: "violet",
  wave_color: "cyan",
  wave_effect: "default",
  show_timer: true,
  overlay_position: "center",
  hotkey: "",
};

type StoredSettings = Record<string, unknown>;

function non_empty_text(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

/** The mount-time rule: texts only when non-empty, `show_timer` true unless present and set. */
export function look_from_settings(look: OverlayLook, settings: StoredSettings): OverlayLook {
  const pick = (key: keyof OverlayLook & string, current: string) =>
    non_empty_text(settings[key]) ? settings[key] : current;
  const timer = settings.show_timer;
  return {
    overlay_bg: pick("overlay_bg", look.overlay_bg),
    wave_color: pick("wave_color", look.wave_color),
    wave_effect: pick("wave_effect", look.wave_effect),
    show_timer: timer === undefined || timer === null ? true : Boolean(timer),
    overlay_position: pick("overlay_position", look.overlay_position),
    hotkey: pick("hotkey", look.hotkey),
  };
}

export function OverlayView() {
  const [look, set_look] = useState<OverlayLook>(INITIAL_OVERLAY_LOOK);

  useEffect(() => {
    let mounted = true;
    invoke_command<StoredSettings | null>("get_settings")
      .then((result) => {
        if (!mounted) return;
        const settings = result ?? {};
        set_look((previous) => look_from_settings(previous, settings));
        apply_ui_language(settings.ui_language);
      })
      .catch((error: unknown) => console.warn("Could not load settings:", error));
    return () => {
      mounted = false;
    };
  }, []);

  return <div class="overlay-view w-full h-full" data-position={look.overlay_position} />;
}
