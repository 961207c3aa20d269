import { describe, expect, test } from 'vitest';
import { keptProjectSelection, liveReloads } from './useAgentState.js';

describe('live changes', () => {
  test.each([
    ['a text is ignored', '{"type":"changed","resource":"tasks"}', []],
    ['null is ignored', null, []],
    ['an array is ignored', [{ type: 'changed', resource: 'tasks' }], []],
    ['tasks changed', { type: 'changed', resource: 'tasks', id: 'other' }, ['tasks']],
    ['the selected task changed', { type: 'changed', resource: 'tasks', id: 't1' }, ['tasks', 'taskTracking']],
    ['assignments changed', { type: 'changed', resource: 'task-assignments' }, ['tasks', 'memberLimits']],
    [
      'assignments of the selected task',
      { type: 'changed', resource: 'task-assignments', id: 't1' },
      ['tasks', 'memberLimits', 'taskTracking'],
    ],
    ['a numeric id never matches', { type: 'changed', resource: 'tasks', id: 1 }, ['tasks']],
    ['another resource', { type: 'changed', resource: 'projects' }, []],
    ['role scope', { type: 'scope-changed', reason: 'role' }, ['memberProfile']],
    ['project access', { type: 'scope-changed', reason: 'project-access' }, ['projects']],
    ['scope without a reason', { type: 'scope-changed' }, ['memberLimits', 'projectBudget']],
    ['scope with another reason', { type: 'scope-changed', reason: 'limits' }, ['memberLimits', 'projectBudget']],
    ['another type', { type: 'presence', resource: 'tasks' }, []],
  ])('%s', (_, message, loaders) => expect(liveReloads(message, 't1')).toEqual(loaders));
});

describe('project selection after a projects load', () => {
  const listed = [
    { id: 'p1', budgetExhausted: false },
    { id: 'p2', budgetExhausted: true },
    { id: 'p3' },
  ];
  test.each([
    ['still listed', 'p1', 'p1'],
    ['budget exhausted since', 'p2', ''],
    ['no budget flag', 'p3', 'p3'],
    ['no longer listed', 'p9', ''],
    ['nothing selected', '', ''],
  ])('%s', (_, selected, kept) => expect(keptProjectSelection(selected, listed)).toBe(kept));
});
