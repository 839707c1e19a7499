/*
 * Fills in the definitions of the overlay and the settings window on top of the WindowDef
 * defaults. Fields not set here keep those defaults; visible is one of them, so both windows start
 * hidden.
 */
#include "context/window_defs.h"

namespace tavrik {

WindowDef overlay_window_def() {
  WindowDef def;
  def.label = kOverlayLabel;
  def.title = "Overlay";
  def.url = "index.html";
  def.width = 220;
  def.height = 80;
  def.resizable = false;
  // It must never take the focus, or the synthetic paste would land in it.
  def.focus = false;
  def.transparent = true;
  def.decorations = false;
  def.always_on_top = true;
  def.skip_taskbar = true;
  def.shadow = false;
  // Alpha 0 goes with transparent above; an opaque colour would fill the area around the page's
  // content.
  def.background_color = {0, 0, 0, 0};
  return def;
}

WindowDef settings_window_def() {
  WindowDef def;
  def.label = kSettingsLabel;
  def.title = "Tavrik - Paramètres";
  def.url = "index.html";
  def.width = 900;
  def.height = 940;
  def.min_width = 800;
  def.min_height = 795;
  def.center = true;
  def.background_color = {15, 13, 26, 255};
  return def;
}

std::vector<WindowDef> window_defs() { return {overlay_window_def(), settings_window_def()}; }

}  // namespace tavrik
