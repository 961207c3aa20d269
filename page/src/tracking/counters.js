// The counters that move every second between polls: the session's, the task's and today's worked time. They
// live outside React state so that one tick re-renders only the components that show them.
import { useSyncExternalStore } from 'react';

export const TICK_MS = 1000;
export const IDLE_SLIDE_MS = 700;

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

export function createLiveCounters() {
  let values = { session: 0, task: 0, today: 0 };
  const listeners = new Set();
  const emit = () => {
    for (const listener of listeners) listener();
  };
  return {
    get: () => values,
    set(patch) {
      const next = { ...values, ...patch };
      if (next.session === values.session && next.task === values.task && next.today === values.today) return;
      values = next;
      emit();
    },
    /** One second of tracking; worked today counts only while the session is not idle. */
    tick(countToday) {
      values = {
        session: values.session + 1,
        task: values.task + 1,
        today: countToday ? values.today + 1 : values.today,
      };
      emit();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** One counter's value, re-rendering the calling component only. */
export function useLiveValue(counters, key) {
  return useSyncExternalStore(counters.subscribe, () => counters.get()[key]);
}
