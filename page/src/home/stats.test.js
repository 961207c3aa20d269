import { describe, expect, test } from 'vitest';
import { DASH, RADAR, RING_CIRCUMFERENCE, computeDashboardStats, priorityBadge, radarPoints, taskFigures } from './stats.js';

const limits = (extra = {}) => ({
  usesShifts: false,
  dailyHours: 8,
  weeklyHours: 40,
  allowedRemainingSeconds: 3600,
  limitReached: false,
  isMakeupDay: false,
  workingToday: true,
  projectTodayActivity: null,
  workedTodaySeconds: 0,
  workedWeekSeconds: 0,
  assignedToday: { demandSeconds: 0, plannedSeconds: 0, deferredSeconds: 0, rolloverSeconds: 0, taskCount: 0 },
  assignedTotal: { taskCount: 0, remainingSeconds: 0, assignedSeconds: 0, workedSeconds: 0, projectCount: 0 },
  ...extra,
});

const stats = (extra) => computeDashboardStats({ tracking: false, workedToday: 0, ...extra });

describe('the day against its cap', () => {
  test.each([
    ['half of the cap', 4 * 3600, 50, 0, 100],
    ['exactly at the cap', 8 * 3600, 100, 0, 100],
    // 9 h against 8 h: the regular part is 8/9 of the bar, the overflow the remaining 1/9.
    ['one hour past the cap', 9 * 3600, 88.889, 11.111, 88.889],
    ['twice the cap', 16 * 3600, 50, 50, 50],
  ])('%s', (_, worked, used, over, capAt) => {
    const s = stats({ limits: limits(), workedToday: worked });
    expect(s.dayUsedPercent).toBeCloseTo(used, 2);
    expect(s.dayOverPercent).toBeCloseTo(over, 2);
    expect(s.dayCapAtPercent).toBeCloseTo(capAt, 2);
    expect(s.dailyCapSeconds).toBe(8 * 3600);
  });

  test("limits of a day gone by: what they say of that day is a dash, the cap and the week stand", () => {
    const reached = limits({
      allowedRemainingSeconds: 0,
      limitReached: true,
      isMakeupDay: true,
      workedWeekSeconds: 7200,
      projectTodayActivity: { activeSeconds: 300, idleSeconds: 100 },
      assignedToday: { demandSeconds: 3600, plannedSeconds: 3600, deferredSeconds: 0, rolloverSeconds: 0, taskCount: 2 },
    });
    const s = stats({ limits: reached, workedToday: 30, tracking: true, nowMs: Date.parse('2025-03-03T00:00:30Z'), dayKnown: false });
    expect(s).toMatchObject({
      dailyCapLeft: DASH,
      limitReached: false,
      projectedCap: '',
      dayHint: '',
      activityPercent: null,
      activityLabel: DASH,
      assignedToday: DASH,
      assignedTodayTooltip: '',
      workedToday: '30s',
      dailyCapLabel: '8h',
      weekWorked: '2h 0s',
    });
    const known = stats({ limits: reached, workedToday: 30, dayKnown: true });
    expect(known).toMatchObject({ dailyCapLeft: 'Limit reached', limitReached: true, activityLabel: '75%', dayHint: 'makeup day' });
  });

  test('hour ticks only up to 16 hours a day', () => {
    expect(stats({ limits: limits({ dailyHours: 8 }) }).hourTicks).toBe(8);
    expect(stats({ limits: limits({ dailyHours: 16 }) }).hourTicks).toBe(16);
    expect(stats({ limits: limits({ dailyHours: 20 }) }).hourTicks).toBe(0);
  });

  test('shifts: no cap, no bar, no weekly cap', () => {
    const s = stats({ limits: limits({ usesShifts: true }), workedToday: 9 * 3600 });
    expect(s).toMatchObject({
      dailyCapLabel: 'By shifts',
      dailyCapLeft: 'No cap',
      dailyCapSeconds: 0,
      dayUsedPercent: 0,
      dayOverPercent: 0,
      weeklyCapSeconds: 0,
      weekFoot: 'shift-based — no weekly cap',
      projectedCap: '',
    });
  });

  test.each([
    ['no limits at all', null, { dailyCapLabel: DASH, dailyCapLeft: DASH, workedToday: DASH, weekWorked: DASH, weekFoot: '', dayHint: '', assignedToday: DASH }],
    ['a weekly limit only', limits({ dailyHours: 0 }), { dailyCapLabel: '40h/wk', dailyCapSeconds: 0 }],
    ['no hour limit', limits({ dailyHours: 0, weeklyHours: 0 }), { dailyCapLabel: 'No hour limit', weekFoot: 'no weekly cap', weekOf: '' }],
    ['limit reached', limits({ limitReached: true }), { dailyCapLeft: 'Limit reached', limitReached: true }],
    ['no remaining figure', limits({ allowedRemainingSeconds: null }), { dailyCapLeft: 'No cap' }],
    ['a makeup day', limits({ isMakeupDay: true }), { dayHint: 'makeup day' }],
    ['a day off', limits({ workingToday: false }), { dayHint: 'not a working day' }],
  ])('labels with %s', (_, L, expected) => {
    expect(stats({ limits: L })).toMatchObject(expected);
  });

  test('the week: used share with a cap, the hours left, and nothing to fill without one', () => {
    const capped = stats({ limits: limits({ workedWeekSeconds: 30 * 3600 }) });
    expect(capped).toMatchObject({ weekWorked: '30h 0s', weekOf: 'of 40h', weekFoot: '10h 0s left', weekUsedPercent: 75 });
    const over = stats({ limits: limits({ workedWeekSeconds: 50 * 3600 }) });
    expect(over).toMatchObject({ weekUsedPercent: 100, weekFoot: '0s left' });
    expect(stats({ limits: limits({ weeklyHours: 0, workedWeekSeconds: 3600 }) }).weekUsedPercent).toBe(0);
  });

  test('the projected cap time is now plus what is left, only while tracking', () => {
    const nowMs = new Date(2025, 2, 3, 9, 0, 0).getTime();
    const expected = new Date(2025, 2, 3, 10, 30, 0).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
    const L = limits({ allowedRemainingSeconds: 5400 });
    expect(stats({ limits: L, tracking: true, nowMs }).projectedCap).toBe(expected);
    expect(stats({ limits: L, tracking: false, nowMs }).projectedCap).toBe('');
    expect(stats({ limits: limits({ allowedRemainingSeconds: 0 }), tracking: true, nowMs }).projectedCap).toBe('');
  });

  test("the projected cap time is told in the header clock's zone", () => {
    const nowMs = Date.UTC(2025, 2, 3, 16, 23, 0);
    const L = limits({ allowedRemainingSeconds: 3600 });
    const inZone = (timeZone) =>
      new Date(Date.UTC(2025, 2, 3, 17, 23, 0)).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit', timeZone });
    for (const [timeZone, shown] of [
      ['Europe/Berlin', inZone('Europe/Berlin')], // 6:23 PM in Berlin
      ['Asia/Tokyo', inZone('Asia/Tokyo')],
      ['', inZone(undefined)], // no zone chosen: the system's
      ['Mars/Olympus_Mons', inZone(undefined)], // one the platform does not know: the system's
    ]) {
      expect(stats({ limits: L, tracking: true, nowMs, timeZone }).projectedCap, timeZone).toBe(shown);
    }
    expect(inZone('Europe/Berlin')).not.toBe(inZone('Asia/Tokyo'));
  });

  test('activity and the week ring', () => {
    const s = stats({
      limits: limits({ projectTodayActivity: { activeSeconds: 2700, idleSeconds: 900 } }),
      summary: { activityWeekPercent: 50, weeklyActivity: [{ activeHours: 1, idleHours: 0.5 }, { activeHours: 2, idleHours: 0 }] },
    });
    expect(s).toMatchObject({ activityPercent: 75, activityLabel: '75%', weekActiveSeconds: 10800, weekIdleSeconds: 1800 });
    expect(s.activityArc).toBeCloseTo(0.75 * RING_CIRCUMFERENCE);
    expect(s.weekArc).toBeCloseTo(0.5 * RING_CIRCUMFERENCE);
    const none = stats({ limits: limits({ projectTodayActivity: { activeSeconds: 0, idleSeconds: 0 } }) });
    expect(none).toMatchObject({ activityPercent: null, activityLabel: DASH, activityArc: 0 });
  });

  test('assignments: counts, carried work and the total', () => {
    const s = stats({
      limits: limits({
        assignedToday: { demandSeconds: 7200, plannedSeconds: 5400, deferredSeconds: 1800, rolloverSeconds: 600, taskCount: 1 },
        assignedTotal: { taskCount: 3, remainingSeconds: 36000, assignedSeconds: 40000, workedSeconds: 4000, projectCount: 1 },
      }),
    });
    expect(s.assignedToday).toBe('2h 0s');
    expect(s.assignedTodayTooltip).toBe('1 task · 1h 30m fits today · 30m 0s moves on · incl. 10m 0s carried · across every project');
    expect(s.assignedTotal).toBe('10h 0s');
    expect(s.assignedTotalDetail).toBe('3 open tasks · 1 project · 1h 6m done of 11h 6m assigned');
    const idle = stats({ limits: limits() });
    expect(idle).toMatchObject({ assignedTaskCount: '0 tasks', assignedCarried: 'across every project', assignedTotal: '', assignedTotalDetail: '' });
    expect(idle.assignedTodayTooltip).toBe('0 tasks · 0s fits today · across every project');
  });

  test('the project budget', () => {
    const perPerson = stats({ budget: { remainingSeconds: 600, capSeconds: 6000, spentSeconds: 5400, scope: 'per_person' } });
    expect(perPerson).toMatchObject({ hasBudget: true, budgetReached: false, budgetPercent: 90, budgetScopeNote: 'yours' });
    const spent = stats({ budget: { remainingSeconds: 0, capSeconds: 0, spentSeconds: 10, scope: 'team' } });
    expect(spent).toMatchObject({ budgetReached: true, budgetPercent: 0, budgetScopeNote: 'team' });
    expect(stats({ budget: null }).hasBudget).toBe(false);
  });
});

