import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  createConnectionWatch,
  createIdleStopWatch,
  createStillGoingWatch,
  createStillWorkingWatch,
  shouldAnnounceStop,
  trackingStoppedBody,
} from './rules.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const titles = (notify) => notify.mock.calls.map((c) => c[0]);

describe('connection lost and restored', () => {
  test('lost after 30 s of "disconnected", restored once when connected again', () => {
    const notify = vi.fn();
    const watch = createConnectionWatch(notify);
    watch.update('disconnected');
    vi.advanceTimersByTime(20000);
    watch.update('disconnected'); // a repeated state does not restart the wait
    vi.advanceTimersByTime(9999);
    expect(notify).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(titles(notify)).toEqual(['Connection lost']);
    watch.update('signedOut');
    watch.update('connected');
    watch.update('connected');
    expect(titles(notify)).toEqual(['Connection lost', 'Connection restored']);
    expect(notify.mock.calls[1][1]).toBe('Back online — your time is syncing again.');
  });

  test('back within 30 s: neither lost nor restored', () => {
    const notify = vi.fn();
    const watch = createConnectionWatch(notify);
    watch.update('disconnected');
    vi.advanceTimersByTime(29000);
    watch.update('connected');
    vi.advanceTimersByTime(60000);
    expect(notify).not.toHaveBeenCalled();
  });

  test('another state before 30 s cancels; the wait starts over on the next loss', () => {
    const notify = vi.fn();
    const watch = createConnectionWatch(notify);
    watch.update('disconnected');
    vi.advanceTimersByTime(25000);
    watch.update('signedOut');
    watch.update('disconnected');
    vi.advanceTimersByTime(25000);
    expect(notify).not.toHaveBeenCalled();
    vi.advanceTimersByTime(5000);
    expect(titles(notify)).toEqual(['Connection lost']);
  });
});

describe('still working?', () => {
  const idle = { signedIn: true, workingToday: true, sessionOpen: false, workedTodaySeconds: 0 };

  test('once after 20 minutes signed in on a working day without a session', () => {
    const notify = vi.fn();
    const watch = createStillWorkingWatch(notify);
    watch.update(idle);
    vi.advanceTimersByTime(19 * 60000);
    watch.update(idle); // later updates keep the stretch's start
    vi.advanceTimersByTime(59999);
    expect(notify).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(notify).toHaveBeenCalledWith('Still working?', "You haven't started tracking yet today.");
    vi.advanceTimersByTime(3 * 3600000);
    expect(notify).toHaveBeenCalledTimes(1);
  });

  test.each([
    ['a session opens', { sessionOpen: true }],
    ['not a working day', { workingToday: false }],
    ['signed out', { signedIn: false }],
    ['time tracked today, as after a stop', { workedTodaySeconds: 3600 }],
  ])('leaving the condition (%s) resets the stretch', (_, patch) => {
    const notify = vi.fn();
    const watch = createStillWorkingWatch(notify);
    watch.update(idle);
    vi.advanceTimersByTime(15 * 60000);
    watch.update({ ...idle, ...patch });
    vi.advanceTimersByTime(60 * 60000);
    expect(notify).not.toHaveBeenCalled();
    watch.update(idle);
    vi.advanceTimersByTime(20 * 60000);
    expect(notify).toHaveBeenCalledTimes(1);
  });
});

describe('still going?', () => {
  const watchWithClock = (notify) => createStillGoingWatch(notify, { now: () => Date.now() });
  const inMs = (ms) => Date.now() + ms;

  test('once per session id when its time reaches two hours, again for a new session', () => {
    const notify = vi.fn();
    const watch = watchWithClock(notify);
    const due = inMs(10000);
    watch.update({ tracking: true, sessionId: 's1', due });
    vi.advanceTimersByTime(5000);
    watch.update({ tracking: true, sessionId: 's1', due }); // the same moment again plans nothing new
    vi.advanceTimersByTime(4999);
    expect(notify).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(notify).toHaveBeenCalledWith('Still going?', "You've been tracking for 2 hours straight — consider a short break.");
    watch.update({ tracking: true, sessionId: 's1', due: inMs(-3600000) });
    vi.advanceTimersByTime(3600000);
    expect(titles(notify)).toEqual(['Still going?']);
    watch.update({ tracking: true, sessionId: 's2', due: inMs(-50000) }); // past two hours already: at once
    expect(titles(notify)).toEqual(['Still going?', 'Still going?']);
  });

  test('a later answer can bring the moment forward; a stop or a clock that is not counting cancels it', () => {
    const notify = vi.fn();
    const watch = watchWithClock(notify);
    watch.update({ tracking: true, sessionId: 's1', due: inMs(60000) });
    vi.advanceTimersByTime(10000);
    watch.update({ tracking: true, sessionId: 's1', due: inMs(5000) });
    vi.advanceTimersByTime(5000);
    expect(notify).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(60000);
    expect(notify).toHaveBeenCalledTimes(1);

    for (const ended of [{ tracking: false }, { due: null }, { sessionId: null }]) {
      const quiet = vi.fn();
      const other = watchWithClock(quiet);
      other.update({ tracking: true, sessionId: 's3', due: inMs(10000) });
      vi.advanceTimersByTime(5000);
      other.update({ tracking: true, sessionId: 's3', due: inMs(5000), ...ended });
      vi.advanceTimersByTime(60000);
      expect(quiet).not.toHaveBeenCalled();
    }
  });
});

describe('timer stopped after idling', () => {
  test('only a rise to stage 3 from a lower stage counts', () => {
    const notify = vi.fn();
    const watch = createIdleStopWatch(notify);
    expect([3, 3, 1, 2, 3, 3, 0, 3].map((stage) => watch.update(stage))).toEqual([
      false, // first stage seen: no rise
      false,
      false,
      false,
      true,
      false,
      false,
      true,
    ]);
    expect(notify).toHaveBeenCalledTimes(2);
    expect(notify.mock.calls[0][0]).toBe('Timer stopped');
  });
});

describe('tracking stopped', () => {
  test.each([
    [3725, { activeSeconds: 3000, idleSeconds: 1000 }, 'Today: 1h 2m tracked, 75% active.'],
    [600, { activeSeconds: 1, idleSeconds: 2 }, 'Today: 10m 0s tracked, 33% active.'],
    [300, { activeSeconds: 0, idleSeconds: 0 }, 'Today: 5m 0s tracked.'],
    [300, undefined, 'Today: 5m 0s tracked.'],
  ])('%s s with %j', (worked, activity, body) => expect(trackingStoppedBody(worked, activity)).toBe(body));

  test.each([
    [{ automatic: false, workedTodaySeconds: 300 }, true],
    [{ automatic: false, workedTodaySeconds: 250 }, false],
    [{ automatic: true, workedTodaySeconds: 5000 }, false],
  ])('%j announced: %s', (stop, announced) => expect(shouldAnnounceStop(stop)).toBe(announced));
});
