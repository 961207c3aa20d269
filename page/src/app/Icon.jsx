// The page's line icons: 20 × 20, stroked in the current text colour.

const PATHS = {
  check: <path d="M4.5 10.5l4 4 7-8.5" />,
  'check-filled': (
    <>
      <circle cx="10" cy="10" r="8" fill="currentColor" />
      <path d="M6.5 10.2l2.4 2.4 4.6-5" stroke="var(--surface-high)" />
    </>
  ),
  circle: <circle cx="10" cy="10" r="7" />,
  warn: <path d="M10 3.2l7.5 13.3h-15zM10 8.2v3.6M10 14.1v.1" />,
  error: <path d="M10 2.5a7.5 7.5 0 1 0 0 15 7.5 7.5 0 0 0 0-15zM7.4 7.4l5.2 5.2M12.6 7.4l-5.2 5.2" />,
  info: <path d="M10 2.5a7.5 7.5 0 1 0 0 15 7.5 7.5 0 0 0 0-15zM10 9.2v4.6M10 6.4v.1" />,
  close: <path d="M5.5 5.5l9 9M14.5 5.5l-9 9" />,
  undo: <path d="M7 4.8L3.6 8.2 7 11.6M3.6 8.2h8.2a4.4 4.4 0 0 1 0 8.8H9" />,
  chevron: <path d="M8 4.8l5.2 5.2L8 15.2" />,
  external: <path d="M15.5 11v4.2a1.3 1.3 0 0 1-1.3 1.3H4.8a1.3 1.3 0 0 1-1.3-1.3V5.8a1.3 1.3 0 0 1 1.3-1.3H9M12 3.5h4.5V8M16.5 3.5L9.5 10.5" />,
  gear: (
    <path d="M10 7.4a2.6 2.6 0 1 0 0 5.2 2.6 2.6 0 0 0 0-5.2zM10 2.6v2.2M10 15.2v2.2M2.6 10h2.2M15.2 10h2.2M4.8 4.8l1.5 1.5M13.7 13.7l1.5 1.5M15.2 4.8l-1.5 1.5M6.3 13.7l-1.5 1.5M10 4.8a5.2 5.2 0 1 0 0 10.4 5.2 5.2 0 0 0 0-10.4z" />
  ),
  refresh: <path d="M16 10a6 6 0 1 1-1.76-4.24M16.2 3.6v3.6h-3.6" />,
  bolt: <path d="M11.2 2.5L4.6 11.2h5.2l-1 6.3 6.6-8.7h-5.2z" />,
  lock: <path d="M5.5 9h9a1 1 0 0 1 1 1v6a1 1 0 0 1-1 1h-9a1 1 0 0 1-1-1v-6a1 1 0 0 1 1-1zM7 9V6.5a3 3 0 0 1 6 0V9" />,
  clock: <path d="M10 2.5a7.5 7.5 0 1 0 0 15 7.5 7.5 0 0 0 0-15zM10 6v4.2l2.8 1.8" />,
};

export const ICON_NAMES = Object.freeze(Object.keys(PATHS));

/** The line style of the icon set, for glyphs drawn in place. */
export function LineSvg({ className, size = 20, children }) {
  return (
    <svg
      className={className ? `ov-icon ${className}` : 'ov-icon'}
      viewBox="0 0 20 20"
      width={size}
      height={size}
      fill="none"
      stroke="currentColor"
      strokeWidth="1.7"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export default function Icon({ name, className }) {
  return <LineSvg className={className}>{PATHS[name] ?? null}</LineSvg>;
}