describe('task figures', () => {
  test.each([
    ['no estimate', { activeSeconds: 500 }, { estimate: 0, remaining: DASH, regularPercent: 0, overtimePercent: 0, workedPercent: 0, intoOvertime: false, schedule: '' }],
    [
      'within the regular part',
      { activeSeconds: 3600, estimatedSeconds: 10 * 3600, overtimeSeconds: 2 * 3600, workingDays: 2, hoursPerDay: 4 },
      { remaining: '9h 0s', regularPercent: 80, overtimePercent: 20, workedPercent: 10, intoOvertime: false, schedule: '2d × 4h + 2h 0s OT' },
    ],
    [
      'into overtime',
      { activeSeconds: 9 * 3600, estimatedSeconds: 10 * 3600, overtimeSeconds: 2 * 3600, workingDays: 2, hoursPerDay: 4 },
      { remaining: '1h 0s', workedPercent: 90, intoOvertime: true },
    ],
    ['past the estimate', { activeSeconds: 12 * 3600, estimatedSeconds: 10 * 3600, overtimeSeconds: 0 }, { remaining: '0s', workedPercent: 100, intoOvertime: true, schedule: '' }],
  ])('%s', (_, tracking, expected) => {
    expect(taskFigures(tracking)).toMatchObject(expected);
  });

  test.each([
    ['urgent', 'bad', 'Urgent'],
    [' Critical ', 'bad', 'Critical'],
    ['high', 'warning', 'High'],
    ['very_high--now', 'neutral', 'Very High Now'],
    ['', 'neutral', 'Open'],
  ])('priority %j', (priority, tone, label) => {
    expect(priorityBadge(priority)).toEqual({ tone, label });
  });
});

