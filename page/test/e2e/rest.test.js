// What the home view costs and shows once its answers are in: no animation runs for an answer that is null
// or failed, images the project view made are released, and the smaller faults of its panels.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageSuite } from './harness.js';
import { SIGNED_IN, project } from './fixtures.js';

const { open } = pageSuite();

const PROJECTS = [
  project('p-web', 'Website'),
  project('p-calls', 'Calls', { hasTasks: false, requireTaskToTrack: false }),
];
const TASKS = [{ id: 't-hero', title: 'Hero image', status: 'in_progress', projectId: 'p-web' }];
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

const answers = (extra = {}) => ({
  list_projects: { value: PROJECTS },
  list_tasks: { value: TASKS },
  get_dashboard_summary: { value: { activityWeekPercent: 0, weeklyActivity: [], recentProjects: [] } },
  ...extra,
});

// The animations that never end, by the class of what they move.
const endless = (page) =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.playState === 'running' && a.effect.getComputedTiming().iterations === Infinity)
      .map((a) => `${a.animationName} on ${a.effect.target.getAttribute('class')}`),
  );

// Lets every answer land and every entry animation end: the stand-in answers at once, entries last 0.3 s.
const settled = (page) => page.waitForTimeout(1500);

describe('at rest', () => {
  test('null and failed answers end every loading animation and show their empty or error forms', async () => {
    const cases = [
      ['no task selected, the dashboard answer absent', { get_dashboard_summary: { value: null } }, null],
      ['no task selected, the dashboard failing', { get_dashboard_summary: { reject: 'offline' } }, null],
      [
        'a task whose time tracking is null',
        { get_task_time_tracking: { value: null }, get_task_detail: { value: null } },
        '.task-row[data-task-id="t-hero"] button',
      ],
      [
        'a task whose time tracking fails',
        { get_task_time_tracking: { reject: 'offline' }, get_task_detail: { reject: 'offline' }, get_member_limits: { value: null } },
        '.task-row[data-task-id="t-hero"] button',
      ],
      [
        'a project whose screenshot cannot be had and whose apps are null',
        {
          get_my_screenshots: { value: [{ id: 'shot-1', capturedAt: '2025-03-03T09:00:00Z' }] },
          get_screenshot_image: { value: 'data:image/png,not-base64' },
          get_project_app_breakdown: { value: null },
        },
        '.project-row[data-project-id="p-calls"] button',
      ],
      [
        'a project whose screenshot fails',
        {
          get_my_screenshots: { value: [{ id: 'shot-1', capturedAt: '2025-03-03T09:00:00Z' }] },
          get_screenshot_image: { reject: 'offline' },
        },
        '.project-row[data-project-id="p-calls"] button',
      ],
    ];
    for (const [index, [name, extra, select]] of cases.entries()) {
      const { page, close } = await open({ state: SIGNED_IN, answers: answers(extra) });
      await page.locator('.project-row').first().waitFor();
      if (select) await page.locator(select).click();
      await settled(page);
      assert.deepEqual(await endless(page), [], name);
      if (index < cases.length - 1) await close(); // the suite checks and closes the last one
    }
  });

  test('a task answered null shows its budget panel empty, not loading', async () => {
    const { page } = await open({ state: SIGNED_IN, answers: answers({ get_task_time_tracking: { value: null } }) });
    await page.locator('.task-row[data-task-id="t-hero"] button').click();
    const panel = page.locator('.task-budget');
    await panel.waitFor();
    // Its figures were never read: the dashes, never zeros.
    assert.match(await panel.innerText(), /^This task\s*—\s*— today$/);
    assert.equal(await page.locator('.task-budget-skeleton').count(), 0);
  });

  test('a screenshot that cannot be had says so instead of loading', async () => {
    const { page } = await open({
      state: SIGNED_IN,
      answers: answers({
        get_my_screenshots: { value: [{ id: 'shot-1', capturedAt: '2025-03-03T09:00:00Z' }] },
        get_screenshot_image: { reject: 'offline' },
      }),
    });
    await page.locator('.project-row[data-project-id="p-calls"] button').click();
    await page.getByText("This screenshot couldn't be loaded.", { exact: true }).waitFor();
    assert.equal(await page.locator('.loading-bar').count(), 0);
  });

  test('going between the project view and the other views releases every image it made', async () => {
    const { page } = await open({
      state: SIGNED_IN,
      answers: answers({
        get_my_screenshots: {
          value: Array.from({ length: 12 }, (_, i) => ({ id: `shot-${i}`, capturedAt: '2025-03-03T09:00:00Z' })),
        },
        get_screenshot_image: { value: PIXEL },
      }),
    });
    await page.evaluate(() => {
      window.__liveUrls = new Set();
      const make = URL.createObjectURL.bind(URL);
      const release = URL.revokeObjectURL.bind(URL);
      URL.createObjectURL = (blob) => {
        const url = make(blob);
        window.__liveUrls.add(url);
        return url;
      };
      URL.revokeObjectURL = (url) => {
        window.__liveUrls.delete(url);
        release(url);
      };
    });
    const live = () => page.evaluate(() => window.__liveUrls.size);
    await page.locator('.project-row[data-project-id="p-calls"] button').click();
    for (let round = 0; round < 3; round += 1) {
      await page.locator('img.shot-preview').waitFor();
      for (const chip of [3, 7, 11]) {
        await page.locator('.shot-chip').nth(chip).click();
      }
      await page.waitForFunction(() => window.__liveUrls.size >= 4);
      const other = round === 1 ? 'profile' : 'settings';
      await page.locator(round === 1 ? 'button[title="View profile"]' : 'button[title="Settings"]').click();
      await page.locator(`[data-view="${other}"]`).waitFor();
      assert.equal(await live(), 0, `round ${round + 1}: nothing left behind in ${other}`);
      await page.getByRole('button', { name: 'Back' }).click();
    }
  });

  test('the sign-in screen plays its entrance and then rests', async () => {
    const { page } = await open({});
    await page.locator('.screen-signin').waitFor();
    assert.equal(await page.locator('.auth-bar').count(), 16);
    // The last bar starts 15 × 0.09 s late and rises for 1.6 s.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'), null, {
      timeout: 6000,
    });
    const heights = await page
      .locator('.auth-bar')
      .evaluateAll((bars) => bars.map((b) => Math.round((b.getBoundingClientRect().height / b.parentElement.clientHeight) * 100)));
    assert.deepEqual(heights, Array(16).fill(35), 'each bar rests where its run ends');
  });
});

