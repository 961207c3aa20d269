// When the page raises its desktop notifications. Each watch is fed the page's current facts on every change
// and calls `notify(title, body)` when its moment has come.

import { formatDuration } from '../format.js';

export const NOTIFICATIONS = Object.freeze({
  idleStop: {
    title: 'Timer stopped',
    body: 'Stopped after being idle longer than this project allows. The idle time was removed from your hours.',
  },
  trackingStopped: { title: 'Tracking stopped' },
  taskLimit: { title: 'Task limit reached' },
  connectionLost: { title: 'Connection lost', body: 'Time is still being counted locally. Reconnecting…' },
  connectionRestored: { title: 'Connection restored', body: 'Back online — your time is syncing again.' },
  stillWorking: { title: 'Still working?', body: "You haven't started tracking yet today." },
  stillGoing: {
    title: 'Still going?',
    body: "You've been tracking for 2 hours straight — consider a short break.",
  },
});

export const CONNECTION_LOST_AFTER_MS = 30000;
export const STILL_WORKING_AFTER_MS = 20 * 60 * 1000;
export const STILL_WORKING_CHECK_MS = 60000;
export const STILL_GOING_AFTER_SECONDS = 7200;
export const TRACKING_STOPPED_MIN_SECONDS = 300;

/** The body of "Tracking stopped": today's worked time, and the active share when there was activity. */
export function trackingStoppedBody(workedTodaySeconds, todayActivity) {
  const active = Number(todayActivity?.activeSeconds) || 0;
  const idle = Number(todayActivity?.idleSeconds) || 0;
  const share = active + idle > 0 ? `, ${Math.round((active / (active + idle)) * 100)}% active` : '';
  return `Today: ${formatDuration(workedTodaySeconds)} tracked${share}.`;
}

/** A stop the member asked for is announced only after a worthwhile day. */
export function shouldAnnounceStop({ automatic, workedTodaySeconds }) {
  return !automatic && workedTodaySeconds >= TRACKING_STOPPED_MIN_SECONDS;
}

/** "Connection lost" after 30 s of "disconnected"; "Connection restored" once when it comes back. */
export function createConnectionWatch(notify) {
  let timer = null;
  let lostShown = false;
  return {
    update(state) {
      if (state === 'disconnected') {
        if (timer === null && !lostShown) {
          timer = setTimeout(() => {
            timer = null;
            lostShown = true;
            notify(NOTIFICATIONS.connectionLost.title, NOTIFICATIONS.connectionLost.body);
          }, CONNECTION_LOST_AFTER_MS);
        }
        return;
      }
      clearTimeout(timer);
      timer = null;
      if (state === 'connected' && lostShown) {
        lostShown = false;
        notify(NOTIFICATIONS.connectionRestored.title, NOTIFICATIONS.connectionRestored.body);
      }
    },
    dispose() {
      clearTimeout(timer);
      timer = null;
    },
  };
}

/**
 * "Still working?" once per stretch of being signed in on a working day without an open session and with
 * nothing tracked today, when the stretch has lasted 20 minutes; checked every 60 s from its start. Its text
 * says tracking has not started today, so a member back from a break is not asked.
 */
export function createStillWorkingWatch(notify) {
  let since = null;
  let interval = null;
  const stop = () => {
    clearInterval(interval);
    interval = null;
  };
  return {
    update({ signedIn, workingToday, sessionOpen, workedTodaySeconds }) {
      const holds = Boolean(signedIn && workingToday && !sessionOpen && !(Number(workedTodaySeconds) > 0));
      if (!holds) {
        stop();
        since = null;
        return;
      }
      if (since !== null) return;
      since = Date.now();
      interval = setInterval(() => {
        if (Date.now() - since < STILL_WORKING_AFTER_MS) return;
        stop();
        notify(NOTIFICATIONS.stillWorking.title, NOTIFICATIONS.stillWorking.body);
      }, STILL_WORKING_CHECK_MS);
    },
    dispose() {
      stop();
      since = null;
    },
  };
}

/**
 * "Still going?" once per session when its live time reaches two hours. `due` is when that happens on the
 * page's clock (`now`), or null while the session time is not counting; the watch waits for it with one
 * timer, so a hidden page needs no beat to raise it on time.
 */
export function createStillGoingWatch(notify, { now = () => performance.now(), timers = globalThis } = {}) {
  const shownFor = new Set();
  let planned = null; // {sessionId, due, timer}
  const cancel = () => {
    if (planned) timers.clearTimeout(planned.timer);
    planned = null;
  };
  const show = (sessionId) => {
    if (shownFor.has(sessionId)) return;
    shownFor.add(sessionId);
    notify(NOTIFICATIONS.stillGoing.title, NOTIFICATIONS.stillGoing.body);
  };
  return {
    update({ tracking, sessionId, due }) {
      if (!tracking || sessionId == null || due == null || shownFor.has(sessionId)) {
        cancel();
        return;
      }
      if (planned && planned.sessionId === sessionId && planned.due === due) return;
      cancel();
      const wait = due - now();
      if (wait <= 0) {
        show(sessionId);
        return;
      }
      planned = {
        sessionId,
        due,
        timer: timers.setTimeout(() => {
          planned = null;
          show(sessionId);
        }, wait),
      };
    },
    dispose: cancel,
  };
}

/** "Timer stopped" when the open session's idle stage rises to 3 from a lower stage. */
export function createIdleStopWatch(notify) {
  let previous = null;
  return {
    update(idleStage) {
      const stage = typeof idleStage === 'number' ? idleStage : null;
      const rose = previous !== null && previous < 3 && stage !== null && stage >= 3;
      previous = stage;
      if (rose) notify(NOTIFICATIONS.idleStop.title, NOTIFICATIONS.idleStop.body);
      return rose;
    },
  };
}
