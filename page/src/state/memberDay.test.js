import { describe, expect, test } from 'vitest';
import { COUNTRY_ZONES } from '../tz/tables.js';
import { CLOCK_GRACE_SECONDS, DAY_LOOK_MIN_MS, DAY_LOOK_MS, createDayClock, dayStart, nextDayStart, nextLookIn, ofDay } from './memberDay.js';

const at = (iso) => Date.parse(iso);
const MINUTE = 60 * 1000;
const HOUR = 60 * MINUTE;

describe("the member's day", () => {
  test.each([
    ['UTC', 'UTC', '2025-03-03T09:00:00.250Z', '2025-03-03T00:00:00Z', '2025-03-04T00:00:00Z'],
    ['already tomorrow', 'Asia/Tokyo', '2025-03-03T20:30:00Z', '2025-03-03T15:00:00Z', '2025-03-04T15:00:00Z'],
    ['at the midnight itself', 'Asia/Tokyo', '2025-03-03T15:00:00Z', '2025-03-03T15:00:00Z', '2025-03-04T15:00:00Z'],
    ['a half-hour zone', 'Asia/Kolkata', '2025-03-03T18:29:59Z', '2025-03-02T18:30:00Z', '2025-03-03T18:30:00Z'],
    // New York's clocks change on 9 March and 2 November 2025.
    ['a day of 23 hours', 'America/New_York', '2025-03-09T20:00:00Z', '2025-03-09T05:00:00Z', '2025-03-10T04:00:00Z'],
    ['a day of 25 hours', 'America/New_York', '2025-11-02T20:00:00Z', '2025-11-02T04:00:00Z', '2025-11-03T05:00:00Z'],
    // The Azores fall back from 01:00 to midnight on 26 October 2025: the day's first hour comes twice.
    ['in the first pass of a repeated first hour', 'Atlantic/Azores', '2025-10-26T00:30:00Z', '2025-10-26T00:00:00Z', '2025-10-27T01:00:00Z'],
    ['in the second pass of it', 'Atlantic/Azores', '2025-10-26T01:30:00Z', '2025-10-26T00:00:00Z', '2025-10-27T01:00:00Z'],
    ['at the second midnight', 'Atlantic/Azores', '2025-10-26T01:00:00Z', '2025-10-26T00:00:00Z', '2025-10-27T01:00:00Z'],
    // Havana falls back from 01:00 to midnight on 2 November 2025.
    ['Havana, second pass', 'America/Havana', '2025-11-02T05:15:00Z', '2025-11-02T04:00:00Z', '2025-11-03T05:00:00Z'],
    // Troll moves from UTC+2 to UTC on 26 October 2025 and back on 29 March 2026.
    ['a day of 26 hours', 'Antarctica/Troll', '2025-10-26T23:30:00Z', '2025-10-25T22:00:00Z', '2025-10-27T00:00:00Z'],
    ['a day of 22 hours', 'Antarctica/Troll', '2026-03-29T12:00:00Z', '2026-03-29T00:00:00Z', '2026-03-29T22:00:00Z'],
  ])('%s (%s)', (_, zone, now, start, next) => {
    expect(dayStart(at(now), zone)).toBe(at(start));
    expect(nextDayStart(at(now), zone)).toBe(at(next));
  });

  test("a zone the platform does not know is the system's", () => {
    const now = at('2025-03-03T09:00:00Z');
    expect(dayStart(now, 'Mars/Olympus_Mons')).toBe(dayStart(now, ''));
  });

  test('the look at the day waits for the midnight, a minute at most and a second at least, through a 26-hour day', () => {
    const zone = 'Antarctica/Troll';
    expect(nextLookIn(at('2025-10-26T23:59:30Z'), zone)).toBe(30 * 1000);
    expect(nextLookIn(at('2025-10-26T23:59:59.800Z'), zone)).toBe(DAY_LOOK_MIN_MS);
    for (let t = at('2025-10-25T21:00:00Z'); t < at('2025-10-27T01:00:00Z'); t += 7 * MINUTE) {
      const wait = nextLookIn(t, zone);
      expect(wait).toBeGreaterThanOrEqual(DAY_LOOK_MIN_MS);
      expect(wait).toBeLessThanOrEqual(DAY_LOOK_MS);
    }
  });
});

