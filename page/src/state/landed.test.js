import { describe, expect, test } from 'vitest';
import { createLandedCount, landedState, withStatusLine } from './landed.js';

const paused = { id: 's-1', status: 'idle', taskId: 't-1', idleStage: 0, activeSeconds: 120 };
const stopped = { id: 's-1', status: 'stopped', taskId: 't-1', idleStage: 0, activeSeconds: 130 };
const nothingMore = (onBreak) => ({ paused: onBreak, session: null, status: null });

describe('landed action', () => {
  test.each([
    [
      'a pause the host tells',
      { open: true, paused: true, status: 'Timer paused — on a break', session: paused },
      { paused: true, session: paused, status: 'Timer paused — on a break' },
    ],
    [
      'a stop the host tells',
      { open: false, paused: false, status: 'Signed in — waiting for timer', session: stopped },
      { paused: false, session: stopped, status: 'Signed in — waiting for timer' },
    ],
    // A resume's answer names no session: the page keeps the one it has, and its status line.
    ['a resume answered without a session', { open: true, paused: false, session: undefined }, nothingMore(false)],
    ['no break without an open session', { open: false, paused: true }, nothingMore(false)],
    ['a session that is no object', { open: true, paused: false, session: [paused] }, nothingMore(false)],
  ])('%s', (_, news, taken) => {
    expect(landedState(news)).toEqual(taken);
  });

  test.each([null, undefined, 'paused', [], {}, { paused: true }, { open: 'true', paused: true }])(
    'no such news: %j',
    (news) => {
      expect(landedState(news)).toBeNull();
    },
  );

  test("the status line goes into the host's link status, which is otherwise kept", () => {
    const known = { connected: true, serverLabel: 'Ext-Server: 127.0.0.1', status: 'Task session active' };
    const waiting = 'Signed in — waiting for timer';
    expect(withStatusLine(known, waiting)).toEqual({ ...known, status: waiting });
    expect(withStatusLine(known, 'Task session active')).toBe(known);
    expect(withStatusLine(null, 'Task session active')).toBeNull();
  });

  test('a read asked before an action landed is stale; one asked after it is not', () => {
    const count = createLandedCount();
    const before = count.asked();
    expect(before()).toBe(true);
    count.took();
    const after = count.asked();
    expect(before()).toBe(false);
    expect(after()).toBe(true);
    count.took();
    expect(after()).toBe(false);
    expect(count.asked()()).toBe(true);
  });
});
