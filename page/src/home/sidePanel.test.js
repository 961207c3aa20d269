import { describe, expect, test } from 'vitest';
import {
  filterProjects,
  filterTasks,
  keptTaskSelection,
  orderProjects,
  projectFigures,
  projectToSelect,
  statusBadge,
  taskToSelect,
  weekTotals,
} from './sidePanel.js';

const project = (id, name, extra = {}) => ({ id, name, hasTasks: true, budgetSpentPercent: null, ...extra });

describe('project order', () => {
  test('recent projects first in their order; the rest after them by name', () => {
    const projects = [project('a', 'Zeta'), project('b', 'beta'), project('c', 'Alpha'), project('d', 'Mid')];
    const summary = { recentProjects: [{ id: 'd' }, { id: 'x' }, { id: 'a' }, { id: 'd' }] };
    expect(orderProjects(projects, summary).map((p) => p.id)).toEqual(['d', 'a', 'c', 'b']);
  });

  test('without a summary the order is by name alone and the list is not changed in place', () => {
    const projects = [project('a', 'b'), project('b', 'a')];
    expect(orderProjects(projects, null).map((p) => p.name)).toEqual(['a', 'b']);
    expect(projects[0].id).toBe('a');
  });
});

describe('project figures', () => {
  const summary = {
    recentProjects: [
      { id: 'p1', progress: 10, memberCount: 4 },
      { id: 'p2', progress: 55.5, memberCount: 1 },
    ],
  };
  const tasks = [{ projectId: 'p1' }, { projectId: 'p1' }, { projectId: 'p3' }, { projectId: '' }];

  test.each([
    ['the budget share wins over the dashboard', project('p1', 'A', { budgetSpentPercent: 40 }), 40, 4, 2],
    ['a share of 0 still wins', project('p1', 'A', { budgetSpentPercent: 0 }), 0, 4, 2],
    ['the dashboard without a share', project('p2', 'B'), 55.5, 1, 0],
    ['neither: no progress, no members', project('p3', 'C'), null, null, 1],
  ])('%s', (_, p, progress, memberCount, openTasks) => {
    expect(projectFigures([p], summary, tasks).get(p.id)).toEqual({ progress, memberCount, openTasks });
  });
});

describe('task badge', () => {
  test.each([
    ['in_progress', 'good', 'In Progress'],
    ['IN-REVIEW', 'good', 'IN REVIEW'],
    ['active', 'good', 'Active'],
    ['blocked', 'warning', 'Blocked'],
    ['on__hold', 'warning', 'On Hold'],
    ['Overdue-review', 'warning', 'Overdue Review'],
    ['stuck', 'warning', 'Stuck'],
    ['todo', 'neutral', 'Todo'],
    ['  needs -_ triage ', 'neutral', 'Needs Triage'],
    ['', 'neutral', 'Open'],
    ['  ', 'neutral', 'Open'],
    [null, 'neutral', 'Open'],
  ])('%j', (status, tone, label) => {
    expect(statusBadge(status)).toEqual({ tone, label });
  });
});

describe('filters', () => {
  test('projects by name, tasks by title or project name; the text is trimmed and lower-cased', () => {
    const projects = [project('p1', 'Website Redesign'), project('p2', 'Mobile App')];
    expect(filterProjects(projects, '  WEB ').map((p) => p.id)).toEqual(['p1']);
    expect(filterProjects(projects, '   ')).toBe(projects);
    const tasks = [
      { id: 't1', title: 'Hero image', projectId: 'p1' },
      { id: 't2', title: 'Crash fix', projectId: 'p2' },
      { id: 't3', title: 'Orphan', projectId: 'gone' },
    ];
    const names = new Map(projects.map((p) => [p.id, p.name]));
    expect(filterTasks(tasks, 'mobile', (id) => names.get(id)).map((t) => t.id)).toEqual(['t2']);
    expect(filterTasks(tasks, 'HERO', (id) => names.get(id)).map((t) => t.id)).toEqual(['t1']);
  });
});

test('week totals are the day hours summed, in seconds', () => {
  const summary = {
    weeklyActivity: [
      { activeHours: 1.5, idleHours: 0.25 },
      { activeHours: 2, idleHours: 0 },
      null,
    ],
  };
  expect(weekTotals(summary)).toEqual({ activeSeconds: 12600, idleSeconds: 900 });
  expect(weekTotals(null)).toEqual({ activeSeconds: 0, idleSeconds: 0 });
});

describe('selection', () => {
  const free = { busy: false, sessionOpen: false, selectedProjectId: 'p1' };

  test.each([
    ['another project', free, project('p2', 'B'), 'p2'],
    ['the selected one again', free, project('p1', 'A'), null],
    ['an exhausted project', free, project('p2', 'B', { budgetExhausted: true }), null],
    ['while busy', { ...free, busy: true }, project('p2', 'B'), null],
    ['while a session is open', { ...free, sessionOpen: true }, project('p2', 'B'), null],
  ])('project click: %s', (_, facts, p, expected) => {
    expect(projectToSelect(facts, p)).toBe(expected);
  });

  test.each([
    ['of the selected project', free, { id: 't1', projectId: 'p1' }, { projectId: null, taskId: 't1' }],
    ['of another project selects that project first', free, { id: 't2', projectId: 'p2' }, { projectId: 'p2', taskId: 't2' }],
    ['without a project', free, { id: 't3', projectId: '' }, { projectId: null, taskId: 't3' }],
    ['while busy', { ...free, busy: true }, { id: 't1', projectId: 'p1' }, null],
    ['while a session is open', { ...free, sessionOpen: true }, { id: 't1', projectId: 'p1' }, null],
  ])('task click: %s', (_, facts, task, expected) => {
    expect(taskToSelect(facts, task)).toEqual(expected);
  });

  test('a selected task is kept only while it is among the tasks of the project', () => {
    const projectTasks = [{ id: 't1' }, { id: 't2' }];
    expect(keptTaskSelection('t2', projectTasks)).toBe('t2');
    expect(keptTaskSelection('t9', projectTasks)).toBe('');
    expect(keptTaskSelection('t1', [])).toBe('');
    expect(keptTaskSelection('', projectTasks)).toBe('');
  });
});