describe('smaller faults', () => {
  test('the empty page area does not scroll; a zero week draws no arc', async () => {
    const { page } = await open({ state: SIGNED_IN, answers: answers() });
    await page.getByText('No task selected', { exact: true }).waitFor();
    await page.locator('.weekly-panel').waitFor();
    assert.equal(
      await page.locator('.home-page').evaluate((e) => e.scrollHeight - e.clientHeight),
      0,
      'nothing to scroll',
    );
    assert.equal(await page.locator('.weekly-panel .ring-arc').count(), 0);
    assert.equal(await page.locator('.weekly-percent').textContent(), '0%');
  });

  test('a done subtask strikes its title, not its mark; two apps draw an area', async () => {
    const { page } = await open({
      state: SIGNED_IN,
      answers: answers({
        get_task_detail: {
          value: { priority: 'high', description: 'Hero', dueDate: '', subtasks: [{ id: 's1', title: 'Sketch', completed: true }] },
        },
        get_project_app_breakdown: {
          value: { apps: [{ appName: 'Code', totalSeconds: 3600 }, { appName: 'Mail', totalSeconds: 900 }], totalSeconds: 4500, appCount: 2, shownSeconds: 4500 },
        },
      }),
    });
    await page.locator('.task-row[data-task-id="t-hero"] button').click();
    await page.locator('.subtask.done').waitFor();
    const struck = (selector) =>
      page.locator(selector).evaluate((e) => getComputedStyle(e).textDecorationLine.includes('line-through'));
    assert.equal(await struck('.subtask.done .subtask-title'), true);
    assert.equal(await struck('.subtask.done .subtask-box'), false);
    assert.equal(await struck('.subtask.done'), false);

    await page.locator('.project-row[data-project-id="p-calls"] button').click();
    await page.locator('.radar-point').nth(1).waitFor();
    const area = await page.locator('.radar-shape').evaluate((shape) => {
      const p = shape.points;
      let twice = 0;
      for (let i = 0; i < p.numberOfItems; i += 1) {
        const a = p.getItem(i);
        const b = p.getItem((i + 1) % p.numberOfItems);
        twice += a.x * b.y - b.x * a.y;
      }
      return Math.abs(twice / 2);
    });
    assert.ok(area > 50, `the two apps enclose an area: ${area}`);
    assert.equal(await page.locator('.radar-axis').count(), 3);
  });

  test('the sign-in title bar offers the update check', async () => {
    const { page, calls } = await open({ answers: { 'shell:updater:check': { value: null } } });
    await page.locator('.screen-signin').waitFor();
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await page.locator('.ov-toast-card', { hasText: "You're up to date" }).waitFor();
    assert.ok((await calls('shell:updater:check')).length >= 2, 'the quiet check at start, then this one');
  });
});
