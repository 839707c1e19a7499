import { useLayoutEffect, useRef } from "preact/hooks";

import { t } from "../../../i18n/i18n";
import { hotkey_binding_text_key } from "../settings_model";
import type { SettingsStore } from "../settings_store";
import type { CaptureKind } from "../hotkey_text";
import { Card, SwitchRow } from "./card";
import { TRANSCRIPTION_LANGUAGES, UI_LANGUAGES, type LanguageOption } from "./languages";

/** A value missing from the options shows the first option, as a list cannot show nothing. */
export function shown_choice(value: string, ids: readonly string[]): string {
  return ids.includes(value) ? value : (ids[0] ?? "");
}

function LanguageSelect(props: {
  options: readonly LanguageOption[];
  value: string;
  on_change: (id: string) => void;
  name: string;
}) {
  return (
    <select
      class="select select-chevron language"
      name={props.name}
      value={shown_choice(
        props.value,
        props.options.map((option) => option.id),
      )}
      onChange={(event) => props.on_change((event.target as HTMLSelectElement).value)}
    >
      {props.options.map((option) => (
        <option key={option.id} value={option.id}>
          {`${option.flag} ${option.label}`}
        </option>
      ))}
    </select>
  );
}

function HotkeyRow(props: { store: SettingsStore; kind: CaptureKind }) {
  const { store, kind } = props;
  const state = store.state;
  const capturing = kind === "record" ? state.capturing_hotkey : state.capturing_cancel_hotkey;
  const any_capture = state.capturing_hotkey || state.capturing_cancel_hotkey;
  // The button is disabled while it captures, which drops the focus to the page; a keyboard user
  // gets it back where the capture started.
  const button = useRef<HTMLButtonElement>(null);
  const was_capturing = useRef(false);
  useLayoutEffect(() => {
    if (was_capturing.current && !capturing) button.current?.focus();
    was_capturing.current = capturing;
  }, [capturing]);
  const shown = capturing
    ? t("settings.general.hotkeyDetecting")
    : kind === "record"
      ? state.hotkey_display
      : state.cancel_hotkey_display;
  return (
    <div class="hotkey-row" data-kind={kind}>
      <div class={`hotkey-field${capturing ? " capturing" : ""}`}>{shown}</div>
      <button
        ref={button}
        type="button"
        class={`hotkey-button${capturing ? " capturing" : ""}`}
        disabled={any_capture}
        onClick={() => void store.start_capture(kind)}
      >
        {capturing ? "..." : t("settings.general.hotkeyChange")}
      </button>
    </div>
  );
}

export function GeneralTab({ store }: { store: SettingsStore }) {
  const { settings, microphones, new_word, hotkey_binding } = store.state;
  return (
    <div class="tab-body">
      <div class="two-columns">
        <Card title={t("settings.general.microphone")}>
          <select
            class="select select-chevron"
            name="microphone"
            value={shown_choice(
              settings.microphone_id,
              microphones.map((mic) => mic.id),
            )}
            onChange={(event) =>
              store.set_setting("microphone_id", (event.target as HTMLSelectElement).value)
            }
          >
            {microphones.map((mic) => (
              <option key={mic.id} value={mic.id}>
                {`${mic.name} ${mic.is_default ? t("settings.general.micDefault") : ""}`}
              </option>
            ))}
          </select>
          <SwitchRow
            class="divided"
            label={t("settings.general.warmCapture")}
            description={t(
              settings.warm_capture_enabled
                ? "settings.general.warmCaptureOn"
                : "settings.general.warmCaptureOff",
            )}
            checked={settings.warm_capture_enabled}
            on_change={(value) => store.set_setting("warm_capture_enabled", value)}
          />
          <SwitchRow
            class="divided"
            label={t("settings.general.agc")}
            description={t(
              settings.enable_agc ? "settings.general.agcOn" : "settings.general.agcOff",
            )}
            checked={settings.enable_agc}
            on_change={(value) => store.set_setting("enable_agc", value)}
          />
        </Card>
        <Card title={t("settings.general.hotkeys")}>
          <div class="caption">{t("settings.general.hotkeyRecord")}</div>
          <HotkeyRow store={store} kind="record" />
          {hotkey_binding && (
            <p class="hotkey-binding">
              {t(hotkey_binding_text_key(hotkey_binding), { command: hotkey_binding.command })}
            </p>
          )}
          <div class="caption caption-spaced">{t("settings.general.hotkeyCancel")}</div>
          <HotkeyRow store={store} kind="cancel" />
        </Card>
      </div>
      <Card title={t("settings.general.uiLanguage")}>
        <LanguageSelect
          name="ui_language"
          options={UI_LANGUAGES}
          value={settings.ui_language}
          on_change={(id) => store.set_ui_language(id)}
        />
      </Card>
      <Card title={t("settings.general.transcriptionLanguage")}>
        <LanguageSelect
          name="language"
          options={TRANSCRIPTION_LANGUAGES}
          value={settings.language}
          on_change={(id) => store.set_setting("language", id)}
        />
      </Card>
      <Card title={t("settings.general.textFormatting")} class="formatting">
        <SwitchRow
          class="secondary"
          label={t("settings.general.newlineAfterSentence")}
          description={t("settings.general.newlineDesc")}
          checked={settings.format_newline_after_sentence}
          on_change={(value) => store.set_setting("format_newline_after_sentence", value)}
        />
        <SwitchRow
          class="secondary"
          label={t("settings.general.removeRepetitions")}
          description={t("settings.general.removeRepetitionsDesc")}
          checked={settings.format_remove_repetitions}
          on_change={(value) => store.set_setting("format_remove_repetitions", value)}
        />
        <div class="words-block">
          <div class="words-label">{t("settings.general.removeWords")}</div>
          <div class="words-desc">{t("settings.general.removeWordsDesc")}</div>
          <div class="words-input-row">
            <input
              class="text-input"
              type="text"
              name="new_word"
              value={new_word}
              placeholder={t("settings.general.removeWordsPlaceholder")}
              onInput={(event) => store.set_new_word((event.target as HTMLInputElement).value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") store.add_word();
              }}
            />
            <button type="button" class="button-accent" onClick={() => store.add_word()}>
              {t("settings.general.addWord")}
            </button>
          </div>
          {settings.format_remove_words.length > 0 && (
            <div class="chips">
              {settings.format_remove_words.map((word, i) => (
                <span class="chip" key={`${word}-${i}`}>
                  {word}
                  <button
                    type="button"
                    class="chip-remove"
                    aria-label={`${word} x`}
                    onClick={() => store.remove_word(word)}
                  >
                    x
                  </button>
                </span>
              ))}
            </div>
          )}
        </div>
      </Card>
    </div>
  );
}
