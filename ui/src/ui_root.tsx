// Picks the view by the label of the window the page runs in. The label is read once, after the
// first render, so the placeholder already empties the loader.
import { useEffect, useState } from "preact/hooks";

import { current_window_label } from "./bridge";
import { OverlayView } from "./views/overlay_view";
import { SettingsView } from "./views/settings_view";

export type ViewName = "overlay" | "settings";

/** Exactly "settings" selects the settings view; any other non-empty label the overlay. */
export function view_for_label(label: string | null): ViewName | null {
  if (label === null || label === "") return null;
  return label === "settings" ? "settings" : "overlay";
}

export function UiRoot() {
  const [label, set_label] = useState<string | null>(null);

  useEffect(() => {
    set_label(current_window_label());
  }, []);

  const view = view_for_label(label);
  if (view === "settings") return <SettingsView />;
  if (view === "overlay") return <OverlayView />;
  return <div class="w-full h-full bg-transparent" />;
}
