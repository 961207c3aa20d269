// The day and the week against the member's limits, and the project's budget, below the session clock.
import { useLiveValue } from '../tracking/counters.js';
import Ring, { ActiveIdleLegend } from './Ring.jsx';
import { computeDashboardStats } from './stats.js';

// Bar widths in steps of a tenth of a percent, below a pixel of the widest bar: the day's bar follows the
// counter every second, and a width that moved by a fraction of a pixel would still set off its transition
// and repaint the panel for nothing to see.
const pct = (v) => `${Math.round(Math.min(Math.max(v, 0), 100) * 10) / 10}%`;

/** The day against its cap; it alone follows the worked-today counter every second. */
export function TodayPanel({ agent, counters, timeZone }) {
  const workedToday = useLiveValue(counters, 'today');
  const limits = agent.figures.memberLimits;
  const stats = computeDashboardStats({
    limits,
    workedToday,
    tracking: agent.tracking,
    timeZone,
    dayKnown: agent.isOfToday(limits),
  });
  return <TodayFigures stats={stats} />;
}

export function TodayFigures({ stats }) {
  const capped = stats.dailyCapSeconds > 0;
  let right;
  if (stats.limitReached) right = <span className="today-right warning">Cap reached</span>;
  else if (stats.projectedCap) {
    right = (
      <span className="today-right">
        <b>{stats.projectedCap}</b> cap lands here
      </span>
    );
  } else {
    right = (
      <span className="today-right">
        <b>{stats.dailyCapLeft}</b> {capped ? 'still allowed' : 'no daily cap'}
      </span>
    );
  }
  const warn = stats.limitReached || stats.dayUsedPercent > 90 || stats.dayOverPercent > 0;
  return (
    <section className="stat-panel block-today today-panel fade-slide-up" aria-label="Today">
      <h3 className="stat-title">
        Today {stats.dayHint && <span className="stat-hint">{stats.dayHint}</span>}
      </h3>
      <div className="today-figures">
        <span className={stats.limitReached ? 'today-worked warning' : 'today-worked'} data-seconds={stats.workedSeconds}>
          {stats.workedToday}
        </span>
        <span className="today-of">{capped ? `of ${stats.dailyCapLabel}` : 'across every project'}</span>
        {right}
      </div>
      {capped && (
        <div className="day-bar">
          <div className={warn ? 'capacity day-capacity warning' : 'capacity day-capacity'}>
            <span className="capacity-fill" style={{ width: pct(stats.dayUsedPercent) }} />
            {stats.dayOverPercent > 0 && (
              <span
                className="capacity-over"
                style={{ left: pct(stats.dayUsedPercent), width: pct(stats.dayOverPercent) }}
              />
            )}
            {Array.from({ length: Math.max(0, stats.hourTicks - 1) }, (_, i) => (
              <span
                key={i}
                className="hour-tick"
                style={{ left: pct(((i + 1) / stats.hourTicks) * stats.dayCapAtPercent) }}
              />
            ))}
          </div>
          <div className="day-scale" style={{ width: pct(stats.dayCapAtPercent) }}>
            <span>start of day</span>
            <span>{stats.dailyCapLabel} cap</span>
          </div>
        </div>
      )}
    </section>
  );
}

export function ActivityTile({ stats }) {
  return (
    <section className="stat-tile activity-tile" aria-label="Activity">
      <h3 className="stat-title">Activity</h3>
      <div className="tile-ring">
        <Ring arc={stats.activityArc}>{stats.activityLabel}</Ring>
        {stats.activityPercent === null ? (
          <p className="stat-muted">nothing tracked yet</p>
        ) : (
          <ActiveIdleLegend activeSeconds={stats.activityActiveSeconds} idleSeconds={stats.activityIdleSeconds} />
        )}
      </div>
    </section>
  );
}

export function WeekTile({ stats }) {
  return (
    <section className="stat-tile week-tile" aria-label="This week">
      <h3 className="stat-title">This week</h3>
      <p className="tile-figure">
        {stats.weekWorked} {stats.weekOf && <span className="stat-muted">{stats.weekOf}</span>}
      </p>
      {stats.weeklyCapSeconds > 0 && (
        <div className={stats.weekUsedPercent > 90 ? 'capacity slim warning' : 'capacity slim'}>
          <span className="capacity-fill" style={{ width: pct(stats.weekUsedPercent) }} />
        </div>
      )}
      <p className="stat-muted">{stats.weekFoot}</p>
    </section>
  );
}

export function ProjectBudgetTile({ stats }) {
  return (
    <section className="stat-tile budget-tile" aria-label="Project budget">
      <h3 className="stat-title">
        Project budget <span className="stat-hint">{stats.budgetScopeNote}</span>
      </h3>
      <p className="tile-figure">
        <span className={stats.budgetReached ? 'warning' : undefined}>{stats.budgetRemaining}</span>{' '}
        <span className="stat-muted">left of {stats.budgetCap}</span>
      </p>
      <div className={stats.budgetPercent > 90 ? 'capacity slim warning' : 'capacity slim'}>
        <span className="capacity-fill" style={{ width: pct(stats.budgetPercent) }} />
      </div>
    </section>
  );
}

/** The statistics stack below the session clock; `timeZone` is the header clock's. */
export default function StatsStack({ agent, counters, timeZone }) {
  const loading = !agent.dashboardLoaded;
  if (loading) {
    return (
      <div className="stats-stack" aria-hidden="true">
        <div className="skeleton stat-panel today-skeleton" />
        <div className="stat-row cols-3">
          <div className="skeleton stat-tile" />
          <div className="skeleton stat-tile" />
          <div className="skeleton stat-tile" />
        </div>
      </div>
    );
  }
  const stats = computeDashboardStats({
    limits: agent.figures.memberLimits,
    dayKnown: agent.isOfToday(agent.figures.memberLimits),
    summary: agent.figures.dashboard,
    budget: agent.figures.projectBudget,
    taskTracking: agent.figures.taskTracking,
    tracking: agent.tracking,
  });
  return (
    <div className="stats-stack block-stats fade-slide-up">
      <TodayPanel agent={agent} counters={counters} timeZone={timeZone} />
      <div className={stats.hasBudget ? 'stat-row cols-3' : 'stat-row cols-2'}>
        <ActivityTile stats={stats} />
        <WeekTile stats={stats} />
        {stats.hasBudget && <ProjectBudgetTile stats={stats} />}
      </div>
    </div>
  );
}
