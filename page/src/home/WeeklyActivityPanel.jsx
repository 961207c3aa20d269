import Ring, { ActiveIdleLegend } from './Ring.jsx';
import { weekTotals } from './sidePanel.js';
import { RING_CIRCUMFERENCE } from './stats.js';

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
        <Ring arc={RING_CIRCUMFERENCE * covered} className="weekly-ring" labelClassName="weekly-percent">
          {Math.round(percent)}%
        </Ring>
        <ActiveIdleLegend activeSeconds={activeSeconds} idleSeconds={idleSeconds} />
      </div>
    </section>
  );
}
