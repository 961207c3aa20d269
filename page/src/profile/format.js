// How the profile view writes days, money, badges and limits.
import { formatCapHours, formatDuration } from '../format.js';

/** Rounded to one decimal, no decimals when whole: 2.25 → "2.3 days", 1 → "1 day". */
export function formatDays(value) {
  const rounded = Math.round((Number(value) || 0) * 10) / 10;
  const text = Number.isInteger(rounded) ? String(rounded) : rounded.toFixed(1);
  return `${text} day${rounded === 1 ? '' : 's'}`;
}

/** The amount as currency of the code in the default locale; a code that can't be used is written after it. */
export function formatMoney(amount, currency) {
  const value = Number(amount) || 0;
  try {
    return new Intl.NumberFormat(undefined, { style: 'currency', currency }).format(value);
  } catch (err) {
    if (!(err instanceof RangeError) && !(err instanceof TypeError)) throw err;
    return `${value.toFixed(2)} ${currency ?? ''}`.trimEnd();
  }
}

export function statusTone(status) {
  const lower = String(status ?? '').toLowerCase();
  if (lower === 'active') return 'good';
  return lower ? 'warning' : 'neutral';
}

const TIMESHEET_TONES = { approved: 'good', rejected: 'bad', submitted: 'warning' };

export function timesheetBadge(status) {
  const text = String(status ?? '');
  const lower = text.toLowerCase();
  const label = lower === 'submitted' ? 'Awaiting approval' : text ? text[0].toUpperCase() + text.slice(1) : 'Draft';
  return { tone: TIMESHEET_TONES[lower] ?? 'neutral', label };
}

export function isDraftTimesheet(status) {
  return String(status ?? '').toLowerCase() === 'draft';
}

/** A limit tile: its label, value text and bar. */
export function limitTile(label, hours, usedSeconds) {
  const cap = hours > 0 ? Math.floor(hours * 3600) : 0;
  const used = Number(usedSeconds) || 0;
  const percent = cap > 0 ? Math.min(100, (used / cap) * 100) : 0;
  return {
    label: `${label} limit`,
    value: cap > 0 ? `${formatCapHours(hours)} · ${formatDuration(used)} used` : formatCapHours(hours),
    percent,
    warning: percent > 90,
  };
}

export function teamsText(count) {
  const n = Number(count) || 0;
  return `${n} team${n === 1 ? '' : 's'}`;
}
