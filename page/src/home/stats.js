// The figures of the home page's statistics and detail panels, worked out from the polled records and the
// live worked-today counter. Components only render what these functions answer.
import { formatCapHours, formatDuration as fd } from '../format.js';
import { plural, weekTotals } from './sidePanel.js';

export const DASH = '—';
export const RING_RADIUS = 26;
export const RING_CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/**
 * The day bar. Within the cap the bar fills to the share of the cap; past it, the whole bar stands for the
 * worked time, the cap's share is the regular part and the rest is the overflow, so both always show.
 */
export function dayBar(worked, cap) {
  if (!(cap > 0)) return { used: 0, over: 0, capAt: 100 };
  const w = Math.max(0, worked);
  if (w <= cap) return { used: (w / cap) * 100, over: 0, capAt: 100 };
  const used = (cap / w) * 100;
  return { used, over: 100 - used, capAt: used };
}

/**
 * The projected clock time at which the daily cap is reached, in the zone the header's clock shows (empty:
 * the system's). A zone the platform does not know falls back to the system's.
 */
export function projectedCapTime(nowMs, remainingSeconds, timeZone) {
  const at = new Date(nowMs + remainingSeconds * 1000);
  const options = { hour: 'numeric', minute: '2-digit' };
  try {
    return at.toLocaleTimeString(undefined, { ...options, timeZone: timeZone || undefined });
  } catch {
    return at.toLocaleTimeString(undefined, options);
  }
}

function assignedFigures(L) {
  const today = L.assignedToday ?? {};
  const total = L.assignedTotal ?? {};
  const count = num(today.taskCount);
  const rollover = num(today.rolloverSeconds);
  const carried = rollover > 0 ? `incl. ${fd(rollover)} carried · across every project` : 'across every project';
  const totalCount = num(total.taskCount);
  return {
    assignedToday: fd(num(today.demandSeconds)),
    assignedTaskCount: count === 1 ? '1 task' : `${count} tasks`,
    assignedCarried: carried,
    assignedPlanned: fd(num(today.plannedSeconds)),
    assignedDeferredSeconds: num(today.deferredSeconds),
    assignedTotal: totalCount > 0 ? fd(num(total.remainingSeconds)) : '',
    assignedTotalDetail:
      totalCount > 0
        ? [
            plural(totalCount, 'open task'),
            plural(num(total.projectCount), 'project'),
            `${fd(num(total.workedSeconds))} done of ${fd(num(total.assignedSeconds))} assigned`,
          ].join(' · ')
        : '',
  };
}

/**
 * Everything the statistics stack and the header badges show. `workedToday` is the live counter; `nowMs`
 * pins the clock for the projected cap time, `timeZone` is the zone it is told in. `dayKnown` false says the
 * member limits are of a day gone by (past the member's midnight, before the new day's record came): what they
 * say of that day (allowance, limit, activity, today's assignments, a working day or not) is unknown, a dash.
 */
