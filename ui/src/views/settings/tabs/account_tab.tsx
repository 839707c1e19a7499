import { TabIcon } from "../../../components/tab_icon";
import { WEBSITE_URL } from "../../../config";
import { t } from "../../../i18n/i18n";
import { avatar_letter, display_name, short_device_id } from "../account_logic";
import type { SettingsStore } from "../settings_store";
import { Card } from "./card";

export function AccountTab({ store }: { store: SettingsStore }) {
  const { auth_state, auth_error, hardware_id_text, remote_config_state } = store.state;
  const name = display_name(auth_state) ?? t("settings.account.defaultUser");
  const device = short_device_id(hardware_id_text);
  const message = remote_config_state?.message;
  return (
    <div class="tab-body">
      {typeof auth_error === "string" && auth_error !== "" && (
        <div class="banner banner-error" role="alert">
          <span class="banner-mark">!</span>
          <div class="banner-text">
            <div class="banner-title">{t("settings.account.authErrorTitle")}</div>
            <div class="banner-desc">{t("settings.account.authErrorDesc")}</div>
          </div>
          <button
            type="button"
            class="banner-close"
            aria-label="x"
            onClick={() => store.clear_auth_error()}
          >
            x
          </button>
        </div>
      )}
      <Card class="account-card">
        {auth_state.is_authenticated ? (
          <div class="account-user">
            <div class="avatar">{avatar_letter(name)}</div>
            <div>
              <div class="account-name">{name}</div>
              <div class="account-email">{auth_state.user?.email ?? ""}</div>
            </div>
          </div>
        ) : (
          <div class="account-anonymous">
            <div class="anonymous-badge">
              <TabIcon name="user" size={32} />
            </div>
            <div class="account-name">{t("settings.account.anonymousMode")}</div>
            <p class="account-desc">{t("settings.account.anonymousDesc")}</p>
            <div class="account-buttons">
              <button
                type="button"
                class="button-accent"
                onClick={() => store.open_url(`${WEBSITE_URL}/register`)}
              >
                {t("settings.account.createAccount")}
              </button>
              <button type="button" class="button-outline" onClick={() => store.login()}>
                {t("settings.account.login")}
              </button>
            </div>
          </div>
        )}
      </Card>
      <Card title={t("settings.account.deviceInfo")}>
        <div class="device-row">
          <span class="device-label">{t("settings.account.deviceId")}</span>
          <code class="device-id">{device ?? t("settings.account.deviceIdLoading")}</code>
        </div>
      </Card>
      {typeof message === "string" && message !== "" && (
        <div class="banner banner-warning">
          <span class="banner-symbol">ℹ️</span>
          {/* Shown as text, whatever markup it holds. */}
          <span class="banner-message">{message}</span>
        </div>
      )}
    </div>
  );
}
