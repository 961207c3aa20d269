import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createListLoad, createOnce, createSettlingReads, startPolling, unlessEqual } from './polling.js';
import { INVOKE_TIMEOUT_MS, LIST_TIMEOUT_MS, invokeList } from '../bridge.js';
import { listsDown } from '../screens.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** A loader whose runs stay pending until the test settles them. */
function controlledLoader() {
  const runs = [];
  const loader = vi.fn(
    () =>
      new Promise((resolve, reject) => {
        runs.push({ resolve, reject });
      }),
  );
  return { loader, runs };
}

describe('startPolling', () => {
  test('runs at once, then every interval, skipping ticks while a run is pending', async () => {
    const { loader, runs } = controlledLoader();
    const stop = startPolling(loader, 5000);
    await vi.advanceTimersByTimeAsync(0);
    expect(loader).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(15000); // three ticks, all while the first run is pending
    expect(loader).toHaveBeenCalledTimes(1);
    runs[0].reject(new Error('slow host gave up'));
    await vi.advanceTimersByTimeAsync(4999);
    expect(loader).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(loader).toHaveBeenCalledTimes(2);
    runs[1].resolve();
    await vi.advanceTimersByTimeAsync(5000);
    expect(loader).toHaveBeenCalledTimes(3);
    stop();
    runs[2].resolve();
    await vi.advanceTimersByTimeAsync(60000);
    expect(loader).toHaveBeenCalledTimes(3);
  });

  test('a loader that throws at once does not stop the poll', async () => {
    const loader = vi.fn(() => {
      throw new Error('boom');
    });
    const stop = startPolling(loader, 1000);
    await vi.advanceTimersByTimeAsync(2000);
    expect(loader).toHaveBeenCalledTimes(3);
    stop();
  });
});

describe('createOnce', () => {
  test('a call while one runs does nothing; the next call after it ends runs again', async () => {
    const { loader, runs } = controlledLoader();
    const once = createOnce(loader);
    once();
    once();
    await vi.advanceTimersByTimeAsync(0);
    expect(loader).toHaveBeenCalledTimes(1);
    runs[0].reject('Not signed in'); // swallowed
    await vi.advanceTimersByTimeAsync(0);
    once();
    await vi.advanceTimersByTimeAsync(0);
    expect(loader).toHaveBeenCalledTimes(2);
  });
});

