// What the overlay takes from the stored settings and from the settings page's updates.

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

export type StoredSettings = Record<string, unknown>;

export function non_empty_text(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

function pick(settings: StoredSettings, key: string, current: string): string {
  const value = settings[key];
  return non_empty_text(value) ? value : current;
}

function timer_shown(settings: StoredSettings): boolean {
  const timer = settings.show_timer;
  return timer === undefined || timer === null ? true : Boolean(timer);
}

/** The mount-time rule: texts only when non-empty, `show_timer` true unless present and set. */
export function look_from_settings(look: OverlayLook, settings: StoredSettings): OverlayLook {
  return {
    overlay_bg: pick(settings, "overlay_bg", look.overlay_bg),
    wave_color: pick(settings, "wave_color", look.wave_color),
    wave_effect: pick(settings, "wave_effect", look.wave_effect),
    show_timer: timer_shown(settings),
    overlay_position: pick(settings, "overlay_position", look.overlay_position),
    hotkey: pick(settings, "hotkey", look.hotkey),
  };
}

/** The refresh at each recording start: colours, effect and timer only. */
export function refreshed_look(look: OverlayLook, settings: StoredSettings): OverlayLook {
  return {
    ...look,
    overlay_bg: pick(settings, "overlay_bg", look.overlay_bg),
    wave_color: pick(settings, "wave_color", look.wave_color),
    wave_effect: pick(settings, "wave_effect", look.wave_effect),
    show_timer: timer_shown(settings),
  };
}

/** The settings page's update: an absent `show_timer` keeps the current choice. */
export function updated_look(look: OverlayLook, payload: StoredSettings): OverlayLook {
  return {
    ...look,
    overlay_bg: pick(payload, "overlay_bg", look.overlay_bg),
    wave_color: pick(payload, "wave_color", look.wave_color),
    wave_effect: pick(payload, "wave_effect", look.wave_effect),
    show_timer: typeof payload.show_timer === "boolean" ? payload.show_timer : look.show_timer,
    overlay_position: pick(payload, "overlay_position", look.overlay_position),
  };
}
