// Colours of every surface, text and border of the settings page. Tints are made by appending two
// hexadecimal alpha digits to one of these six-digit colours.
export const palette = {
  sidebarBg: "#1e1b4b",
  contentBg: "#0f0d1a",
  cardBg: "#1a1625",
  accent: "#67e8f9",
  accentMuted: "#67e8f920",
  textPrimary: "#ffffff",
  textSecondary: "#a0a0b0",
  textMuted: "#6b6b7b",
  border: "#2d2a4a",
  success: "#22c55e",
  warning: "#f59e0b",
  error: "#ef4444",
} as const;

export type PaletteKey = keyof typeof palette;
