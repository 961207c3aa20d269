import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createLiveCounters, fireOnBeat, followServer, slideValue } from './counters.js';
import { trackingTitle, trayLabel } from './tray.js';
import { createActionRunner } from './actions.js';
import { InvokeTimeoutError } from '../bridge.js';

describe('tray label', () => {
  test.each([
    [{ sessionOpen: false, title: 'Hero', activeSeconds: 90 }, 'Not tracking'],
    [{ sessionOpen: true, title: '', activeSeconds: 0 }, 'Tracking — 0s'],
    [{ sessionOpen: true, title: 'Hero image', activeSeconds: 3725 }, 'Hero image — 1h 2m'],
    [{ sessionOpen: true, title: 'Calls', activeSeconds: undefined }, 'Calls — 0s'],
  ])('%j', (input, label) => {
    expect(trayLabel(input)).toBe(label);
  });

  test('the title: the project for project-level tracking, else the task', () => {
    const facts = { selectedProject: { name: 'Calls' }, selectedTask: { title: 'Hero' } };
    expect(trackingTitle({ ...facts, projectLevelTracking: true })).toBe('Calls');
    expect(trackingTitle({ ...facts, projectLevelTracking: false })).toBe('Hero');
    expect(trackingTitle({ projectLevelTracking: false, selectedTask: null })).toBe('');
  });
});

