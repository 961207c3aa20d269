// Formatting shared by every view of the page.

export function formatDuration(seconds) {
  if (seconds == null || !(seconds > 0)) return '0s';
  const total = Math.floor(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (h > 0) return m === 0 ? `${h}h ${s}s` : `${h}h ${m}m`;
  if (m > 0) return `${m}m ${s}s`;
  return `${s}s`;
}

const pad2 = (n) => String(n).padStart(2, '0');

export function formatClock(seconds) {
  const total = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  return `${pad2(h)}:${pad2(m)}:${pad2(total % 60)}`;
}

export function formatCapHours(hours) {
  if (hours == null || !(hours > 0)) return 'No cap';
  return Number.isInteger(hours) ? `${hours}h` : `${hours.toFixed(1)}h`;
}

export function initialsOf(name) {
  const words = (name || '?').trim().split(/\s+/).filter(Boolean);
  const letters = words.length >= 2 ? words[0][0] + words[1][0] : (words[0]?.[0] ?? '');
  return letters ? letters.toUpperCase() : '?';
}

export function formatShotTime(stamp, timeZone) {
  if (!stamp) return '';
  const date = new Date(stamp);
  if (Number.isNaN(date.getTime())) return '';
  const options = { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' };
  if (timeZone) options.timeZone = timeZone;
  try {
    return date.toLocaleString(undefined, options);
  } catch {
    // An unknown time-zone name: the local time is better than nothing.
    delete options.timeZone;
    return date.toLocaleString(undefined, options);
  }
}
