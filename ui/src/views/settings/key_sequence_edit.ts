// Edits of the key sequence. Each returns a new value so the autosave sees every edit.
import type { KeySequence, KeyStep } from "./settings_model";

export const FALLBACK_KEYS = ["V", "C", "X", "A", "Z", "Enter", "Tab", "Delete", "Backspace"];
export const FALLBACK_MODIFIERS = ["Ctrl", "Shift", "Alt", "Win"];
export const KEY_SEQUENCE_TEST_DELAY_MS = 2000;

/** Modifiers in their stored order, then the key, joined with "+". */
export function step_label(step: KeyStep): string {
  return [...step.modifiers, step.key].join("+");
}

export function set_enabled(sequence: KeySequence, enabled: boolean): KeySequence {
  return { ...sequence, enabled };
}

export function apply_preset(sequence: KeySequence, steps: readonly KeyStep[]): KeySequence {
  return {
    ...sequence,
    steps: steps.map((step) => ({ modifiers: [...step.modifiers], key: step.key })),
  };
}

export function add_step(sequence: KeySequence): KeySequence {
  return { ...sequence, steps: [...sequence.steps, { modifiers: [], key: "V" }] };
}

/** Never drops the sequence below one step. */
export function remove_step(sequence: KeySequence, index: number): KeySequence {
  if (sequence.steps.length < 2) return sequence;
  return { ...sequence, steps: sequence.steps.filter((_, i) => i !== index) };
}

export function toggle_modifier(sequence: KeySequence, index: number, modifier: string) {
  const steps = sequence.steps.map((step, i) => {
    if (i !== index) return step;
    const modifiers = step.modifiers.includes(modifier)
      ? step.modifiers.filter((m) => m !== modifier)
      : [...step.modifiers, modifier];
    return { ...step, modifiers };
  });
  return { ...sequence, steps };
}

export function set_key(sequence: KeySequence, index: number, key: string): KeySequence {
  const steps = sequence.steps.map((step, i) => (i === index ? { ...step, key } : step));
  return { ...sequence, steps };
}

export function set_delay(sequence: KeySequence, delay_ms: number): KeySequence {
  return { ...sequence, delay_ms };
}
