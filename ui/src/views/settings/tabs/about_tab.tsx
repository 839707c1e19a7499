import { WEBSITE_URL } from "../../../config";
import { t } from "../../../i18n/i18n";
import { check_disabled, progress_fill, update_status_line } from "../about_logic";
import type { SettingsStore } from "../settings_store";
import { Card } from "./card";

const LINKS = [
  { symbol: "🌐", key: "settings.about.website", path: "" },
  { symbol: "💬", key: "settings.about.support", path: "/support" },
  { symbol: "🔒", key: "settings.about.privacy", path: "/privacy" },
] as const;

export function AboutTab({ store }: { store: SettingsStore }) {
  const { update_status, app_version_text } = store.state;
  const line = update_status_line(update_status);
  const status = update_status?.status;
  const disabled = check_disabled(update_status);
  return (
    <div class="tab-body">
      <Card class="product-card">
        <img class="about-logo" src="/logo.png" alt="Tavrik" width={64} height={64} />
        <h2 class="product-name">Tavrik</h2>
        <p class="product-tagline">{t("settings.about.tagline")}</p>
        <p class="product-version">{`Version ${app_version_text === "" ? "..." : app_version_text}`}</p>
      </Card>
      <Card title={t("settings.about.updates")}>
        {line && (
          <div class="status-box">
            <div class={`status-text tone-${line.tone}`}>
              {line.key !== undefined ? t(line.key, line.values) : line.text}
            </div>
            {status === "downloading" && (
              <div class="progress-track">
                <div class="progress-fill" style={{ width: `${progress_fill(update_status)}%` }} />
              </div>
            )}
          </div>
        )}
        {status === "available" ? (
          <button
            type="button"
            class="wide-button install"
            onClick={() => store.run_update_install()}
          >
            {t("settings.about.installUpdate")}
          </button>
        ) : (
          <button
            type="button"
            class="wide-button check"
            disabled={disabled}
            onClick={() => store.run_update_check()}
          >
            {t(
              status === "checking"
                ? "settings.about.checkingButton"
                : "settings.about.checkUpdates",
            )}
          </button>
        )}
      </Card>
      <Card title={t("settings.about.links")}>
        <div class="link-list">
          {LINKS.map(({ symbol, key, path }) => (
            <button
              type="button"
              key={key}
              class="link-button"
              onClick={() => store.open_url(`${WEBSITE_URL}${path}`)}
            >
              <span class="link-symbol">{symbol}</span>
              <span>{t(key)}</span>
            </button>
          ))}
        </div>
      </Card>
    </div>
  );
}
