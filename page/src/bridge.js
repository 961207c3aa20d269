// The page's client of the host's command bridge. Every call goes through the script-message handler "ov"
// that the window shell installs; its reply is an envelope {ok, value} or {ok: false, error} that we unwrap,
// so callers see the command's own value or its own rejection (a plain string for the host's messages).

export const INVOKE_TIMEOUT_MS = 25000;

// How long the host's client waits for one answer of the service.
export const HOST_REQUEST_TIMEOUT_MS = 15000;

// The page's limit for a workspace list, which is one read from the page's side however many requests the host
// makes for it. The host sends them side by side, except the first task list after a sign-in, which needs the
// member's id before it can ask for the tasks: two answers one after the other, each within the client's limit. The
// list's limit covers both with the margin a single command has, so a list the service is still answering within
// its time is never taken for a failure.
export const LIST_TIMEOUT_MS = INVOKE_TIMEOUT_MS + HOST_REQUEST_TIMEOUT_MS;

// What the member reads when the page itself gave up waiting; the host says the same of a request the service did
// not answer in time.
export const TIMED_OUT_TEXT = 'The server did not answer in time.';

export class InvokeTimeoutError extends Error {
  constructor(command, timeoutMs) {
    super(`"${command}" did not respond within ${Math.round(timeoutMs / 1000)}s`);
    this.name = 'InvokeTimeoutError';
    this.command = command;
  }
}

/** The page's own time-out says so in words; anything else gets the caller's text. */
export function failureText(failure, fallback) {
  return failure instanceof InvokeTimeoutError ? TIMED_OUT_TEXT : fallback;
}

function unwrap(envelope) {
  // The envelope is an object; a host that hands it over as JSON text is read the same way.
  const reply = typeof envelope === 'string' ? JSON.parse(envelope) : envelope;
  if (reply && reply.ok === true) return reply.value;
  if (reply && reply.ok === false) throw reply.error;
  throw 'The agent sent an answer the page cannot read';
}

function post(message) {
  try {
    const handler = globalThis.window?.webkit?.messageHandlers?.ov;
    if (!handler) return Promise.reject('The agent bridge is not available');
    return Promise.resolve(handler.postMessage(message)).then(unwrap);
  } catch (err) {
    return Promise.reject(err);
  }
}

/** Calls a host command and waits for its answer without a time limit. */
export function invoke(command, args) {
  return post({ cmd: command, args: args ?? {} });
}

/** Calls a window-shell operation (dragging, updater, process control). */
export function invokeShell(operation, args) {
  return post({ shell: operation, args: args ?? {} });
}

/**
 * Calls a host command and settles with the first of its answer, its rejection or the time-out. The host's
 * job keeps running after a time-out; its late answer is dropped.
 */
export function invokeWithTimeout(command, args, timeoutMs = INVOKE_TIMEOUT_MS) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new InvokeTimeoutError(command, timeoutMs)), timeoutMs);
    invoke(command, args).then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/** Reads a workspace list under the list's limit. */
export function invokeList(command, args) {
  return invokeWithTimeout(command, args, LIST_TIMEOUT_MS);
}

/**
 * The events the host raises on the page's window; `detail` is the parsed value. "ov-session-action" comes the
 * moment one of the member's session actions lands, with the session's new state: {open, paused, status,
 * session} (the session when the action's answer has one).
 */
export const HOST_EVENTS = Object.freeze({
  status: 'ov-status',
  warning: 'ov-warning',
  liveChanged: 'ov-live-changed',
  sessionAction: 'ov-session-action',
});

/** Listens for one host event; returns the function that stops listening. */
export function onHostEvent(name, handler) {
  const listener = (event) => handler(event.detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}

/** Window-shell operation names the page uses; the host's capability check knows them by these names. */
export const SHELL = Object.freeze({
  startDragging: 'window:start-dragging',
  notificationGranted: 'notification:is-permission-granted',
  notify: 'notification:notify',
});
