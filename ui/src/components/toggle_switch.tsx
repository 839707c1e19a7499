export function ToggleSwitch(props: {
  checked: boolean;
  on_change: (checked: boolean) => void;
  disabled?: boolean;
  label?: string;
}) {
  const { checked, on_change, disabled = false, label } = props;
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      class={`toggle-switch${checked ? " on" : ""}`}
      disabled={disabled}
      onClick={() => {
        if (!disabled) on_change(!checked);
      }}
    >
      <span class="toggle-knob" />
    </button>
  );
}
