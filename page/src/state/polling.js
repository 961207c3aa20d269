// Timed reloads. A slow host must never pile up calls, so each poll waits for its own previous run, and the
// timed refresh of the shared state never runs twice at once.
import { useEffect } from 'react';

const ignore = () => {};

/**
 * Runs `loader` at once and then every `intervalMs`; a tick that finds the previous run still pending is
 * skipped. Returns the function that stops the timer (a run in flight finishes on its own).
 */
export function startPolling(loader, intervalMs) {
  let pending = false;
  const tick = () => {
    if (pending) return;
    pending = true;
    Promise.resolve()
      .then(loader)
      .catch(ignore)
      .finally(() => {
        pending = false;
      });
  };
  tick();
  const timer = setInterval(tick, intervalMs);
  return () => clearInterval(timer);
}

/** While enabled, polls with `loader`; a new loader (its inputs changed) or disabling starts afresh. */
export function usePolling(enabled, intervalMs, loader) {
  useEffect(() => (enabled ? startPolling(loader, intervalMs) : undefined), [enabled, intervalMs, loader]);
}

/** Wraps `run` so that a call while an earlier one is still running does nothing; failures are swallowed. */
export function createOnce(run) {
  let running = false;
  return () => {
    if (running) return Promise.resolve();
    running = true;
    return Promise.resolve()
      .then(run)
      .catch(ignore)
      .finally(() => {
        running = false;
      });
  };
}

/**
 * Whether two answers carry the same JSON value. The order of an object's members does not count: the
 * window shell hands answers across processes as dictionaries, and their members arrive in any order.
 */
export function sameJson(a, b) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) return a.length === b.length && a.every((item, i) => sameJson(item, b[i]));
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.hasOwn(b, key) && sameJson(a[key], b[key]));
}

/**
 * A state updater that keeps the current value when the new answer carries the same JSON: React then finds
 * nothing changed and renders nothing, which is what most poll answers at rest are.
 */
export function unlessEqual(next) {
  return (previous) => (sameJson(previous, next) ? previous : next);
}

export const LIST_RETRY_MS = 3000;
export const LIST_FAILURES_SHOWN = 2;

/**
 * The failure rules of the two workspace lists. `signedIn` is asked at every run; signed out, the list is
 * empty and the count starts again. `fetch` gives the list or rejects; an answer that is no list (a null: the
 * host could not read it) is a failure too, never an empty list. `report` receives what changed:
 * {items, failures, loaded} after a success, {failures, loaded} after a failure, {items: [], failures: 0,
 * signedOut: true} when signed out. One failure schedules a single retry after 3 s; from the second failure
 * in a row the list counts as loaded, so its view shows the error state, and nothing is retried. `reset`
 * starts the count again (the page's connection override was cleared).
 */
export function createListLoad({ signedIn, fetch, report }) {
  let failures = 0;
  let retry = null;
  const load = async () => {
    if (!signedIn()) {
      failures = 0;
      report({ items: [], failures, signedOut: true });
      return;
    }
    let items;
    try {
      items = await fetch();
      if (!Array.isArray(items)) throw new TypeError('the answer is no list');
    } catch {
      failures += 1;
      report({ failures, loaded: failures >= LIST_FAILURES_SHOWN });
      if (failures < LIST_FAILURES_SHOWN && retry === null) {
        retry = setTimeout(() => {
          retry = null;
          load();
        }, LIST_RETRY_MS);
      }
      return;
    }
    failures = 0;
    report({ items, failures, loaded: true });
  };
  return {
    load,
    reset() {
      failures = 0;
    },
    dispose() {
      clearTimeout(retry);
      retry = null;
    },
  };
}

export const SETTLE_RETRY_MS = 3000;
export const SETTLE_FOR_MS = 60000;

/**
 * Reads until one is answered. `read` resolves true once it had its answer; false or a rejection is none.
 * `start` reads at once and, while no read was answered, again `retryMs` after the last one ended, as long as
 * that falls within `forMs` of the start: the host may take a while to learn what happened, but a page that
 * reads for ever keeps a timer alive for nothing. A new `start` begins afresh; `stop` ends it, and a read in
 * flight then asks for no other. `start` returns the end of its first read.
 */
export function createSettlingReads(
  read,
  { retryMs = SETTLE_RETRY_MS, forMs = SETTLE_FOR_MS, timers = globalThis, now = () => performance.now() } = {},
) {
  let run = 0;
  let timer = null;
  const stop = () => {
    run += 1;
    timers.clearTimeout(timer);
    timer = null;
  };
  const start = () => {
    stop();
    const mine = run;
    const until = now() + forMs;
    const attempt = () =>
      Promise.resolve()
        .then(read)
        .catch(() => false)
        .then((answered) => {
          if (answered === true || mine !== run || now() + retryMs > until) return;
          timer = timers.setTimeout(() => {
            timer = null;
            attempt();
          }, retryMs);
        });
    return attempt();
  };
  return { start, stop };
}
