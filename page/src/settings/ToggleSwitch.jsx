export default function ToggleSwitch({ checked, label, disabled, onChange }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      className={checked ? 'ov-switch on' : 'ov-switch'}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span className="ov-switch-thumb" />
    </button>
  );
}