export function computeDashboardStats({
  limits: L,
  summary,
  budget,
  taskTracking,
  workedToday,
  tracking,
  nowMs,
  timeZone,
  dayKnown = true,
}) {
  const day = dayKnown ? L : null;
  const w = num(workedToday);
  const shifts = L?.usesShifts === true;
  const dailyHours = num(L?.dailyHours);
  const weeklyHours = num(L?.weeklyHours);
  const remaining = day?.allowedRemainingSeconds;
  const hasRemaining = typeof remaining === 'number';

  const dailyCapSeconds = L && !shifts && dailyHours > 0 ? Math.floor(dailyHours * 3600) : 0;
  let dailyCapLabel = DASH;
  if (L) {
    if (shifts) dailyCapLabel = 'By shifts';
    else if (dailyHours > 0) dailyCapLabel = formatCapHours(dailyHours);
    else if (weeklyHours > 0) dailyCapLabel = `${formatCapHours(weeklyHours)}/wk`;
    else dailyCapLabel = 'No hour limit';
  }
  let dailyCapLeft = DASH;
  if (day) {
    if (shifts || !hasRemaining) dailyCapLeft = 'No cap';
    else if (day.limitReached === true) dailyCapLeft = 'Limit reached';
    else dailyCapLeft = fd(remaining);
  }
  const bar = dayBar(w, dailyCapSeconds);
  const hourTicks = dailyHours > 0 && dailyHours <= 16 ? Math.round(dailyHours) : 0;

  let dayHint = '';
  if (day) dayHint = day.isMakeupDay === true ? 'makeup day' : day.workingToday === false ? 'not a working day' : '';

  const activity = day?.projectTodayActivity ?? null;
  const active = num(activity?.activeSeconds);
  const idle = num(activity?.idleSeconds);
  const activityPercent = active + idle > 0 ? Math.round((active / (active + idle)) * 100) : null;

  const week = weekTotals(summary);

  const weeklyCapSeconds = L && !shifts && weeklyHours > 0 ? Math.floor(weeklyHours * 3600) : 0;
  const weekWorked = num(L?.workedWeekSeconds);
  let weekFoot = '';
  if (L) {
    if (shifts) weekFoot = 'shift-based — no weekly cap';
    else if (weeklyCapSeconds > 0) weekFoot = `${fd(Math.max(0, weeklyCapSeconds - weekWorked))} left`;
    else weekFoot = 'no weekly cap';
  }

  const projectedCap =
    day && !shifts && hasRemaining && remaining > 0 && tracking ? projectedCapTime(nowMs ?? Date.now(), remaining, timeZone) : '';

  const capSeconds = num(budget?.capSeconds);
  const assigned = L ? assignedFigures(L) : null;
  const assignedDay = day ? assigned : null;

  return {
    dailyCapSeconds,
    dailyCapLabel,
    dailyCapLeft,
    limitReached: day?.limitReached === true,
    workedToday: L ? fd(w) : DASH,
    workedSeconds: w,
    dayUsedPercent: bar.used,
    dayOverPercent: bar.over,
    dayCapAtPercent: bar.capAt,
    hourTicks,
    dayHint,
    activityActiveSeconds: active,
    activityIdleSeconds: idle,
    activityPercent,
    activityLabel: activityPercent === null ? DASH : `${activityPercent}%`,
    activityArc: activityPercent === null ? 0 : (activityPercent / 100) * RING_CIRCUMFERENCE,
    weekArc: (num(summary?.activityWeekPercent) / 100) * RING_CIRCUMFERENCE,
    weekActiveSeconds: week.activeSeconds,
    weekIdleSeconds: week.idleSeconds,
    weeklyCapSeconds,
    weekWorked: L ? fd(weekWorked) : DASH,
    weekUsedPercent: weeklyCapSeconds > 0 ? Math.min(100, (weekWorked / weeklyCapSeconds) * 100) : 0,
    weekOf: weeklyCapSeconds > 0 ? `of ${formatCapHours(weeklyHours)}` : '',
    weekFoot,
    projectedCap,
    assignedToday: assignedDay ? assignedDay.assignedToday : DASH,
    assignedTaskCount: assignedDay?.assignedTaskCount ?? '',
    assignedCarried: assignedDay?.assignedCarried ?? '',
    assignedTodayTooltip: assignedDay
      ? [
          assignedDay.assignedTaskCount,
          `${assignedDay.assignedPlanned} fits today`,
          assignedDay.assignedDeferredSeconds > 0 ? `${fd(assignedDay.assignedDeferredSeconds)} moves on` : '',
          assignedDay.assignedCarried,
        ]
          .filter(Boolean)
          .join(' · ')
      : '',
    assignedTotal: assigned?.assignedTotal ?? '',
    assignedTotalDetail: assigned?.assignedTotalDetail ?? '',
    hasBudget: budget != null,
    budgetReached: budget != null && num(budget.remainingSeconds) <= 0,
    budgetPercent: capSeconds > 0 ? Math.min(100, (num(budget?.spentSeconds) / capSeconds) * 100) : 0,
    budgetScopeNote: budget?.scope === 'per_person' ? 'yours' : 'team',
    budgetRemaining: fd(num(budget?.remainingSeconds)),
    budgetCap: fd(capSeconds),
    task: taskFigures(taskTracking),
  };
}