describe('live counters', () => {
  test('a server answer never moves the counter back while tracking', () => {
    expect(followServer(120, 100, true)).toBe(120);
    expect(followServer(120, 150, true)).toBe(150);
    expect(followServer(120, 100, false)).toBe(100);
    expect(followServer(5, null, false)).toBe(0);
  });

  test('the idle slide eases out from the remembered value to the corrected one', () => {
    expect(slideValue(1000, 300, 0)).toBe(1000);
    expect(slideValue(1000, 300, 0.5)).toBe(Math.round(1000 - 700 * 0.875));
    expect(slideValue(1000, 300, 1)).toBe(300);
    expect(slideValue(1000, 300, 3)).toBe(300);
  });

  describe('beat', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    // A page whose visibility the test decides; `heard` counts the redraws the counters ask for.
    function counting() {
      let hidden = false;
      let changed = () => {};
      const visibility = { hidden: () => hidden, onChange: (fn) => ((changed = fn), () => {}) };
      const counters = createLiveCounters({ now: () => Date.now(), visibility });
      counters.attach();
      const seen = { redraws: 0 };
      counters.subscribe(() => (seen.redraws += 1));
      const setHidden = (value) => {
        hidden = value;
        changed();
      };
      return { counters, seen, setHidden };
    }

    test('one second per second on one beat; an answer in between moves the value, not the beat', () => {
      const { counters } = counting();
      counters.set({ session: 10, today: 5 });
      counters.run({ session: true, task: true, today: false });
      vi.advanceTimersByTime(999);
      expect(counters.get()).toEqual({ session: 10, task: 0, today: 5, taskToday: 0 });
      vi.advanceTimersByTime(1);
      expect(counters.get()).toEqual({ session: 11, task: 1, today: 5, taskToday: 0 });
      vi.advanceTimersByTime(500);
      counters.set({ session: 100 });
      vi.advanceTimersByTime(500);
      expect(counters.get().session).toBe(101);
      counters.run({ session: true, task: true, today: true });
      vi.advanceTimersByTime(2000);
      expect(counters.get()).toEqual({ session: 103, task: 4, today: 7, taskToday: 0 });
      counters.run({});
      vi.advanceTimersByTime(5000);
      expect(counters.get()).toEqual({ session: 103, task: 4, today: 7, taskToday: 0 });
    });

    test('a shown page is redrawn each second; a hidden one not at all, and shows the truth when shown', () => {
      const { counters, seen, setHidden } = counting();
      counters.run({ session: true, task: true, today: true });
      vi.advanceTimersByTime(3000);
      expect(seen.redraws).toBe(3);
      setHidden(true);
      vi.advanceTimersByTime(600000);
      expect(seen.redraws).toBe(3);
      expect(vi.getTimerCount()).toBe(0);
      setHidden(false);
      expect(seen.redraws).toBe(4);
      expect(counters.get().session).toBe(603);
      vi.advanceTimersByTime(1000);
      expect([seen.redraws, counters.get().session]).toEqual([5, 604]);
      counters.run({});
      vi.advanceTimersByTime(5000);
      expect([seen.redraws, vi.getTimerCount()]).toEqual([5, 0]);
    });

    // A browser fires a wait longer than 2^31 - 1 ms at once; the fake timers do the same. The counters are
    // not attached to a page, so the countdown's own timers are the only ones.
    const unattached = () => createLiveCounters({ now: () => Date.now(), visibility: { hidden: () => true } });

    test.each([
      ['a budget of 3,000,000 s stops on its own second, not within a day', 3_000_000],
      ['a budget of 5 s stops on its fifth second', 5],
      ['a budget just beyond one timer stops on its second', 2_147_500],
    ])('%s', (_, seconds) => {
      const counters = unattached();
      counters.run({ session: true });
      vi.advanceTimersByTime(400);
      let firedAt = null;
      fireOnBeat(counters, seconds, () => (firedAt = counters.get().session));
      vi.advanceTimersByTime(Math.min(seconds * 1000 - 401, 86_400_000));
      expect(firedAt).toBe(null);
      vi.advanceTimersByTime(seconds * 1000 - 401 - Math.min(seconds * 1000 - 401, 86_400_000));
      expect(firedAt).toBe(null);
      vi.advanceTimersByTime(1);
      expect(firedAt).toBe(seconds);
    });

    test('a countdown cancelled before its deadline never fires, however far off it was', () => {
      const counters = unattached();
      counters.run({ session: true });
      const fired = [];
      const cancelFar = fireOnBeat(counters, 3_000_000, () => fired.push('far'));
      const cancelNear = fireOnBeat(counters, 5, () => fired.push('near'));
      vi.advanceTimersByTime(2_500_000_000);
      cancelFar();
      cancelNear();
      vi.advanceTimersByTime(1_000_000_000);
      expect(fired).toEqual(['near']);
    });

    test("at the member's midnight today's counters read from it on by the clock alone; the others go on", () => {
      const midnight = Date.parse('2025-03-04T00:00:00Z');
      vi.setSystemTime(midnight - 10_000);
      let wall = Date.now();
      const dayOf = (ms) => (ms < midnight ? midnight - 86_400_000 : midnight);
      for (const counting of [true, false]) {
        // No redraw timer at all: the values come from the clock when read.
        const counters = createLiveCounters({ now: () => Date.now(), wallNow: () => wall, visibility: { hidden: () => true } });
        counters.setDay(dayOf);
        counters.set({ session: 9000, task: 9000, today: 20000, taskToday: 3000 });
        counters.run({ session: counting, task: counting, today: counting, taskToday: counting });
        vi.advanceTimersByTime(9_000);
        wall += 9_000;
        expect(counters.get()).toEqual(
          counting
            ? { session: 9009, task: 9009, today: 20009, taskToday: 3009 }
            : { session: 9000, task: 9000, today: 20000, taskToday: 3000 },
        );
        vi.advanceTimersByTime(16_000);
        wall += 16_000;
        const after = counting ? 15 : 0; // 15 s past the midnight
        expect(counters.get()).toEqual({ session: counting ? 9025 : 9000, task: counting ? 9025 : 9000, today: after, taskToday: after });
        vi.setSystemTime(midnight - 10_000);
        wall = Date.now();
      }
    });

    test('a suspend across the midnight: today counts only what the page counted since its last figure', () => {
      const midnight = Date.parse('2025-03-04T00:00:00Z');
      vi.setSystemTime(midnight - 10_000);
      let wall = Date.now();
      const counters = createLiveCounters({ now: () => Date.now(), wallNow: () => wall, visibility: { hidden: () => true } });
      counters.setDay((ms) => (ms < midnight ? midnight - 86_400_000 : midnight));
      counters.set({ today: 20000 });
      counters.run({ today: true });
      vi.advanceTimersByTime(3_000);
      wall += 3_000 + 2 * 3_600_000; // the machine slept two hours; the page's clock stood still
      expect(counters.get().today).toBe(3);
      // A zone whose day began after the value was taken makes it a value of the day before: it starts afresh.
      // One whose day began before it leaves it as it was: the zone moved the midnight, not the value's day.
      counters.set({ today: 40 });
      vi.advanceTimersByTime(10_000);
      wall += 10_000;
      const since = (start) => (ms) => (ms < start ? start - 86_400_000 : start);
      counters.setDay(since(midnight));
      expect(counters.get().today).toBe(50);
      counters.setDay(since(wall - 5_000));
      expect(counters.get().today).toBe(5);
    });

    test('tickTime names the beats to come; nothing while nothing counts', () => {
      const { counters } = counting();
      expect(counters.tickTime(3)).toBe(null);
      const start = Date.now();
      counters.run({ session: true });
      vi.advanceTimersByTime(1400);
      expect(counters.tickTime(1)).toBe(start + 2000);
      expect(counters.tickTime(5)).toBe(start + 6000);
    });
  });
});

