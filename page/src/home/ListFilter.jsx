import { memo } from 'react';

/**
 * The filter field above a long side-panel list. Rendered again only when its own props change: React writes
 * a field's type and name back on every render, and each write makes the web view draw the field again.
 */
function ListFilter({ value, onChange, placeholder, label }) {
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

export default memo(ListFilter);
