import { describe, expect, test } from 'vitest';
import {
  chooseScreen,
  effectiveConnectionState,
  isSessionOpen,
  isTracking,
  listsDown,
  selectionFacts,
} from './screens.js';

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

describe('connection override', () => {
  const lists = { signedIn: true, projectsLoaded: true, tasksLoaded: true, projectFailures: 2, taskFailures: 2 };
  test.each([
    ['both lists failed twice', {}, true],
    ['more failures', { projectFailures: 5, taskFailures: 3 }, true],
    ['one list recovered', { taskFailures: 0 }, false],
    ['one failure only on one list', { projectFailures: 1 }, false],
    ['a list not loaded yet', { tasksLoaded: false }, false],
    ['signed out', { signedIn: false }, false],
  ])('lists down: %s', (_, patch, down) => expect(listsDown({ ...lists, ...patch })).toBe(down));

  test.each([
    ['the override wins over the host', { hostState: 'connected', override: true }, 'disconnected'],
    ['without it the host decides', { hostState: 'signedOut', override: false }, 'signedOut'],
    ['the host itself says disconnected', { hostState: 'disconnected', override: false }, 'disconnected'],
  ])('%s', (_, input, state) => expect(effectiveConnectionState(input)).toBe(state));

  test('the override sends a signed-in member without a session to the reconnect screen', () => {
    const connectionState = effectiveConnectionState({ hostState: 'connected', override: listsDown(lists) });
    expect(chooseScreen({ signedIn: true, notice: null, connectionState, sessionOpen: false, view: 'home' })).toBe(
      'reconnect',
    );
  });
});

describe('selectionFacts', () => {
  const projects = [
    { id: 'p1', hasTasks: true, requireTaskToTrack: true },
    { id: 'p2', hasTasks: false },
    { id: 'p3', hasTasks: true, requireTaskToTrack: false },
  ];
  const tasks = [
    { id: 't1', projectId: 'p1' },
    { id: 't2', projectId: 'p3' },
    { id: 't3', projectId: 'p1' },
  ];
  const facts = (patch) => {
    const f = selectionFacts({ signedIn: true, projects, tasks, selectedProjectId: '', selectedTaskId: '', ...patch });
    return [f.selectedProject?.id ?? null, f.taskRequired, f.projectLevelTracking, f.projectTasks.map((t) => t.id)];
  };
  test.each([
    ['nothing selected', {}, [null, true, false, []]],
    ['project that needs a task', { selectedProjectId: 'p1' }, ['p1', true, false, ['t1', 't3']]],
    ['project without tasks', { selectedProjectId: 'p2' }, ['p2', false, true, []]],
    ['task optional, none chosen', { selectedProjectId: 'p3' }, ['p3', false, true, ['t2']]],
    ['task optional, one chosen', { selectedProjectId: 'p3', selectedTaskId: 't2' }, ['p3', false, false, ['t2']]],
    ['a project no longer listed', { selectedProjectId: 'gone' }, [null, true, false, []]],
    ['signed out', { signedIn: false, selectedProjectId: 'p1' }, ['p1', true, false, []]],
    [
      'an open project session on a project not listed (yet)',
      { selectedProjectId: 'p9', running: { projectId: 'p9', taskId: null } },
      [null, true, true, []],
    ],
    [
      'an open task session on a project not listed (yet)',
      { selectedProjectId: 'p9', selectedTaskId: 't9', running: { projectId: 'p9', taskId: 't9' } },
      [null, true, false, []],
    ],
  ])('%s', (_, patch, expected) => expect(facts(patch)).toEqual(expected));
});
