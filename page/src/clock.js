// The page's one reading of "now", so that tests can pin it.

export function nowMs() {
  return Date.now();
}

/** Today's date in UTC as year-month-day. */
export function todayUtc(ms = nowMs()) {
  return new Date(ms).toISOString().slice(0, 10);
}
