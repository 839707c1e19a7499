import { t } from "../../../i18n/i18n";
import {
  BACKGROUND_SWATCHES,
  OVERLAY_POSITIONS,
  SOUND_IDS,
  WAVE_COLORS,
  WAVE_EFFECTS,
} from "../../../theme/choices";
import { volume_icon } from "../appearance_logic";
import type { SettingsStore } from "../settings_store";
import { Card, SwitchRow } from "./card";
import { OverlayPreview } from "./overlay_preview";

function Swatches(props: {
  colours: Readonly<Record<string, string>>;
  selected: string;
  tooltip_prefix: string;
  ring: "accent" | "white";
  on_pick: (id: string) => void;
}) {
  return (
    <div class="swatches">
      {Object.entries(props.colours).map(([id, colour]) => (
        <button
          type="button"
          key={id}
          class={`swatch ring-${props.ring}${id === props.selected ? " selected" : ""}`}
          data-id={id}
          title={t(`${props.tooltip_prefix}.${id}`)}
          aria-label={t(`${props.tooltip_prefix}.${id}`)}
          aria-pressed={id === props.selected}
          style={{ backgroundColor: colour }}
          onClick={() => props.on_pick(id)}
        />
      ))}
    </div>
  );
}

export function AppearanceTab({ store }: { store: SettingsStore }) {
  const { settings, muted } = store.state;
  const volume = store.shown_volume;
  return (
    <div class="tab-body">
      <div class="two-columns">
        <Card title={t("settings.appearance.notificationSound")}>
          <select
            class="select select-chevron sound-select"
            name="notification_sound"
            value={settings.notification_sound}
            onChange={(event) => store.choose_sound((event.target as HTMLSelectElement).value)}
          >
            {SOUND_IDS.map((id) => (
              <option key={id} value={id}>
                {t(`settings.sounds.${id}`)}
              </option>
            ))}
          </select>
          {settings.notification_sound !== "none" && (
            <div class={`volume-row${muted ? " muted" : ""}`}>
              <button
                type="button"
                class="mute-button"
                title={t(muted ? "settings.appearance.unmute" : "settings.appearance.mute")}
                onClick={() => store.press_mute()}
              >
                {volume_icon(muted, volume)}
              </button>
              <input
                class="volume-slider"
                type="range"
                name="notification_volume"
                min={0}
                max={100}
                step={5}
                value={volume}
                onInput={(event) =>
                  store.move_volume(Number((event.target as HTMLInputElement).value))
                }
              />
              <span class="volume-value">{`${volume}%`}</span>
            </div>
          )}
        </Card>
        <Card title={t("settings.appearance.timer")}>
          <SwitchRow
            class="secondary"
            label={t("settings.appearance.showTimer")}
            description={t("settings.appearance.timerDesc")}
            checked={settings.show_timer}
            on_change={(value) => store.set_setting("show_timer", value)}
          />
        </Card>
      </div>
      <Card title={t("settings.appearance.overlayPosition")}>
        <div class="position-grid">
          {OVERLAY_POSITIONS.map((id) => (
            <button
              type="button"
              key={id}
              class={`position-button${id === settings.overlay_position ? " selected" : ""}`}
              data-id={id}
              aria-pressed={id === settings.overlay_position}
              onClick={() => store.set_setting("overlay_position", id)}
            >
              <span class="position-screen">
                <span class={`position-marker at-${id}`} />
              </span>
              <span>{t(`settings.positions.${id}`)}</span>
            </button>
          ))}
        </div>
        {(OVERLAY_POSITIONS as readonly string[]).includes(settings.overlay_position) && (
          <div class="position-desc">
            {t(`settings.positions.${settings.overlay_position}Desc`)}
          </div>
        )}
      </Card>
      <Card title={t("settings.appearance.overlayBg")}>
        <Swatches
          colours={BACKGROUND_SWATCHES}
          selected={settings.overlay_bg}
          tooltip_prefix="settings.backgrounds"
          ring="accent"
          on_pick={(id) => store.set_setting("overlay_bg", id)}
        />
      </Card>
      <Card title={t("settings.appearance.waveColor")}>
        <Swatches
          colours={WAVE_COLORS}
          selected={settings.wave_color}
          tooltip_prefix="settings.waveColors"
          ring="white"
          on_pick={(id) => store.set_setting("wave_color", id)}
        />
      </Card>
      <Card title={t("settings.appearance.waveEffect")}>
        <div class="effect-grid">
          {WAVE_EFFECTS.map((id) => (
            <button
              type="button"
              key={id}
              class={`effect-button${id === settings.wave_effect ? " selected" : ""}`}
              data-id={id}
              aria-pressed={id === settings.wave_effect}
              onClick={() => store.set_setting("wave_effect", id)}
            >
              {t(`settings.effects.${id}`)}
            </button>
          ))}
        </div>
      </Card>
      <Card title={t("settings.appearance.preview")}>
        <OverlayPreview
          overlay_bg={settings.overlay_bg}
          wave_color={settings.wave_color}
          wave_effect={settings.wave_effect}
          show_timer={settings.show_timer}
        />
      </Card>
    </div>
  );
}
