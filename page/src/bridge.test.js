import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { INVOKE_TIMEOUT_MS, InvokeTimeoutError, invoke, invokeShell, invokeWithTimeout } from './bridge.js';

// A host whose replies the test settles by hand.
function fakeHost() {
  const pending = [];
  const postMessage = vi.fn(
    (message) =>
      new Promise((resolve) => {
        pending.push({ message, resolve });
      }),
  );
  globalThis.window = { webkit: { messageHandlers: { ov: { postMessage } } } };
  return { postMessage, pending };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  delete globalThis.window;
});

describe('bridge client', () => {
  test('sends the command with its arguments and unwraps the envelope', async () => {
    const host = fakeHost();
    const answer = invoke('get_member_limits', { projectId: 'p1' });
    expect(host.postMessage).toHaveBeenCalledWith({ cmd: 'get_member_limits', args: { projectId: 'p1' } });
    host.pending[0].resolve({ ok: true, value: { workingToday: true } });
    await expect(answer).resolves.toEqual({ workingToday: true });
  });

  test('a command without arguments sends an empty object; shell operations use their own key', () => {
    const host = fakeHost();
    invoke('get_version');
    invokeShell('window:start-dragging');
    expect(host.postMessage.mock.calls.map((c) => c[0])).toEqual([
      { cmd: 'get_version', args: {} },
      { shell: 'window:start-dragging', args: {} },
    ]);
  });

  test('a rejection is the host error value itself', async () => {
    const host = fakeHost();
    const answer = invoke('list_projects');
    host.pending[0].resolve({ ok: false, error: 'Not signed in' });
    await expect(answer).rejects.toBe('Not signed in');
  });

  test('without a bridge, and with an unreadable reply, calls reject', async () => {
    await expect(invoke('get_version')).rejects.toBe('The agent bridge is not available');
    const host = fakeHost();
    const answer = invoke('get_version');
    host.pending[0].resolve(undefined);
    await expect(answer).rejects.toBeTypeOf('string');
  });
});

describe('invokeWithTimeout', () => {
  test('an answer after 26 s: the caller already has the time-out, the late answer changes nothing', async () => {
    const host = fakeHost();
    const outcome = vi.fn();
    invokeWithTimeout('get_session').then(
      (v) => outcome('resolved', v),
      (e) => outcome('rejected', e),
    );
    await vi.advanceTimersByTimeAsync(INVOKE_TIMEOUT_MS - 1);
    expect(outcome).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toHaveBeenCalledTimes(1);
    const [kind, error] = outcome.mock.calls[0];
    expect(kind).toBe('rejected');
    expect(error).toBeInstanceOf(InvokeTimeoutError);
    expect(error.name).toBe('InvokeTimeoutError');
    expect(error.message).toBe('"get_session" did not respond within 25s');
    await vi.advanceTimersByTimeAsync(1000);
    host.pending[0].resolve({ ok: true, value: { status: 'active' } });
    await vi.runAllTimersAsync();
    expect(outcome).toHaveBeenCalledTimes(1);
  });

  test('the message rounds the time-out to whole seconds', async () => {
    fakeHost();
    const answer = invokeWithTimeout('reconnect', {}, 1499);
    const check = expect(answer).rejects.toThrow('"reconnect" did not respond within 1s');
    await vi.advanceTimersByTimeAsync(1499);
    await check;
  });

  test('an answer in time settles the call and clears its timer', async () => {
    const host = fakeHost();
    const ok = invokeWithTimeout('get_version');
    const refused = invokeWithTimeout('list_tasks');
    host.pending[0].resolve({ ok: true, value: '1.0.3' });
    host.pending[1].resolve({ ok: false, error: 'Could not reach the server.' });
    await expect(ok).resolves.toBe('1.0.3');
    await expect(refused).rejects.toBe('Could not reach the server.');
    expect(vi.getTimerCount()).toBe(0);
  });
});
