import { formatDuration } from '../format.js';
import { RING_CIRCUMFERENCE, RING_RADIUS } from './stats.js';

/** The activity ring: a 60 × 60 track with an arc of `arc` along its circumference, `children` at its centre. */
export default function Ring({ arc, className = 'stat-ring', labelClassName = 'ring-label', children }) {
  return (
    <div className={className}>
      <svg width="60" height="60" viewBox="0 0 60 60" aria-hidden="true">
        <circle cx="30" cy="30" r={RING_RADIUS} fill="none" strokeWidth="6" className="ring-track" />
        {/* A zero-length dash with round caps would still draw a dot at the top. */}
        {arc > 0 && (
          <circle
            cx="30"
            cy="30"
            r={RING_RADIUS}
            fill="none"
            strokeWidth="6"
            strokeLinecap="round"
            className="ring-arc"
            strokeDasharray={`${arc} ${RING_CIRCUMFERENCE}`}
            transform="rotate(-90 30 30)"
          />
        )}
      </svg>
      <span className={labelClassName}>{children}</span>
    </div>
  );
}

/** The legend beside a ring: active and idle time. */
export function ActiveIdleLegend({ activeSeconds, idleSeconds }) {
  return (
    <ul className="weekly-legend">
      <li>
        <span className="legend-dot active" />
        {formatDuration(activeSeconds)} active
      </li>
      <li>
        <span className="legend-dot idle" />
        {formatDuration(idleSeconds)} idle
      </li>
    </ul>
  );
}