describe('radar points', () => {
  const near = (p, x, y) => {
    expect(p.x).toBeCloseTo(x, 5);
    expect(p.y).toBeCloseTo(y, 5);
  };

  test('the first axis points up; radii grow with the square root of the share of the largest', () => {
    const { axes, points } = radarPoints({
      apps: [
        { appName: 'Code', totalSeconds: 400 },
        { appName: 'Mail', totalSeconds: 100 },
        { appName: 'Idle', totalSeconds: 0 },
        { appName: 'Chat', totalSeconds: 100 },
      ],
      totalSeconds: 800,
    });
    expect(axes).toHaveLength(4);
    near(points[0], 50, 50 - RADAR.radius);
    near(points[1], 50 + 4 + Math.sqrt(0.25) * 31, 50);
    near(points[2], 50, 50 + 4);
    expect(points.map((p) => p.share)).toEqual([50, 13, 0, 13]);
    near(points[0].label, 50, 50 - 44);
  });

  test('shares fall back to the sum of the apps when the total is missing', () => {
    const { points } = radarPoints({ apps: [{ appName: 'A', totalSeconds: 30 }, { appName: 'B', totalSeconds: 10 }], totalSeconds: 0 });
    expect(points.map((p) => p.share)).toEqual([75, 25]);
  });

  test('one or two apps still draw an area: three axes, the empty ones at the inner radius', () => {
    const { axes, points, shape } = radarPoints({
      apps: [{ appName: 'Code', totalSeconds: 90 }, { appName: 'Mail', totalSeconds: 10 }],
      totalSeconds: 100,
    });
    expect([axes.length, points.length, shape.length]).toEqual([3, 2, 3]);
    near(shape[0], 50, 50 - RADAR.radius);
    const inner = shape[2];
    expect(Math.hypot(inner.x - 50, inner.y - 50)).toBeCloseTo(RADAR.inner, 5);
    // The three corners are not on one line.
    const [a, b, c] = shape;
    expect(Math.abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x))).toBeGreaterThan(100);
    expect(radarPoints({ apps: [{ appName: 'Code', totalSeconds: 5 }] }).shape).toHaveLength(3);
  });

  test('loading or empty: six placeholder axes', () => {
    expect(radarPoints(null, false).axes).toHaveLength(6);
    const loading = radarPoints({ apps: [{ appName: 'A', totalSeconds: 1 }] }, true);
    expect(loading.apps).toEqual([]);
    near(loading.points[0], 50, 50 - 35 * 0.85);
  });
});
