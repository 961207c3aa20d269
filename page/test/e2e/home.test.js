// The home view's side panel with the stand-in answering the workspace commands: project order, progress and
// badges, the exhausted row, the filters, the task badges and the selection rules.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageSuite } from './harness.js';
import { SIGNED_IN, project } from './fixtures.js';

const { open } = pageSuite();

const SEVEN = [
  project('p-alpha', 'Alpha'),
  project('p-beta', 'Beta', { budgetSpentPercent: 40 }),
  project('p-calls', 'Calls', { hasTasks: false, requireTaskToTrack: false, projectType: 'calling' }),
  project('p-delta', 'Delta'),
  project('p-spent', 'Echo spent', { budgetExhausted: true, budgetSpentPercent: 100 }),
  project('p-fox', 'Foxtrot'),
  project('p-golf', 'Golf'),
];

const TASKS = [
  { id: 't1', title: 'Hero image', status: 'in_progress', projectId: 'p-beta' },
  { id: 't2', title: 'Fix crash', status: 'blocked', projectId: 'p-delta' },
  { id: 't3', title: 'Orphan task', status: '', projectId: 'p-gone' },
  { id: 't4', title: 'Loose task', status: 'todo', projectId: '' },
  { id: 't5', title: 'Second hero', status: 'review', projectId: 'p-beta' },
];

const SUMMARY = {
  activityWeekPercent: 71.5,
  weeklyActivity: [
    { key: 'mon', label: 'Mon', activeHours: 2, idleHours: 0.5 },
    { key: 'tue', label: 'Tue', activeHours: 1.5, idleHours: 0 },
  ],
  recentProjects: [
    { id: 'p-delta', name: 'Delta', progress: 30, memberCount: 1 },
    { id: 'p-beta', name: 'Beta', progress: 10, memberCount: 6 },
  ],
};

const WORKSPACE = {
  list_projects: { value: SEVEN },
  list_tasks: { value: TASKS },
  get_dashboard_summary: { value: SUMMARY },
};

const rowTexts = (page, selector) => page.locator(selector).evaluateAll((rows) => rows.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));

describe('side panel', () => {
  test('projects: dashboard order, progress, counts, the spent budget and the filter above six', async () => {
    const { page } = await open({ state: SIGNED_IN, answers: WORKSPACE });
    await page.locator('.project-row').first().waitFor();
    assert.deepEqual(await rowTexts(page, '.project-row'), [
      'Delta 30%',
      'Beta 40%',
      'Alpha 0 open tasks',
      'Calls Calling project',
      'Echo spent BUDGET Budget spent',
      'Foxtrot 0 open tasks',
      'Golf 0 open tasks',
    ]);
    const spent = page.locator('.project-row[data-project-id="p-spent"]');
    assert.equal(await spent.getAttribute('title'), "This project's hours budget is spent — no timer can start against it.");
    assert.match(await spent.getAttribute('class'), /row-disabled/);
    assert.ok(await spent.locator('button').isDisabled());
    assert.equal(await spent.locator('.badge.warning').textContent(), 'Budget');
    assert.match(await page.locator('.project-row[data-project-id="p-beta"]').getAttribute('class'), /has-progress/);
    const filled = await page
      .locator('.project-row[data-project-id="p-beta"] .capacity-fill')
      .evaluate((e) => e.getBoundingClientRect().width / e.parentElement.getBoundingClientRect().width);
    assert.ok(Math.abs(filled - 0.4) < 0.01, `the bar is filled to ${filled}`);

    const filter = page.getByLabel('Filter your projects');
    assert.equal(await filter.getAttribute('placeholder'), 'Filter projects…');
    await filter.fill('  ECHO ');
    assert.deepEqual(await rowTexts(page, '.project-row'), ['Echo spent BUDGET Budget spent']);
    await filter.fill(' zulu ');
    await page.getByText('No project matches "zulu"', { exact: true }).waitFor();

    assert.match(await page.locator('.weekly-panel').innerText(), /72%[\s\S]*3h 30m active[\s\S]*30m 0s idle/);
    await page.getByText('No task selected', { exact: true }).waitFor();
  });

  test('six projects and five tasks show no filter', async () => {
    const { page } = await open({
      state: SIGNED_IN,
      answers: { ...WORKSPACE, list_projects: { value: SEVEN.slice(0, 6) } },
    });
    await page.locator('.project-row').nth(5).waitFor();
    assert.equal(await page.getByLabel('Filter your projects').count(), 0);
    assert.equal(await page.getByLabel('Filter your tasks').count(), 0, 'five tasks: no filter');
  });

  test('an empty project list and failing tasks show their notes', async () => {
    const { page } = await open({
      state: SIGNED_IN,
      answers: { list_projects: { value: [] }, list_tasks: { reject: 'Failed to load tasks (500)' } },
    });
    await page.getByText('No projects to track against yet', { exact: true }).waitFor();
    await page.getByText("Couldn't load your tasks", { exact: true }).waitFor({ timeout: 10000 });
  });

  test('tasks: project names, badges, and a click selects the task with its project', async () => {
    const { page, setState } = await open({ state: SIGNED_IN, answers: WORKSPACE });
    await page.locator('.task-row').first().waitFor();
    assert.deepEqual(await rowTexts(page, '.task-row'), [
      'Hero image IN PROGRESS Beta',
      'Fix crash BLOCKED Delta',
      'Orphan task OPEN Unknown project',
      'Loose task TODO',
      'Second hero REVIEW Beta',
    ]);
    assert.deepEqual(await page.locator('.task-row .badge').allTextContents(), ['In Progress', 'Blocked', 'Open', 'Todo', 'Review']);
    const badgeClass = (id) => page.locator(`.task-row[data-task-id="${id}"] .badge`).getAttribute('class');
    assert.equal(await badgeClass('t1'), 'badge good');
    assert.equal(await badgeClass('t2'), 'badge warning');
    assert.equal(await badgeClass('t4'), 'badge neutral');

    await page.locator('.task-row[data-task-id="t2"] button').click();
    await page.locator('.task-row.active[data-task-id="t2"]').waitFor();
    await page.locator('.project-row.active[data-project-id="p-delta"]').waitFor();
    assert.match(await page.locator('.block-projects .side-heading').innerText(), /1 member/);

    await page.locator('.project-row[data-project-id="p-beta"] button').click();
    await page.locator('.project-row.active[data-project-id="p-beta"]').waitFor();
    assert.equal(await page.locator('.task-row.active').count(), 0, 'the task of another project is dropped');
    assert.match(await page.locator('.block-projects .side-heading').innerText(), /6 members/);

    await page.locator('.project-row[data-project-id="p-spent"]').click({ force: true });
    assert.equal(await page.locator('.project-row.active').getAttribute('data-project-id'), 'p-beta');

    await setState({ sessionState: 'active', sessionId: 's1', taskId: 't5' });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('ov-status', { detail: 'Task session active' })));
    await page.locator('.task-row.active[data-task-id="t5"]').waitFor();
    assert.ok(await page.locator('.task-row[data-task-id="t1"] button').isDisabled(), 'no clicks while tracking');
    assert.ok(await page.locator('.project-row[data-project-id="p-alpha"] button').isDisabled());
  });
});
