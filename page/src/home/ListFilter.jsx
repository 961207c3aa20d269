/** The filter field above a long side-panel list. */
export default function ListFilter({ value, onChange, placeholder, label }) {
  return (
    <input
      className="side-filter"
      type="search"
      value={value}
      placeholder={placeholder}
      aria-label={label}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}