describe('figures of the day', () => {
  const midnight = at('2025-03-04T00:00:00Z');
  const seconds = (n) => midnight + n * 1000;
  test.each([
    ['asked before the midnight', { asked: seconds(-2), answered: seconds(1) }, [0], false],
    ['asked after it, a figure the day can hold', { asked: seconds(40), answered: seconds(45) }, [45], true],
    ['the service a little ahead', { asked: seconds(40), answered: seconds(45) }, [45 + CLOCK_GRACE_SECONDS], true],
    // A service 25 s behind answers yesterday's total 45 s after the midnight.
    ["yesterday's total after the midnight", { asked: seconds(40), answered: seconds(45) }, [20894], false],
    ['one of several figures too large', { asked: seconds(400), answered: seconds(401) }, [30, 20894, null], false],
    ['no figure of the day at all', { asked: seconds(1), answered: seconds(2) }, [null, undefined], true],
    ['never stamped', undefined, [0], false],
  ])('%s', (_, stamp, figures, expected) => {
    expect(ofDay(stamp, figures, midnight)).toBe(expected);
  });

  test('the day clock follows the clock, not a timer, and redoes the arithmetic only past the day', () => {
    let wall = at('2025-10-26T00:30:00Z');
    const day = createDayClock('Atlantic/Azores', () => wall);
    expect(day()).toBe(at('2025-10-26T00:00:00Z'));
    wall = at('2025-10-26T01:30:00Z'); // the first hour again: still the same day
    expect(day()).toBe(at('2025-10-26T00:00:00Z'));
    wall = at('2025-10-27T01:00:00Z');
    expect(day()).toBe(at('2025-10-27T01:00:00Z'));
    wall = at('2025-10-26T12:00:00Z'); // the clock stepped back
    expect(day()).toBe(at('2025-10-26T00:00:00Z'));
  });
});

// The reference knows nothing of offsets or clock changes: it reads the wall's date every six hours (every
// day is longer) and, where the date changed, finds the first minute of the new date by halving the interval.
function referenceDayStarts(zone, from, to) {
  const format = new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' });
  const date = (t) => format.format(t);
  const starts = [];
  let before = from;
  for (let t = from + 6 * HOUR; t <= to; t += 6 * HOUR) {
    if (date(t) === date(before)) {
      before = t;
      continue;
    }
    let low = before; // still the old date
    let high = t; // the new date
    while (high - low > MINUTE) {
      const middle = low + Math.floor((high - low) / MINUTE / 2) * MINUTE;
      if (date(middle) === date(t)) high = middle;
      else low = middle;
    }
    starts.push(high);
    before = t;
  }
  return starts;
}

describe("every zone's midnights over a year", () => {
  const zones = [...new Set(Object.values(COUNTRY_ZONES).flat())].filter((zone) => {
    try {
      new Intl.DateTimeFormat('en-US', { timeZone: zone });
      return true;
    } catch {
      return false;
    }
  });
  const from = at('2025-12-30T00:00:00Z');
  const to = at('2027-01-03T00:00:00Z');

  test.each(zones)('%s', (zone) => {
    const starts = referenceDayStarts(zone, from, to);
    expect(starts.length).toBeGreaterThan(365);
    const wrong = [];
    for (let i = 0; i + 1 < starts.length; i += 1) {
      const [start, next] = [starts[i], starts[i + 1]];
      const last = next - 1;
      const seen = [dayStart(start, zone), dayStart(last, zone), nextDayStart(start, zone)];
      if (seen[0] !== start || seen[1] !== start || seen[2] !== next) {
        wrong.push({ day: new Date(start).toISOString(), seen: seen.map((t) => new Date(t).toISOString()) });
      }
    }
    expect(wrong).toEqual([]);
  });
});
