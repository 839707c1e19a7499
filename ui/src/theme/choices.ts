// Choices shared by the Appearance tab and the overlay, in display order. The ids are also the last
// part of their translation keys (settings.sounds.<id>, settings.positions.<id>, ...).

export const SOUND_IDS = ["none", "notification", "pop", "chime", "success", "lock"] as const;
export type SoundId = (typeof SOUND_IDS)[number];

export const OVERLAY_POSITIONS = ["left", "center", "right", "cursor"] as const;
export type OverlayPosition = (typeof OVERLAY_POSITIONS)[number];

export const WAVE_EFFECTS = ["default", "glow", "dots", "pulse", "mirror", "bars"] as const;
export type WaveEffect = (typeof WAVE_EFFECTS)[number];

// Object key order is display order. The overlay also knows "teal", which is not offered here.
export const BACKGROUND_SWATCHES = {
  violet: "#7c3aed",
  dark: "#4a2c6a",
  midnight: "#0a0a0a",
  navy: "#0d2847",
  light: "#f8f9fa",
  cream: "#f5e6c8",
  silver: "#9ba8b4",
  wine: "#6b1f35",
  forest: "#1e4d38",
  ocean: "#0f5c6c",
  purple: "#5c2d7a",
  rust: "#8b4513",
} as const;
export type BackgroundId = keyof typeof BACKGROUND_SWATCHES;

export const WAVE_COLORS = {
  cyan: "#67e8f9",
  lime: "#84cc16",
  pink: "#f472b6",
  yellow: "#facc15",
  orange: "#fb923c",
  white: "#f8fafc",
  purple: "#a855f7",
  red: "#dc2626",
  teal: "#14b8a6",
  blue: "#3b82f6",
  emerald: "#059669",
  gold: "#d97706",
  black: "#000000",
} as const;
export type WaveColorId = keyof typeof WAVE_COLORS;