describe('list failures', () => {
  function setup(answers, { signedIn = () => true } = {}) {
    const reports = [];
    const fetch = vi.fn(() => {
      const next = answers.shift();
      return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
    });
    const list = createListLoad({ signedIn, fetch, report: (r) => reports.push(r) });
    return { list, fetch, reports };
  }
  const down = new Error('"list_projects" did not respond within 25s');

  test('one failure retries once after 3000 ms', async () => {
    const { list, fetch, reports } = setup([down, [{ id: 'p1' }]]);
    await list.load();
    expect(reports).toEqual([{ failures: 1, loaded: false }]);
    await vi.advanceTimersByTimeAsync(2999);
    expect(fetch).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(reports.at(-1)).toEqual({ items: [{ id: 'p1' }], failures: 0, loaded: true });
  });

  test.each([
    ['rejected', down],
    ['answered null', null],
  ])('two failures in a row (%s): error state and no third try', async (_, failure) => {
    const { list, fetch, reports } = setup([failure, failure, []]);
    await list.load();
    await vi.advanceTimersByTimeAsync(3000);
    expect(reports).toEqual([
      { failures: 1, loaded: false },
      { failures: 2, loaded: true },
    ]);
    await vi.advanceTimersByTimeAsync(60000);
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  test('a poll run while a retry waits schedules no second retry', async () => {
    const { list, fetch } = setup([down, [], []]);
    await list.load();
    await vi.advanceTimersByTimeAsync(1000);
    await list.load(); // succeeds: the count is reset, the waiting retry still runs once
    await vi.advanceTimersByTimeAsync(10000);
    expect(fetch).toHaveBeenCalledTimes(3);
  });

  test('a success resets the count, so the next single failure retries again', async () => {
    const { list, fetch, reports } = setup([down, down, [], down, []]);
    await list.load();
    await vi.advanceTimersByTimeAsync(3000); // second failure: error state
    await list.load(); // success
    await list.load(); // failure 1 of a new run
    await vi.advanceTimersByTimeAsync(3000);
    expect(fetch).toHaveBeenCalledTimes(5);
    expect(reports.map((r) => r.failures)).toEqual([1, 2, 0, 1, 0]);
  });

  test('signed out: empty list, count back to 0, nothing fetched', async () => {
    let signedIn = true;
    const { list, fetch, reports } = setup([down], { signedIn: () => signedIn });
    await list.load();
    signedIn = false;
    await vi.advanceTimersByTimeAsync(3000); // the retry finds the member signed out
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(reports.at(-1)).toEqual({ items: [], failures: 0, signedOut: true });
  });
});

describe('the two lists against a slow service', () => {
  // The host's bridge, its answers settled by the test: each list is one message, however many requests the host
  // makes for it.
  function slowHost() {
    const pending = [];
    const postMessage = vi.fn((message) => new Promise((resolve) => pending.push({ message, resolve })));
    globalThis.window = { webkit: { messageHandlers: { ov: { postMessage } } } };
    // Answers the oldest call of the command still waiting.
    const answer = (cmd, envelope) => {
      const call = pending.findIndex((p) => p.message.cmd === cmd);
      pending.splice(call, 1)[0].resolve(envelope);
    };
    return { postMessage, answer };
  }
  // Both lists with the page's failure rule, and whether the page takes the service for out of reach.
  function lists() {
    const state = { projectFailures: 0, taskFailures: 0, projectsLoaded: false, tasksLoaded: false };
    const list = (command, args, count, loaded) =>
      createListLoad({
        signedIn: () => true,
        fetch: () => invokeList(command, args),
        report: (r) => {
          state[count] = r.failures;
          if (r.loaded) state[loaded] = true;
        },
      });
    const projects = list('list_projects', undefined, 'projectFailures', 'projectsLoaded');
    const tasks = list('list_tasks', { projectId: null }, 'taskFailures', 'tasksLoaded');
    return { projects, tasks, state, down: () => listsDown({ signedIn: true, ...state }) };
  }
  afterEach(() => delete globalThis.window);

  test('lists the service answers past a single command\'s limit, within their own, load with no failure', async () => {
    const host = slowHost();
    const { projects, tasks, state, down } = lists();
    projects.load();
    tasks.load();
    // Both are asked at once, each as one call.
    expect(host.postMessage.mock.calls.map((c) => c[0].cmd)).toEqual(['list_projects', 'list_tasks']);
    // Two 13-s answers one after the other (the member's id, then the tasks): past a single command's limit.
    await vi.advanceTimersByTimeAsync(26000);
    expect(26000).toBeGreaterThan(INVOKE_TIMEOUT_MS);
    expect(state).toEqual({ projectFailures: 0, taskFailures: 0, projectsLoaded: false, tasksLoaded: false });
    host.answer('list_projects', { ok: true, value: [{ id: 'p1' }] });
    host.answer('list_tasks', { ok: true, value: [{ id: 't1' }] });
    await vi.advanceTimersByTimeAsync(0);
    expect(state).toEqual({ projectFailures: 0, taskFailures: 0, projectsLoaded: true, tasksLoaded: true });
    expect(down()).toBe(false);
  });

  test('the service is taken for out of reach only once the reads failed: refused in words, or past the limit', async () => {
    const host = slowHost();
    const { projects, tasks, down } = lists();
    projects.load();
    tasks.load();
    const failed = { ok: false, error: 'The server did not answer in time.' };
    host.answer('list_projects', failed);
    host.answer('list_tasks', failed);
    await vi.advanceTimersByTimeAsync(3000); // both retries go out
    host.answer('list_projects', failed);
    await vi.advanceTimersByTimeAsync(26000);
    expect(down()).toBe(false); // the tasks' retry is still running within its limit
    await vi.advanceTimersByTimeAsync(LIST_TIMEOUT_MS - 26000);
    expect(down()).toBe(true);
  });
});

describe('settling reads', () => {
  // The fake timers move Date.now; the reads' deadline goes by it.
  const settling = (read) => createSettlingReads(read, { now: () => Date.now() });
  // A read answering in turn each of `answers` (true: answered, false: not, an Error: rejected), noting when.
  function reads(answers) {
    const at = [];
    const read = vi.fn(() => {
      at.push(Date.now());
      const next = answers.length > 1 ? answers.shift() : answers[0];
      return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
    });
    return { read, at };
  }

  test('reads at once, again 3 s after each unanswered read or rejection, and not after the first answer', async () => {
    const { read } = reads([false, new Error('"get_session" did not respond within 25s'), true]);
    settling(read).start();
    await vi.advanceTimersByTimeAsync(2999);
    expect(read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(read).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(3000);
    expect(read).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(120000);
    expect(read).toHaveBeenCalledTimes(3);
    expect(vi.getTimerCount()).toBe(0);
  });

  test('a host that never answers is read for a minute from the start, then left alone, no timer running', async () => {
    const { read, at } = reads([false]);
    const began = Date.now();
    settling(read).start();
    await vi.advanceTimersByTimeAsync(600000);
    expect(at.map((t) => t - began)).toEqual(Array.from({ length: 21 }, (_, i) => i * 3000));
    expect(vi.getTimerCount()).toBe(0);
  });

  test('a slow read is waited for: start ends with it, and the next is asked 3 s after it', async () => {
    const { loader: read, runs } = controlledLoader();
    let firstEnded = false;
    settling(read)
      .start()
      .then(() => (firstEnded = true));
    await vi.advanceTimersByTimeAsync(20000);
    expect([read.mock.calls.length, firstEnded]).toEqual([1, false]);
    runs[0].resolve(false);
    await vi.advanceTimersByTimeAsync(2999);
    expect([read.mock.calls.length, firstEnded]).toEqual([1, true]);
    await vi.advanceTimersByTimeAsync(1);
    expect(read).toHaveBeenCalledTimes(2);
  });

  test('stop: a read in flight asks for no other; a new start reads at once and replaces the waiting one', async () => {
    const { loader: read, runs } = controlledLoader();
    const reading = settling(read);
    reading.start();
    await vi.advanceTimersByTimeAsync(0);
    reading.stop();
    runs[0].resolve(false);
    await vi.advanceTimersByTimeAsync(60000);
    expect(read).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);

    reading.start();
    await vi.advanceTimersByTimeAsync(0);
    runs[1].resolve(false); // the next read waits for 3 s
    await vi.advanceTimersByTimeAsync(1000);
    reading.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toHaveBeenCalledTimes(3);
    runs[2].resolve(false);
    await vi.advanceTimersByTimeAsync(2999); // the first run's retry was due here
    expect(read).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(read).toHaveBeenCalledTimes(4);
  });
});

describe('unlessEqual', () => {
  const kept = { signedIn: true, tasks: [{ id: 't1', seconds: 5 }] };
  test.each([
    ['the same JSON keeps the current object', { signedIn: true, tasks: [{ id: 't1', seconds: 5 }] }, true],
    ['a changed nested value replaces it', { signedIn: true, tasks: [{ id: 't1', seconds: 6 }] }, false],
    ['a member more replaces it', { ...kept, name: 'Dana' }, false],
    ['null replaces it', null, false],
    // The window shell hands answers over as dictionaries: their members come in any order.
    ['the same members in another order keep it', { tasks: [{ seconds: 5, id: 't1' }], signedIn: true }, true],
    ['a member swapped for another replaces it', { signedIn: true, task: [{ id: 't1', seconds: 5 }] }, false],
    ['an object for a list replaces it', { signedIn: true, tasks: { 0: { id: 't1', seconds: 5 } } }, false],
    ['a number for its text replaces it', { signedIn: 'true', tasks: [{ id: 't1', seconds: 5 }] }, false],
  ])('%s', (_, next, same) => expect(unlessEqual(next)(kept)).toBe(same ? kept : next));

  test('null after null and an empty list after an empty list keep the current value', () => {
    const empty = [];
    expect(unlessEqual(null)(null)).toBe(null);
    expect(unlessEqual([])(empty)).toBe(empty);
  });
});
