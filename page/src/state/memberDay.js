// The member's day. Today's figures of the service are those of the calendar day in the member's zone (the
// header clock's), which begins at the member's midnight, not the desktop's.
import { useEffect, useRef, useState } from 'react';

export const DAY_MS = 24 * 3600 * 1000;
const HOUR_MS = 3600 * 1000;

// The longest the page waits between looks at the day: timers stand still while the machine sleeps, so one
// wait for the midnight itself could end hours after it.
export const DAY_LOOK_MS = 60 * 1000;

const WALL_CLOCK = {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hourCycle: 'h23',
};
const formats = new Map();

function wallFormat(timeZone) {
  let format = formats.get(timeZone);
  if (!format) {
    try {
      format = new Intl.DateTimeFormat('en-US', { ...WALL_CLOCK, timeZone: timeZone || undefined });
    } catch {
      format = new Intl.DateTimeFormat('en-US', WALL_CLOCK); // a zone the platform does not know: the system's
    }
    formats.set(timeZone, format);
  }
  return format;
}

// The formatted text read as date and time ("03/03/2025, 09:00:00"); the parts are the slow way to the same.
const WALL_TEXT = /^(\d{2})\/(\d{2})\/(\d{4}),?\s+(\d{2}):(\d{2}):(\d{2})$/;

function wallParts(format, ms) {
  const m = WALL_TEXT.exec(format.format(ms));
  if (m) return { month: m[1], day: m[2], year: m[3], hour: m[4], minute: m[5], second: m[6] };
  return Object.fromEntries(format.formatToParts(ms).map(({ type, value }) => [type, value]));
}

/** The calendar date on the wall clock of `timeZone` at the instant `ms`, and the time since its midnight. */
function wallClock(ms, timeZone) {
  const p = wallParts(wallFormat(timeZone), ms);
  const seconds = ((Number(p.hour) % 24) * 60 + Number(p.minute)) * 60 + Number(p.second);
  return { date: `${p.year}-${p.month}-${p.day}`, sinceMidnight: seconds * 1000 + (((ms % 1000) + 1000) % 1000) };
}

/**
 * The instant the member's day holding `ms` began: its first moment on the wall clock of `timeZone` (empty:
 * the system's). Stepping back by the wall's time since midnight lands on the day's start unless the clocks
 * changed in between: after a spring forward the step lands in yesterday, after a fall back it stops short,
 * and where the clocks fall back at midnight itself (the Azores, Havana) the day's first hour comes twice and
 * the step finds the second midnight. Each case is one more step; a handful cover every zone.
 */
export function dayStart(ms, timeZone) {
  const date = wallClock(ms, timeZone).date;
  let t = ms;
  for (let step = 0; step < 8; step += 1) {
    const here = wallClock(t, timeZone);
    if (here.date < date) {
      t += DAY_MS - here.sinceMidnight; // on towards the wall's next midnight
    } else if (here.date > date) {
      t -= here.sinceMidnight + 1; // back into the day before
    } else if (here.sinceMidnight > 0) {
      t -= here.sinceMidnight;
    } else if (wallClock(t - 1, timeZone).date === date) {
      t -= 1; // a midnight the day already had: its first one is earlier
    } else {
      return t;
    }
  }
  return t;
}

/**
 * The instant the member's next day begins: the start of the day that holds a moment some 24 to 27 hours after
 * this day's start. Days run from 22 hours (Troll in March) to 26 (Troll in October), so the first of those
 * that lies past this day is the next day, never this one again and never the one after.
 */
export function nextDayStart(ms, timeZone) {
  const start = dayStart(ms, timeZone);
  for (const hours of [24, 27]) {
    const next = dayStart(start + hours * HOUR_MS, timeZone);
    if (next > start) return next;
  }
  return start + DAY_MS; // no zone has a day that long; a bounded answer all the same
}

// The shortest wait between looks: whatever the arithmetic says, the look never turns into a loop.
export const DAY_LOOK_MIN_MS = 1000;

/** How long the page waits for its next look at the day: the midnight, a minute at most, a second at least. */
export function nextLookIn(now, timeZone) {
  return Math.max(DAY_LOOK_MIN_MS, Math.min(DAY_LOOK_MS, nextDayStart(now, timeZone) - now));
}

/**
 * The start of the member's day as the clock has it at each call, for the zone `timeZone`. The arithmetic is
 * done again only once the clock has left the day it last found (or stepped back out of it).
 */
export function createDayClock(timeZone, wallNow = () => Date.now()) {
  let day = null;
  return () => {
    const t = wallNow();
    if (day === null || t < day.start || t >= day.next) {
      day = { start: dayStart(t, timeZone), next: nextDayStart(t, timeZone) };
    }
    return day.start;
  };
}

// How far the service's clock may run ahead of the desktop's: by that much a figure of the new day may pass
// the time the desktop counts since the midnight.
export const CLOCK_GRACE_SECONDS = 60;

/**
 * Whether a record of the day's figures speaks of the day that began at `start`: it was asked for after the
 * midnight, and none of `daySeconds` (its figures of the day) is above the seconds from the midnight to its
 * answer, give or take the grace. A larger figure is the day before's: a service whose clock is a little behind,
 * or whose day rolled late, still answers it after the midnight, growing with every sync. `stamp` holds the
 * instants the record was asked for and answered.
 */
export function ofDay(stamp, daySeconds, start) {
  if (!stamp || stamp.asked < start) return false;
  const since = (stamp.answered - start) / 1000 + CLOCK_GRACE_SECONDS;
  return daySeconds.every((seconds) => typeof seconds !== 'number' || seconds <= since);
}

/** The start of the member's present day in `timeZone`, moving on at each of the member's midnights. */
export function useDayStart(timeZone) {
  const [start, setStart] = useState(() => dayStart(Date.now(), timeZone));
  const shown = useRef(start);
  useEffect(() => {
    let timer;
    const look = () => {
      const now = Date.now();
      const present = dayStart(now, timeZone);
      if (present !== shown.current) {
        shown.current = present;
        setStart(present);
      }
      timer = setTimeout(look, nextLookIn(now, timeZone));
    };
    look();
    return () => clearTimeout(timer);
  }, [timeZone]);
  return start;
}
