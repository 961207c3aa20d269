import { afterEach, describe, expect, test, vi } from 'vitest';
import { InvokeTimeoutError, failureText } from '../bridge.js';
import { nowMs, todayUtc } from '../clock.js';
import {
  canLogTime,
  canRequestTimeOff,
  durationSeconds,
  endBeforeStart,
  estimateHours,
  newTaskArgs,
  preselectedPolicy,
  timeEntryArgs,
} from './rules.js';

describe('new task', () => {
  test.each([
    ['', null],
    ['   ', null],
    ['0', null],
    ['abc', null],
    ['-1', null],
    ['Infinity', null],
    ['2.5', 2.5],
    [' 4 ', 4],
  ])('estimate %j gives %j', (text, hours) => {
    expect(estimateHours(text)).toBe(hours);
  });

  test('arguments: trimmed texts, nulls for empty fields, the priority as chosen', () => {
    expect(
      newTaskArgs('p1', { title: '  Call back  ', estimate: '0', description: '   ', priority: 'urgent', dueDate: '' }),
    ).toEqual({ projectId: 'p1', title: 'Call back', estimateHours: null, description: null, priority: 'urgent', dueDate: null });
    expect(
      newTaskArgs('p1', { title: 'T', estimate: '1.5', description: ' notes ', priority: '', dueDate: '2026-01-02' }),
    ).toEqual({ projectId: 'p1', title: 'T', estimateHours: 1.5, description: 'notes', priority: 'medium', dueDate: '2026-01-02' });
  });
});

describe('log time', () => {
  test.each([
    [1.5, 5400],
    [0.25, 900],
    [0.0001, 0],
    [8, 28800],
    [1 / 3, 1200],
  ])('%f hours are %i seconds', (hours, seconds) => {
    expect(durationSeconds(hours)).toBe(seconds);
  });

  test.each([
    [{ saving: false, projectId: 'p', date: '2026-01-02', hours: '1.5' }, true],
    [{ saving: true, projectId: 'p', date: '2026-01-02', hours: '1.5' }, false],
    [{ saving: false, projectId: '', date: '2026-01-02', hours: '1.5' }, false],
    [{ saving: false, projectId: 'p', date: '', hours: '1.5' }, false],
    [{ saving: false, projectId: 'p', date: '2026-01-02', hours: '0' }, false],
    [{ saving: false, projectId: 'p', date: '2026-01-02', hours: '' }, false],
    [{ saving: false, projectId: 'p', date: '2026-01-02', hours: '-2' }, false],
  ])('may save %j: %s', (form, allowed) => {
    expect(canLogTime(form)).toBe(allowed);
  });

  test('arguments: "Me" is the empty member, no task, the description trimmed', () => {
    expect(timeEntryArgs({ memberId: '', projectId: 'p', date: '2026-01-02', hours: '1.5', description: ' calls ' })).toEqual({
      memberId: '',
      projectId: 'p',
      taskId: null,
      date: '2026-01-02',
      durationSeconds: 5400,
      description: 'calls',
    });
  });
});

describe('time off', () => {
  test.each([
    ['p', '2026-03-02', '2026-03-02', true],
    ['p', '2026-03-02', '2026-03-10', true],
    ['p', '2026-03-10', '2026-03-02', false],
    ['p', '2026-12-31', '2027-01-01', true],
    ['', '2026-03-02', '2026-03-02', false],
    ['p', '', '2026-03-02', false],
    ['p', '2026-03-02', '', false],
  ])('policy %j from %j to %j may send: %s', (policyId, startDate, endDate, allowed) => {
    expect(canRequestTimeOff({ sending: false, policyId, startDate, endDate })).toBe(allowed);
    expect(canRequestTimeOff({ sending: true, policyId, startDate, endDate })).toBe(false);
  });

  test('the warning shows only for two dates in the wrong order', () => {
    expect(endBeforeStart('2026-03-10', '2026-03-02')).toBe(true);
    expect(endBeforeStart('2026-03-10', '')).toBe(false);
    expect(endBeforeStart('2026-03-10', '2026-03-10')).toBe(false);
  });

  test('only a single policy is preselected', () => {
    expect(preselectedPolicy([{ policyId: 'pto' }])).toBe('pto');
    expect(preselectedPolicy([{ policyId: 'pto' }, { policyId: 'sick' }])).toBe('');
    expect(preselectedPolicy([])).toBe('');
    expect(preselectedPolicy(undefined)).toBe('');
  });
});

describe('shared', () => {
  afterEach(() => vi.useRealTimers());

  test('today is the UTC date, also where the local date is already tomorrow or still yesterday', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-03-03T05:30:00Z'));
    expect(nowMs()).toBe(Date.parse('2026-03-03T05:30:00Z'));
    expect(todayUtc()).toBe('2026-03-03');
    expect(todayUtc(Date.parse('2026-03-03T23:59:59.999Z'))).toBe('2026-03-03');
    expect(todayUtc(Date.parse('2026-03-04T00:00:00Z'))).toBe('2026-03-04');
  });

  test('failure texts: the page\'s time-out in words, anything else the fallback', () => {
    expect(failureText(new InvokeTimeoutError('create_task', 25000), 'x')).toBe('The server did not answer in time.');
    expect(failureText(new TypeError('answer.task is undefined'), 'Could not create the task')).toBe(
      'Could not create the task',
    );
    expect(failureText('Title is required', 'Could not create the task')).toBe('Could not create the task');
    expect(failureText(null, 'Could not create the task')).toBe('Could not create the task');
  });
});