/** The selected task's budget: regular and overtime zones, the worked share and what is left. */
export function taskFigures(t) {
  const E = num(t?.estimatedSeconds);
  const O = Math.max(0, num(t?.overtimeSeconds));
  const R = Math.max(0, E - O);
  const worked = num(t?.activeSeconds);
  const hasSchedule = t?.workingDays != null && t?.hoursPerDay != null;
  let schedule = hasSchedule ? `${t.workingDays}d × ${t.hoursPerDay}h` : '';
  if (hasSchedule && O > 0) schedule += ` + ${fd(O)} OT`;
  return {
    estimate: E,
    remaining: E > 0 ? fd(Math.max(0, E - worked)) : DASH,
    regularPercent: E > 0 ? (R / E) * 100 : 0,
    overtimePercent: E > 0 ? (O / E) * 100 : 0,
    workedPercent: E > 0 ? Math.min(100, (worked / E) * 100) : 0,
    intoOvertime: E > 0 && worked > R,
    schedule,
  };
}

/** Whether a task's time tracking names the time worked on the task today (none without a record). */
export const knowsTaskToday = (t) => typeof t?.workedTodayOnTaskSeconds === 'number';

/** The badge of a task's priority. */
export function priorityBadge(priority) {
  const text = String(priority ?? '').trim();
  const lower = text.toLowerCase();
  const tone = lower === 'urgent' || lower === 'critical' ? 'bad' : lower === 'high' ? 'warning' : 'neutral';
  const words = text
    .replace(/[_-]+/g, ' ')
    .split(' ')
    .filter(Boolean)
    .map((w) => w[0].toUpperCase() + w.slice(1));
  return { tone, label: words.length ? words.join(' ') : 'Open' };
}

export const RADAR = Object.freeze({ center: 50, radius: 35, inner: 4, label: 44 });
const SKELETON_RADII = [0.85, 0.55, 0.75, 0.45, 0.9, 0.6];

const pointAt = (i, n, r) => {
  const angle = -Math.PI / 2 + (2 * Math.PI * i) / n;
  return { x: RADAR.center + r * Math.cos(angle), y: RADAR.center + r * Math.sin(angle) };
};

// Fewer axes than three would flatten the chart into a line: one or two apps get empty axes beside them.
const RADAR_MIN_AXES = 3;

/**
 * The radar chart of the top apps: its axes, one point per app with its share, and the shape the points
 * draw (empty axes at the inner radius); six placeholder axes when empty.
 */
export function radarPoints(breakdown, loading) {
  const apps = !loading && Array.isArray(breakdown?.apps) ? breakdown.apps : [];
  const n = apps.length ? Math.max(apps.length, RADAR_MIN_AXES) : 6;
  const axes = Array.from({ length: n }, (_, i) => pointAt(i, n, RADAR.radius));
  if (!apps.length) {
    const points = Array.from({ length: n }, (_, i) => pointAt(i, n, RADAR.radius * SKELETON_RADII[i % 6]));
    return { axes, points, shape: points, apps: [] };
  }
  const largest = Math.max(...apps.map((a) => num(a?.totalSeconds)));
  const sum = apps.reduce((t, a) => t + num(a?.totalSeconds), 0);
  const total = num(breakdown.totalSeconds) || sum || 1;
  const points = apps.map((app, i) => {
    const seconds = num(app?.totalSeconds);
    const r =
      seconds > 0 && largest > 0
        ? RADAR.inner + Math.sqrt(Math.min(1, seconds / largest)) * (RADAR.radius - RADAR.inner)
        : RADAR.inner;
    return { ...pointAt(i, n, r), label: pointAt(i, n, RADAR.label), name: app?.appName ?? '', seconds, share: Math.round((seconds / total) * 100) };
  });
  const shape = [...points, ...Array.from({ length: n - apps.length }, (_, i) => pointAt(apps.length + i, n, RADAR.inner))];
  return { axes, points, shape, apps };
}
