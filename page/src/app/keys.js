// Keys that would open developer tools or the page source in a browser; the window swallows them.
export function isDeveloperKey(event) {
  const key = String(event.key ?? '').toLowerCase();
  if (key === 'f12') return true;
  if (event.ctrlKey && event.shiftKey && (key === 'i' || key === 'j' || key === 'c')) return true;
  return Boolean(event.ctrlKey && key === 'u');
}
