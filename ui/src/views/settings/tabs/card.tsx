import type { ComponentChildren } from "preact";

import { ToggleSwitch } from "../../../components/toggle_switch";

export function Card(props: { title?: string; class?: string; children?: ComponentChildren }) {
  return (
    <section class={`card${props.class ? ` ${props.class}` : ""}`}>
      {props.title !== undefined && <h2 class="card-title">{props.title}</h2>}
      {props.children}
    </section>
  );
}

/** A label with its description on the left and a switch on the right. */
export function SwitchRow(props: {
  label: string;
  description: string;
  checked: boolean;
  on_change: (checked: boolean) => void;
  class?: string;
}) {
  return (
    <div class={`switch-row${props.class ? ` ${props.class}` : ""}`}>
      <div class="switch-row-text">
        <div class="row-label">{props.label}</div>
        <div class="row-desc">{props.description}</div>
      </div>
      <ToggleSwitch checked={props.checked} on_change={props.on_change} label={props.label} />
    </div>
  );
}
