import { formatDuration } from '../format.js';
import { weekTotals } from './sidePanel.js';

const RADIUS = 26;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

/** The week's activity ring and its active and idle totals. */
export default function WeeklyActivityPanel({ signedIn, summary, loaded }) {
  if (!signedIn) return null;
  if (!summary) {
    return loaded ? null : <div className="side-block block-weekly skeleton weekly-skeleton" aria-hidden="true" />;
  }
  const percent = Number(summary.activityWeekPercent) || 0;
  const covered = Math.min(Math.max(percent, 0), 100) / 100;
  const { activeSeconds, idleSeconds } = weekTotals(summary);
  return (
    <section className="side-block block-weekly fade-slide-up weekly-panel" aria-label="Weekly activity">
      <h3 className="side-heading">Weekly activity</h3>
      <div className="weekly-body">
        <div className="weekly-ring">
          <svg width="60" height="60" viewBox="0 0 60 60" aria-hidden="true">
            <circle cx="30" cy="30" r={RADIUS} fill="none" strokeWidth="6" className="ring-track" />
            <circle
              cx="30"
              cy="30"
              r={RADIUS}
              fill="none"
              strokeWidth="6"
              strokeLinecap="round"
              className="ring-arc"
              strokeDasharray={`${CIRCUMFERENCE * covered} ${CIRCUMFERENCE}`}
              transform="rotate(-90 30 30)"
            />
          </svg>
          <span className="weekly-percent">{Math.round(percent)}%</span>
        </div>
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
      </div>
    </section>
  );
}
