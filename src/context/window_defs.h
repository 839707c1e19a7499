#pragma once
// The two windows of the application, created hidden by the shell at start, both showing the
// embedded page; the page picks its view by the window's label.
#include <optional>
#include <string>
#include <vector>

namespace tavrik {

struct Rgba {
  unsigned char r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

struct WindowDef {
  std::string label;
  std::string title;
  std::string url;  // relative to the application's own origin
  bool create = true;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  std::optional<int> min_width, min_height;
  std::optional<int> max_width, max_height;
  std::optional<int> x, y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;  // takes the focus at creation
  bool focusable = true;
  bool transparent = false;
  bool visible = false;
  bool decorations = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  Rgba background_color;
  bool drag_drop_enabled = true;
  bool use_https_scheme = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool javascript_disabled = false;
};

inline constexpr const char* kOverlayLabel = "overlay";
inline constexpr const char* kSettingsLabel = "settings";

WindowDef overlay_window_def();
WindowDef settings_window_def();

// Both definitions in creation order: overlay, then settings.
std::vector<WindowDef> window_defs();

}  // namespace tavrik
