// The state a member's session action left (start, pause, resume, stop, from the page, the tray menu or a
// global shortcut), which the page takes the moment the action lands instead of waiting for a read of it.

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/**
 * What the page takes of a landed action: the host's "ov-session-action" detail {open, paused, status,
 * session}, or the same built from the action's own answer. The session only when the news carries one (the
 * page keeps its own otherwise), the status line only when it is a text, never on a break without an open
 * session. null for anything that is no such news.
 */
export function landedState(news) {
  if (!isObject(news) || typeof news.open !== 'boolean') return null;
  return {
    paused: news.open && news.paused === true,
    session: isObject(news.session) ? news.session : null,
    status: typeof news.status === 'string' ? news.status : null,
  };
}

/** The host's link status with the status line a landed action left; nothing to change without one. */
export function withStatusLine(linkStatus, status) {
  if (!isObject(linkStatus) || linkStatus.status === status) return linkStatus;
  return { ...linkStatus, status };
}

/**
 * Counts the landed actions the page took. A read asked before one of them speaks of the session as it was
 * before the action, so what it says of the session is not taken over the action's news: `asked()` is called
 * as the read goes out and gives the check, true while no action has landed since.
 */
export function createLandedCount() {
  let count = 0;
  return {
    took() {
      count += 1;
    },
    asked() {
      const at = count;
      return () => at === count;
    },
  };
}
