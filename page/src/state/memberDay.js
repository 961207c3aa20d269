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

/** The calendar date on the wall clock of `timeZone` at the instant `ms`, and the time since its midnight. */
function wallClock(ms, timeZone) {
  const p = Object.fromEntries(wallFormat(timeZone).formatToParts(ms).map(({ type, value }) => [type, value]));
  const seconds = ((Number(p.hour) % 24) * 60 + Number(p.minute)) * 60 + Number(p.second);
  return { date: `${p.year}-${p.month}-${p.day}`, sinceMidnight: seconds * 1000 + (((ms % 1000) + 1000) % 1000) };
}

/** The instant the member's day holding `ms` began: its midnight in `timeZone` (empty: the system's zone). */
export function dayStart(ms, timeZone) {
  const now = wallClock(ms, timeZone);
  const guess = ms - now.sinceMidnight;
  // On a day the clocks change, the wall's time since midnight is an hour off the time gone by: the guess
  // lands an hour into yesterday (a day of 23 hours) or an hour after the midnight (one of 25).
  const there = wallClock(guess, timeZone);
  return there.date === now.date ? guess - there.sinceMidnight : guess + DAY_MS - there.sinceMidnight;
}

/** The instant the member's next day begins. */
export function nextDayStart(ms, timeZone) {
  return dayStart(dayStart(ms, timeZone) + DAY_MS + HOUR_MS, timeZone);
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
      timer = setTimeout(look, Math.min(DAY_LOOK_MS, nextDayStart(now, timeZone) - now));
    };
    look();
    return () => clearTimeout(timer);
  }, [timeZone]);
  return start;
}
