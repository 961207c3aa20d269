import { describe, expect, it } from 'vitest';
import { formatDays, formatMoney, limitTile, statusTone, teamsText, timesheetBadge } from './format.js';

describe('profile formatting', () => {
  it.each([
    [2.25, '2.3 days'],
    [1, '1 day'],
    [3, '3 days'],
    [20, '20 days'],
    [0, '0 days'],
    [0.5, '0.5 days'],
  ])('writes %s as %s', (days, text) => expect(formatDays(days)).toBe(text));

  it('writes money in the currency, or the amount and the code when the code is unusable', () => {
    const eur = formatMoney(1234.5, 'EUR');
    expect(eur).toMatch(/1,?234\.50/);
    expect(eur).toMatch(/€|EUR/);
    expect(formatMoney(12.3, 'NOT-A-CODE')).toBe('12.30 NOT-A-CODE');
    expect(formatMoney(7, '')).toBe('7.00');
  });

  it.each([
    ['SUBMITTED', 'warning', 'Awaiting approval'],
    ['approved', 'good', 'Approved'],
    ['Rejected', 'bad', 'Rejected'],
    ['draft', 'neutral', 'Draft'],
    ['', 'neutral', 'Draft'],
    ['in review', 'neutral', 'In review'],
  ])('timesheet %j has a %s badge "%s"', (status, tone, label) =>
    expect(timesheetBadge(status)).toEqual({ tone, label }),
  );

  it('tones the member status and counts teams', () => {
    expect([statusTone('ACTIVE'), statusTone('suspended'), statusTone('')]).toEqual(['good', 'warning', 'neutral']);
    expect([teamsText(1), teamsText(2), teamsText(0)]).toEqual(['1 team', '2 teams', '0 teams']);
  });

  it('fills a limit tile against its cap and warns above 90 %', () => {
    expect(limitTile('Daily', 8, 3600)).toEqual({ label: 'Daily limit', value: '8h · 1h 0s used', percent: 12.5, warning: false });
    expect(limitTile('Weekly', 40, 40 * 3600 * 0.95).warning).toBe(true);
    expect(limitTile('Daily', 8, 99999).percent).toBe(100);
    expect(limitTile('Daily', 0, 500)).toEqual({ label: 'Daily limit', value: 'No cap', percent: 0, warning: false });
  });
});
