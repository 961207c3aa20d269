import { describe, expect, test } from 'vitest';
import { chooseScreen, isSessionOpen, isTracking } from './screens.js';

const NOTICE = { version: '2', text: 'We record…', requiresAcknowledgement: true };

describe('chooseScreen', () => {
  const base = { signedIn: true, notice: null, connectionState: 'connected', sessionOpen: false, view: 'home' };
  test.each([
    ['signed in, connected', {}, 'main'],
    ['notice beats a lost connection', { notice: NOTICE, connectionState: 'disconnected' }, 'notice'],
    ['notice not requiring acknowledgement', { notice: { ...NOTICE, requiresAcknowledgement: false } }, 'main'],
    ['notice ignored while signed out', { signedIn: false, notice: NOTICE }, 'signin'],
    ['disconnected, no session', { connectionState: 'disconnected' }, 'reconnect'],
    ['disconnected with a session open', { connectionState: 'disconnected', sessionOpen: true }, 'main'],
    ['disconnected in settings', { connectionState: 'disconnected', view: 'settings' }, 'main'],
    ['signedOut while signed in', { connectionState: 'signedOut' }, 'reconnect'],
    ['signedOut and signed out', { signedIn: false, connectionState: 'signedOut' }, 'signin'],
    ['disconnected and signed out', { signedIn: false, connectionState: 'disconnected' }, 'reconnect'],
    ['signed out in settings', { signedIn: false, view: 'settings' }, 'main'],
    ['signed out in profile', { signedIn: false, view: 'profile' }, 'main'],
  ])('%s', (_, patch, screen) => expect(chooseScreen({ ...base, ...patch })).toBe(screen));
});

describe('session facts', () => {
  test.each([
    [{ status: 'Active' }, null, false, true, true],
    [{ status: 'stopped' }, { status: 'Task session active' }, false, true, true],
    [{ status: 'paused' }, { status: 'Signed in — waiting for timer' }, true, false, true],
    [null, null, false, false, false],
    [{ status: 'stopped' }, { status: 'Not signed in' }, false, false, false],
  ])('%j %j paused=%s', (session, link, paused, tracking, open) => {
    expect(isTracking(session, link)).toBe(tracking);
    expect(isSessionOpen(session, link, paused)).toBe(open);
  });
});