describe('session action runner', () => {
  // A runner whose reads never answer unless told: `seen` records what the member would see, in order.
  function runner({ invoke, settled = Promise.resolve(true) }) {
    const seen = [];
    const reads = [];
    const run = createActionRunner({
      invoke,
      setBusy: (busy) => seen.push(busy ? 'busy' : 'usable'),
      setActionError: (text) => text && seen.push(`error ${text}`),
      fail: (text) => seen.push(`failed ${text}`),
      refreshAll: () => {
        seen.push('read');
        return new Promise((resolve, reject) => reads.push({ resolve, reject }));
      },
      settling: {
        stop: () => seen.push('settling stopped'),
        start: () => {
          seen.push('settling');
          return settled;
        },
      },
    });
    return { run, seen, reads };
  }

  test('the buttons are usable once the answer is in, whatever the reads after it do', async () => {
    const { run, seen, reads } = runner({ invoke: async () => ({ success: true }) });
    const taken = [];
    await run('pause_session', {}, 'Could not pause session', (result) => {
      taken.push(result);
      seen.push('taken');
    });
    expect(taken).toEqual([{ success: true }]);
    expect(seen).toEqual(['settling stopped', 'busy', 'taken', 'read', 'usable']);
    // A read that fails later is no failure of the action.
    reads[0].reject('timed out');
    await Promise.resolve();
    expect(seen).toEqual(['settling stopped', 'busy', 'taken', 'read', 'usable']);
  });

  test.each([
    ["the host's refusal", async () => ({ success: false, error: 'No active session' }), 'No active session'],
    ['a refusal without a text', async () => ({ success: false }), 'Could not resume session'],
    ['a rejection', () => Promise.reject('The agent bridge is not available'), 'Could not resume session'],
    [
      "the page's own time-out",
      () => Promise.reject(new InvokeTimeoutError('resume_session', 25000)),
      'The server did not answer in time.',
    ],
  ])('after %s the buttons wait for the settling reads', async (_, invoke, text) => {
    let settle;
    const { run, seen } = runner({ invoke, settled: new Promise((resolve) => (settle = resolve)) });
    const done = run('resume_session', {}, 'Could not resume session', () => seen.push('taken'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen).toEqual(['settling stopped', 'busy', `failed ${text}`, 'settling']);
    settle(true);
    await done;
    expect(seen.at(-1)).toBe('usable');
  });

  test('a success the page cannot take counts as a failure', async () => {
    const { run, seen } = runner({ invoke: async () => ({ success: true }) });
    await run('stop_session', { stopNote: null }, 'Could not stop session', () => {
      throw new Error('no notifications here');
    });
    expect(seen).toEqual(['settling stopped', 'busy', 'failed Could not stop session', 'settling', 'usable']);
  });
});
