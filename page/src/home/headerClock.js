// The home header's clock and date in the clock time zone. A zone name the platform does not know throws a
// RangeError; the header then shows its placeholders instead of taking the page down.

export function headerTime(date, timeZone) {
  try {
    return date.toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit', hour12: true, timeZone: timeZone || undefined });
  } catch {
    return '--:--';
  }
}

export function headerDate(date, timeZone) {
  try {
    return date.toLocaleDateString(undefined, {
      weekday: 'short',
      month: 'short',
      day: 'numeric',
      timeZone: timeZone || undefined,
    });
  } catch {
    return '';
  }
}

/** The member profile's zone, else the one chosen in the settings; empty means the system's. */
export const clockTimeZone = (memberProfile, preferredTimeZone) => memberProfile?.timezone || preferredTimeZone || '';
