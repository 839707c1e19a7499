// The settings window. For now it loads the stored settings to pick the page's language and shows
// the loading screen; the sidebar, tabs and autosave grow here.
import { useEffect, useState } from "preact/hooks";

import { invoke_command } from "../bridge";
import { apply_ui_language } from "../i18n/i18n";
import { use_translation } from "../i18n/use_translation";
import { palette } from "../theme/palette";

type StoredSettings = Record<string, unknown>;

export function SettingsView() {
  const { t } = use_translation();
  const [loading] = useState(true);

  useEffect(() => {
    let mounted = true;
    invoke_command<StoredSettings | null>("get_settings")
      .then((result) => {
        if (mounted) apply_ui_language(result?.ui_language);
      })
      .catch((error: unknown) => console.warn("Settings not loaded yet:", error));
    return () => {
      mounted = false;
    };
  }, []);

  return (
    <div class="settings-view w-full h-full" style={{ background: palette.contentBg }}>
      {loading && <LoadingScreen text={t("settings.loading")} />}
    </div>
  );
}

function LoadingScreen({ text }: { text: string }) {
  return (
    <div class="w-full h-full flex flex-col items-center justify-center">
      <div
        class="loading-ring rounded-full animate-spin"
        style={{
          width: 32,
          height: 32,
          marginBottom: 12,
          border: `2px solid ${palette.accent}`,
          borderTopColor: "transparent",
        }}
      />
      <h1
        class="loading-text"
        style={{ color: palette.textSecondary, fontSize: 14, fontWeight: 400 }}
      >
        {text}
      </h1>
    </div>
  );
}
