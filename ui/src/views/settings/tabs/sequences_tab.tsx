import { Fragment } from "preact";

import { ToggleSwitch } from "../../../components/toggle_switch";
import { t } from "../../../i18n/i18n";
import {
  add_step,
  apply_preset,
  remove_step,
  set_delay,
  set_enabled,
  set_key,
  step_label,
  toggle_modifier,
} from "../key_sequence_edit";
import type { KeySequence } from "../settings_model";
import type { SettingsStore } from "../settings_store";
import { Card } from "./card";

export function SequencesTab({ store }: { store: SettingsStore }) {
  const { settings, available_keys, available_modifiers, preset_sequences } = store.state;
  const sequence = settings.key_sequence;
  const set = (next: KeySequence) => store.set_setting("key_sequence", next);
  const several = sequence.steps.length >= 2;

  return (
    <div class="tab-body">
      <Card class="sequence-header">
        <div class="switch-row">
          <div class="switch-row-text">
            <h2 class="card-title flush">{t("settings.sequences.title")}</h2>
            <div class="row-desc">{t("settings.sequences.description")}</div>
          </div>
          <ToggleSwitch
            checked={sequence.enabled}
            on_change={(value) => set(set_enabled(sequence, value))}
            label={t("settings.sequences.title")}
          />
        </div>
      </Card>
      {sequence.enabled && (
        <>
          <Card title={t("settings.sequences.presets")}>
            <div class="preset-grid">
              {preset_sequences.map((preset, i) => (
                <button
                  type="button"
                  key={`${preset.name}-${i}`}
                  class="preset-button"
                  onClick={() => set(apply_preset(sequence, preset.steps))}
                >
                  <span class="preset-name">{preset.name}</span>
                  <span class="preset-steps">{preset.steps.map(step_label).join(" → ")}</span>
                </button>
              ))}
            </div>
          </Card>
          <Card class="current-sequence">
            <div class="card-title-row">
              <h2 class="card-title flush">{t("settings.sequences.currentSequence")}</h2>
              <button
                type="button"
                class="button-accent small"
                onClick={() => set(add_step(sequence))}
              >
                {t("settings.sequences.addStep")}
              </button>
            </div>
            <div class="step-list">
              {sequence.steps.map((step, index) => {
                const keys = available_keys.includes(step.key)
                  ? available_keys
                  : [step.key, ...available_keys];
                return (
                  <div class="step-panel" key={index} data-step={index + 1}>
                    <div class="step-header">
                      <span class="number-badge">{index + 1}</span>
                      <span class="step-label">{step_label(step)}</span>
                      {several && (
                        <button
                          type="button"
                          class="step-remove"
                          aria-label={`✕ ${index + 1}`}
                          onClick={() => set(remove_step(sequence, index))}
                        >
                          ✕
                        </button>
                      )}
                    </div>
                    <div class="step-fields">
                      <div class="step-field">
                        <div class="field-label">{t("settings.sequences.modifiers")}</div>
                        <div class="modifier-list">
                          {available_modifiers.map((modifier) => (
                            <button
                              type="button"
                              key={modifier}
                              class={`modifier-button${step.modifiers.includes(modifier) ? " on" : ""}`}
                              aria-pressed={step.modifiers.includes(modifier)}
                              onClick={() => set(toggle_modifier(sequence, index, modifier))}
                            >
                              {modifier}
                            </button>
                          ))}
                        </div>
                      </div>
                      <div class="step-field key-field">
                        <div class="field-label">{t("settings.sequences.key")}</div>
                        <select
                          class="select select-chevron compact"
                          name={`step-key-${index + 1}`}
                          value={step.key}
                          onChange={(event) =>
                            set(set_key(sequence, index, (event.target as HTMLSelectElement).value))
                          }
                        >
                          {keys.map((key) => (
                            <option key={key} value={key}>
                              {key}
                            </option>
                          ))}
                        </select>
                      </div>
                    </div>
                  </div>
                );
              })}
            </div>
            {several && (
              <div class="sequence-summary">
                {sequence.steps.map((step, index) => (
                  <Fragment key={index}>
                    {index > 0 && <span class="summary-arrow">→</span>}
                    <span class="summary-pill">{step_label(step)}</span>
                  </Fragment>
                ))}
              </div>
            )}
          </Card>
          <Card title={t("settings.sequences.delay")}>
            <div class="delay-row">
              <input
                class="delay-slider"
                type="range"
                name="delay_ms"
                min={10}
                max={500}
                step={10}
                value={sequence.delay_ms}
                onInput={(event) =>
                  set(set_delay(sequence, Number((event.target as HTMLInputElement).value)))
                }
              />
              <span class="delay-value">{`${sequence.delay_ms}ms`}</span>
            </div>
            <div class="row-desc spaced">{t("settings.sequences.delayDesc")}</div>
          </Card>
          <Card title={t("settings.sequences.testTitle")}>
            <p class="card-text">{t("settings.sequences.testDesc")}</p>
            <button
              type="button"
              class="button-accent test-button"
              onClick={() => store.test_key_sequence()}
            >
              {t("settings.sequences.testButton")}
            </button>
          </Card>
          <Card title={t("settings.sequences.howItWorks")}>
            <ol class="how-list">
              {(["step1", "step2", "step3"] as const).map((key, i) => (
                <li key={key}>
                  <span class="number-badge">{i + 1}</span>
                  <span>{t(`settings.sequences.${key}`)}</span>
                </li>
              ))}
            </ol>
          </Card>
        </>
      )}
    </div>
  );
}
