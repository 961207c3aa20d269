import { describe, expect, test } from 'vitest';
import { dayStart, nextDayStart } from './memberDay.js';

const at = (iso) => Date.parse(iso);

describe("the member's day", () => {
  test.each([
    ['UTC', 'UTC', '2025-03-03T09:00:00.250Z', '2025-03-03T00:00:00Z', '2025-03-04T00:00:00Z'],
    ['already tomorrow', 'Asia/Tokyo', '2025-03-03T20:30:00Z', '2025-03-03T15:00:00Z', '2025-03-04T15:00:00Z'],
    ['at the midnight itself', 'Asia/Tokyo', '2025-03-03T15:00:00Z', '2025-03-03T15:00:00Z', '2025-03-04T15:00:00Z'],
    ['a half-hour zone', 'Asia/Kolkata', '2025-03-03T18:29:59Z', '2025-03-02T18:30:00Z', '2025-03-03T18:30:00Z'],
    // New York's clocks change on 9 March and 2 November 2025.
    ['a day of 23 hours', 'America/New_York', '2025-03-09T20:00:00Z', '2025-03-09T05:00:00Z', '2025-03-10T04:00:00Z'],
    ['a day of 25 hours', 'America/New_York', '2025-11-02T20:00:00Z', '2025-11-02T04:00:00Z', '2025-11-03T05:00:00Z'],
  ])('%s (%s)', (_, zone, now, start, next) => {
    expect(dayStart(at(now), zone)).toBe(at(start));
    expect(nextDayStart(at(now), zone)).toBe(at(next));
  });

  test("a zone the platform does not know is the system's", () => {
    const now = at('2025-03-03T09:00:00Z');
    expect(dayStart(now, 'Mars/Olympus_Mons')).toBe(dayStart(now, ''));
  });
});
