import { describe, expect, test } from 'vitest';
import { formatCapHours, formatClock, formatDuration, formatShotTime, initialsOf } from './format.js';

describe('formatDuration', () => {
  test.each([
    [undefined, '0s'],
    [null, '0s'],
    [0, '0s'],
    [-5, '0s'],
    [59, '59s'],
    [59.9, '59s'],
    [60, '1m 0s'],
    [125, '2m 5s'],
    [3600, '1h 0s'],
    [3605, '1h 5s'],
    [3660, '1h 1m'],
    [3725, '1h 2m'],
    [90061, '25h 1m'],
  ])('%s gives %s', (seconds, text) => expect(formatDuration(seconds)).toBe(text));
});

describe('formatClock', () => {
  test.each([
    [3725, '01:02:05'],
    [0, '00:00:00'],
    [-10, '00:00:00'],
    [59.99, '00:00:59'],
    [360000, '100:00:00'],
    [undefined, '00:00:00'],
  ])('%s gives %s', (seconds, text) => expect(formatClock(seconds)).toBe(text));
});

describe('formatCapHours', () => {
  test.each([
    [null, 'No cap'],
    [0, 'No cap'],
    [-1, 'No cap'],
    [8, '8h'],
    [7.5, '7.5h'],
    [0.25, '0.3h'],
  ])('%s gives %s', (hours, text) => expect(formatCapHours(hours)).toBe(text));
});

describe('initialsOf', () => {
  test.each([
    ['dana reyes', 'DR'],
    ['  Dana   Maria Reyes ', 'DM'],
    ['cher', 'C'],
    ['', '?'],
    [null, '?'],
    ['   ', '?'],
  ])('%j gives %s', (name, text) => expect(initialsOf(name)).toBe(text));
});

describe('formatShotTime', () => {
  test('empty or unreadable stamps give an empty text', () => {
    expect(formatShotTime('')).toBe('');
    expect(formatShotTime(null)).toBe('');
    expect(formatShotTime('not a date')).toBe('');
  });

  test('shows the date and time in the given time zone', () => {
    const stamp = '2025-03-03T14:05:00Z';
    const expected = (timeZone) =>
      new Date(stamp).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit', timeZone });
    expect(formatShotTime(stamp, 'Asia/Tokyo')).toBe(expected('Asia/Tokyo'));
    expect(formatShotTime(stamp, 'America/New_York')).toBe(expected('America/New_York'));
    expect(formatShotTime(stamp, 'Asia/Tokyo')).not.toBe(formatShotTime(stamp, 'America/New_York'));
  });

  test('an unknown time zone falls back to local time instead of failing', () => {
    expect(formatShotTime('2025-03-03T14:05:00Z', 'Mars/Olympus')).toBe(formatShotTime('2025-03-03T14:05:00Z'));
  });
});
