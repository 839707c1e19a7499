// Colours of the overlay bar by background id; "teal" exists only here, not among the swatches the
// settings page offers.
import { WAVE_COLORS } from "../../theme/choices";

export const OVERLAY_THEMES: Readonly<Record<string, { bg: string; text: string }>> = {
  violet: { bg: "#7c3aed", text: "#ffffff" },
  dark: { bg: "#4a2c6a", text: "#ffffff" },
  midnight: { bg: "#0a0a0a", text: "#ffffff" },
  navy: { bg: "#0d2847", text: "#ffffff" },
  light: { bg: "#f8f9fa", text: "#1a1a2e" },
  cream: { bg: "#f5e6c8", text: "#3d3d3d" },
  silver: { bg: "#9ba8b4", text: "#1a1a2e" },
  wine: { bg: "#6b1f35", text: "#fecdd3" },
  forest: { bg: "#1e4d38", text: "#bbf7d0" },
  ocean: { bg: "#0f5c6c", text: "#a5f3fc" },
  purple: { bg: "#5c2d7a", text: "#e9d5ff" },
  rust: { bg: "#8b4513", text: "#fde68a" },
  teal: { bg: "#1a6b6b", text: "#a5f3fc" },
};

export interface OverlayColours {
  bg: string;
  text: string;
  wave: string;
}

/** An unknown background gives the "dark" colours, an unknown wave colour cyan. */
export function overlay_colours(background_id: string, wave_color_id: string): OverlayColours {
  const theme = Object.hasOwn(OVERLAY_THEMES, background_id)
    ? OVERLAY_THEMES[background_id]
    : OVERLAY_THEMES.dark;
  const wave = Object.hasOwn(WAVE_COLORS, wave_color_id)
    ? WAVE_COLORS[wave_color_id as keyof typeof WAVE_COLORS]
    : WAVE_COLORS.cyan;
  return { bg: theme.bg, text: theme.text, wave };
}
