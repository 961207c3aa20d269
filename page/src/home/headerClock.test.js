import { describe, expect, test } from 'vitest';
import { clockTimeZone, headerDate, headerTime } from './headerClock.js';
import { statusDot } from './SidebarFooter.jsx';

const noon = new Date(Date.UTC(2025, 2, 3, 12, 5, 0));

describe('header clock', () => {
  test('12-hour time with two-digit minutes in the given zone', () => {
    expect(headerTime(noon, 'UTC')).toBe('12:05 PM');
    expect(headerTime(noon, 'Asia/Tokyo')).toBe('9:05 PM');
  });

  test('a zone the platform does not know gives the placeholders instead of throwing', () => {
    expect(headerTime(noon, 'Mars/Olympus_Mons')).toBe('--:--');
    expect(headerDate(noon, 'Mars/Olympus_Mons')).toBe('');
  });

  test("the member's zone wins over the preferred one; empty means the system's", () => {
    expect(clockTimeZone({ timezone: 'Europe/Berlin' }, 'Asia/Tokyo')).toBe('Europe/Berlin');
    expect(clockTimeZone({ timezone: '' }, 'Asia/Tokyo')).toBe('Asia/Tokyo');
    expect(clockTimeZone(null, '')).toBe('');
  });
});

describe('footer status dot', () => {
  const base = { loading: false, connectionState: 'connected', tracking: false, paused: false, signedIn: true };
  test.each([
    [{ loading: true, connectionState: 'disconnected' }, 'Checking…'],
    [{ connectionState: 'disconnected', tracking: true }, 'Offline'],
    [{ tracking: true, paused: true }, 'Tracking'],
    [{ paused: true }, 'On a break'],
    [{}, 'Ready'],
    [{ signedIn: false }, 'Not linked'],
  ])('%j', (patch, title) => {
    expect(statusDot({ ...base, ...patch }).title).toBe(title);
  });
});
