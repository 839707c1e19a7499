// The settings window: sidebar with logo, tabs and save status, and the active tab's body. All
// state lives in the SettingsStore; this file only draws the frame.
import { useEffect, useMemo } from "preact/hooks";

import { TabIcon } from "../components/tab_icon";
import { use_translation } from "../i18n/use_translation";
import { AboutTab } from "./settings/tabs/about_tab";
import { AccountTab } from "./settings/tabs/account_tab";
import { AppearanceTab } from "./settings/tabs/appearance_tab";
import { GeneralTab } from "./settings/tabs/general_tab";
import { HistoryTab } from "./settings/tabs/history_tab";
import { SequencesTab } from "./settings/tabs/sequences_tab";
import { SETTINGS_TABS, type TabId } from "./settings/settings_model";
import { SettingsStore, type SaveStatus } from "./settings/settings_store";
import { use_events } from "./use_events";
import { use_subscription } from "./use_store";

const TAB_BODIES: Record<TabId, (props: { store: SettingsStore }) => preact.JSX.Element> = {
  account: AccountTab,
  general: GeneralTab,
  sequences: SequencesTab,
  appearance: AppearanceTab,
  history: HistoryTab,
  about: AboutTab,
};

export function SettingsView({ store: given }: { store?: SettingsStore }) {
  const store = useMemo(() => given ?? new SettingsStore(), [given]);
  use_subscription(store);
  const { t } = use_translation();

  useEffect(() => {
    void store.mount();
    return () => store.dispose();
  }, [store]);

  use_events([
    ["update-status", (payload) => store.on_update_status(payload)],
    ["history-updated", () => store.on_history_updated()],
    ["auth-state-changed", (payload) => store.on_auth_state_changed(payload)],
    ["auth-error", (payload) => store.on_auth_error(payload)],
  ]);

  const { loading, active_tab, save_status } = store.state;
  if (loading)
    return (
      <div class="settings-view settings-loading">
        <div class="loading-ring animate-spin" />
        <h1 class="loading-text">{t("settings.loading")}</h1>
      </div>
    );

  const Body = TAB_BODIES[active_tab];
  return (
    <div class="settings-view settings-frame" data-tab={active_tab}>
      <aside class="sidebar">
        <div class="sidebar-header">
          <img class="sidebar-logo" src="/logo.png" alt="Tavrik" width={36} height={36} />
          <div>
            <div class="brand-name">Tavrik</div>
            <div class="brand-subtitle">{t("settings.subtitle")}</div>
          </div>
        </div>
        <nav class="tab-list">
          {SETTINGS_TABS.map(({ id, icon }) => (
            <button
              type="button"
              key={id}
              class={`tab-button${id === active_tab ? " active" : ""}`}
              data-tab={id}
              aria-current={id === active_tab ? "page" : undefined}
              onClick={() => store.set_active_tab(id)}
            >
              <TabIcon name={icon} size={18} />
              <span>{t(`settings.tabs.${id}`)}</span>
            </button>
          ))}
        </nav>
        <footer class="sidebar-footer">
          <SaveStatusLine status={save_status} />
        </footer>
      </aside>
      <main class="content">
        <div class="content-inner">
          <h1 class="content-title">{t(`settings.tabs.${active_tab}`)}</h1>
          <Body store={store} />
        </div>
      </main>
    </div>
  );
}

function SaveStatusLine({ status }: { status: SaveStatus }) {
  const { t } = use_translation();
  if (status === "saving")
    return (
      <div class="save-status" data-status="saving">
        <span class="save-dot animate-pulse" />
        <span>{t("settings.save.saving")}</span>
      </div>
    );
  if (status === "saved")
    return (
      <div class="save-status saved" data-status="saved">
        <TabIcon name="check" size={14} />
        <span>{t("settings.save.saved")}</span>
      </div>
    );
  return (
    <div class="save-status" data-status="idle">
      <span>{t("settings.save.autoSave")}</span>
    </div>
  );
}
