// The counters that move every second between polls: the session's, the task's, today's worked time and the
// time worked on the task today. Each is held as a base value plus the tick it was taken at, so its truth needs
// no timer: the value at any moment is the base plus the whole seconds counted since. Only a shown page is
// redrawn each second; a hidden one costs nothing until it is shown again. They live outside React state so that a tick re-renders only the
// components that show them.
import { useLayoutEffect, useReducer, useRef } from 'react';

export const TICK_MS = 1000;
export const IDLE_SLIDE_MS = 700;

// Arithmetic on the clock's fractional milliseconds may land a hair short of a boundary.
const BOUNDARY_SLACK_MS = 0.001;

const KEYS = ['session', 'task', 'today', 'taskToday'];
// The counters of the member's day: at its midnight they start again from 0.
const DAY_KEYS = ['today', 'taskToday'];

/** The value a counter takes from a server answer: never backwards while tracking. */
export function followServer(live, server, tracking) {
  const value = Number(server) || 0;
  return tracking ? Math.max(live, value) : value;
}

/** The shown value of the idle slide at elapsed fraction t (capped at 1): an ease-out cubic. */
export function slideValue(from, to, t) {
  const f = Math.min(1, Math.max(0, t));
  return Math.round(from - (from - to) * (1 - (1 - f) ** 3));
}

/** Whether the document is shown, and word when that changes. */
export function documentVisibility(doc = globalThis.document) {
  return {
    hidden: () => Boolean(doc?.hidden),
    onChange(listener) {
      doc?.addEventListener('visibilitychange', listener);
      return () => doc?.removeEventListener('visibilitychange', listener);
    },
  };
}

/**
 * The live counters. `run` says which of them count; while any does, seconds are counted on one beat that
 * starts when counting starts (a server answer in between moves a value, not the beat). `set` takes new
 * values at the present moment. `tickTime(n)` is when the n-th beat from now falls, for timers that must
 * fire on the same second the counters show. Redraws are asked for only while attached to the page.
 * `setDay` names the member's day (wall-clock instant → start of its day): from the moment the clock is past the
 * day a value of today's counters was taken on, they read as counted from the midnight, whatever timer has or
 * has not fired since (after a suspend or a clock step the next look may be a minute away).
 */
