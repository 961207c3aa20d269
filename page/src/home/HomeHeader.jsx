import { useEffect, useState } from 'react';
import Icon, { LineSvg } from '../app/Icon.jsx';
import { headerDate, headerTime } from './headerClock.js';

export const HEADER_CLOCK_MS = 30000;

function HeaderClock({ timeZone }) {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), HEADER_CLOCK_MS);
    return () => clearInterval(timer);
  }, []);
  return (
    <p className="header-clock">
      <span className="clock header-time">{headerTime(now, timeZone)}</span>{' '}
      <span className="header-date">{headerDate(now, timeZone)}</span>
    </p>
  );
}

const CalendarIcon = () => (
  <LineSvg>
    <path d="M4.5 5h11a1 1 0 0 1 1 1v9.5a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1zM3.5 8.5h13M7 3.5v3M13 3.5v3" />
  </LineSvg>
);
const PersonIcon = () => (
  <LineSvg>
    <path d="M10 3.5a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM4 16.5a6 6 0 0 1 12 0" />
  </LineSvg>
);

export function AssignedTodayBadge({ stats }) {
  return (
    <span className="header-badge assigned-today" title={stats.assignedTodayTooltip}>
      <CalendarIcon />
      <span className="header-badge-label">Assigned tasks today</span>
      <b>{stats.assignedToday}</b>
    </span>
  );
}

export function AssignedTotalBadge({ stats }) {
  return (
    <span className="header-badge assigned-total" title={stats.assignedTotalDetail}>
      <PersonIcon />
      <span className="header-badge-label">Assigned to me</span>
      <b>{stats.assignedTotal}</b>
    </span>
  );
}

/**
 * The page area's header: clock and date, the title, the assignment badges and the refresh button.
 * `actions` is the place for further header buttons (the log-time button).
 */
export default function HomeHeader({ timeZone, title, stats, hasLimits, refreshing, onRefresh, actions }) {
  return (
    <header className="home-header">
      <div className="header-left">
        <HeaderClock timeZone={timeZone} />
        <h1 className="header-title">{title || 'Time Tracking'}</h1>
      </div>
      <div className="header-right">
        {hasLimits && <AssignedTodayBadge stats={stats} />}
        {stats.assignedTotal && <AssignedTotalBadge stats={stats} />}
        {actions}
        <button
          type="button"
          className="icon-btn header-refresh"
          title="Refresh projects & tasks"
          aria-label="Refresh projects & tasks"
          disabled={refreshing}
          onClick={onRefresh}
        >
          <Icon name="refresh" className={refreshing ? 'spin' : undefined} />
        </button>
      </div>
    </header>
  );
}
