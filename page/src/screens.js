// Which screen the page shows, and the session facts it is chosen from.

/** Tracking: the session reports "active", or the status line speaks of an active session. */
export function isTracking(session, linkStatus) {
  const sessionStatus = String(session?.status ?? '').toLowerCase();
  const statusLine = String(linkStatus?.status ?? '').toLowerCase();
  return sessionStatus === 'active' || statusLine.includes('active');
}

export function isSessionOpen(session, linkStatus, paused) {
  return isTracking(session, linkStatus) || Boolean(paused);
}

/**
 * First match wins: the monitoring notice, then the reconnect screen, then sign-in; anything else is the main
 * layout with the chosen view.
 */
export function chooseScreen({ signedIn, notice, connectionState, sessionOpen, view }) {
  if (signedIn && notice?.requiresAcknowledgement === true) return 'notice';
  const lost = connectionState === 'disconnected' || (connectionState === 'signedOut' && signedIn);
  if (lost && !sessionOpen && view === 'home') return 'reconnect';
  if (!signedIn && view === 'home') return 'signin';
  return 'main';
}

export const VIEW_TITLES = Object.freeze({ home: 'Orvane', settings: 'Settings', profile: 'Profile' });