export function createLiveCounters({
  now = () => performance.now(),
  wallNow = () => Date.now(),
  timers = globalThis,
  visibility = documentVisibility(),
} = {}) {
  let origin = null; // when beat 0 fell; null while nothing counts
  // base: the value at beat `at`; since: when it was taken, on this clock and on the wall's (`wall`).
  const held = Object.fromEntries(
    KEYS.map((key) => [key, { base: 0, at: 0, counting: false, since: now(), wall: wallNow() }]),
  );
  let dayOf = null;
  const listeners = new Set();
  let timer = null;

  const beats = (t) => (origin === null ? 0 : Math.floor((t - origin + BOUNDARY_SLACK_MS) / TICK_MS));
  const valueAt = (key, t) => {
    const c = held[key];
    return c.counting ? c.base + beats(t) - c.at : c.base;
  };
  // A value taken before the present day began is of an earlier day: it is dropped for the count since the
  // midnight. The wall's instant of the value tells, not the day's start it was taken under: a zone learnt or
  // picked moves the midnight, and a value taken after the new zone's midnight is still of its day. The
  // midnight is placed on this clock by the wall's distance to it, but never before the value was taken: the
  // page's clock stands still while the machine sleeps, the wall's does not.
  const rollDay = (t) => {
    if (dayOf === null) return;
    const wall = wallNow();
    const day = dayOf(wall);
    for (const key of DAY_KEYS) {
      const c = held[key];
      if (c.wall >= day) continue;
      const midnight = Math.max(c.since, t - Math.max(0, wall - day));
      held[key] = { ...c, base: 0, at: beats(midnight), since: midnight, wall: day };
    }
  };
  const snapshot = (t) => {
    rollDay(t);
    return Object.fromEntries(KEYS.map((key) => [key, valueAt(key, t)]));
  };
  const emit = () => {
    for (const listener of listeners) listener();
  };

  // The redraw beat runs only while something counts and the page is shown.
  const stopBeat = () => {
    timers.clearTimeout(timer);
    timer = null;
  };
  const scheduleBeat = () => {
    stopBeat();
    if (origin === null || attached === 0 || visibility.hidden()) return;
    const next = origin + (beats(now()) + 1) * TICK_MS;
    const wait = () => {
      // A timer may wake a little before the clock it is compared with has reached the beat.
      const early = next - now();
      if (early > BOUNDARY_SLACK_MS) {
        timer = timers.setTimeout(wait, early);
        return;
      }
      timer = null;
      emit();
      scheduleBeat();
    };
    timer = timers.setTimeout(wait, Math.max(0, next - now()));
  };
  const onVisibility = () => {
    if (visibility.hidden()) {
      stopBeat();
      return;
    }
    emit();
    scheduleBeat();
  };
  let attached = 0;

  return {
    get: () => snapshot(now()),
    set(patch) {
      const t = now();
      const before = snapshot(t);
      for (const key of KEYS) {
        if (!(key in patch)) continue;
        held[key] = { ...held[key], base: patch[key], at: beats(t), since: t, wall: wallNow() };
      }
      const after = snapshot(t);
      if (KEYS.some((key) => after[key] !== before[key])) emit();
    },
    /** Which counters count from now on, e.g. {session: true, task: true, today: false}. */
    run(counting) {
      const t = now();
      const values = snapshot(t);
      const wasRunning = origin !== null;
      const willRun = KEYS.some((key) => Boolean(counting[key]));
      if (!willRun) origin = null;
      else if (!wasRunning) origin = t;
      for (const key of KEYS) {
        held[key] = {
          ...held[key],
          base: values[key],
          at: beats(t),
          since: t,
          wall: wallNow(),
          counting: Boolean(counting[key]),
        };
      }
      if (willRun !== wasRunning) scheduleBeat();
    },
    /** The member's day from now on: `day(wallMs)` is the start of the day holding that instant. */
    setDay(day) {
      const t = now();
      const before = snapshot(t);
      dayOf = day;
      const after = snapshot(t);
      if (KEYS.some((key) => after[key] !== before[key])) emit();
    },
    /** When the n-th beat from now falls (on the page's clock), or null while nothing counts. */
    tickTime(n) {
      if (origin === null) return null;
      return origin + (beats(now()) + n) * TICK_MS;
    },
    now,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    /** Follows the page's visibility until the returned function is called; the beat runs only meanwhile. */
    attach() {
      attached += 1;
      const off = visibility.onChange(onVisibility);
      scheduleBeat();
      return () => {
        off();
        attached -= 1;
        if (attached === 0) stopBeat();
      };
    },
  };
}

// The longest wait a timer holds: browsers keep a delay as a signed 32-bit count of milliseconds, and a
// longer one fires at once.
export const LONGEST_WAIT_MS = 2 ** 31 - 1;

/**
 * Calls `fire` on the `seconds`-th beat from now, the second the clock shows the count run out (or that many
 * seconds from now while nothing counts). A deadline further off than one timer can hold is reached through
 * bounded waits, each armed again for what is left. Returns the function that cancels it.
 */
export function fireOnBeat(counters, seconds, fire, { timers = globalThis } = {}) {
  const beat = counters.tickTime(seconds);
  const due = beat === null ? counters.now() + seconds * TICK_MS : beat;
  let timer = null;
  const arm = () => {
    const left = due - counters.now();
    if (left > LONGEST_WAIT_MS) {
      timer = timers.setTimeout(arm, LONGEST_WAIT_MS);
      return;
    }
    timer = timers.setTimeout(fire, Math.max(0, left));
  };
  arm();
  return () => timers.clearTimeout(timer);
}

/**
 * One counter's value, re-rendering the calling component only. The value is read at every render (a render
 * past the member's midnight finds today's counters started again) and whenever the counters change. It
 * listens from before the first paint: the counters take a new figure in the same commit that mounts the
 * component that shows it (the clock of a session just learnt of), and a listener set up after the paint would
 * first show the value before it.
 */
export function useLiveValue(counters, key) {
  const value = counters.get()[key];
  const shown = useRef(value);
  shown.current = value;
  const [, redraw] = useReducer((n) => n + 1, 0);
  useLayoutEffect(() => {
    const update = () => {
      if (counters.get()[key] !== shown.current) redraw();
    };
    update();
    return counters.subscribe(update);
  }, [counters, key]);
  return value;
}
