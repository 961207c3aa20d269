// The session controls against the stand-in with a paused fake clock: the live counters, the stops with and
// without a note or a notification, the automatic stop at a limit, the idle stages, the idle slide and the tray
// line.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageSuite } from './harness.js';
import { SIGNED_IN, project } from './fixtures.js';

const { open } = pageSuite();

const PROJECTS = [
  project('p-web', 'Website'),
  project('p-note', 'Client work', { requireStopNote: true }),
  project('p-calls', 'Calls', { hasTasks: false, requireTaskToTrack: false, projectType: 'calling' }),
];
const TASKS = [
  { id: 't-hero', title: 'Hero image', status: 'in_progress', projectId: 'p-web' },
  { id: 't-client', title: 'Client report', status: 'todo', projectId: 'p-note' },
];

const taskTracking = (extra = {}) => ({
  activeSeconds: 100,
  idleSeconds: 0,
  taskStatus: 'in_progress',
  estimatedSeconds: 7200,
  overtimeSeconds: 0,
  workingDays: null,
  hoursPerDay: null,
  overtimeHoursPerDay: null,
  progressPercent: null,
  workedTodaySeconds: null,
  workedTodayOnTaskSeconds: 0,
  allowedRemainingSeconds: null,
  limitReached: false,
  allowanceMessage: null,
  disableIdleTime: false,
  idleTimeSeconds: 450,
  sharedBudget: false,
  ...extra,
});

const limits = (worked, extra = {}) => ({
  usesShifts: false,
  dailyHours: 8,
  weeklyHours: 40,
  workedTodaySeconds: worked,
  workedWeekSeconds: worked,
  allowedRemainingSeconds: null,
  limitReached: false,
  isMakeupDay: false,
  workingToday: true,
  todayActivity: { activeSeconds: 3, idleSeconds: 1 },
  projectTodayActivity: null,
  ...extra,
});

const answers = (extra = {}) => ({
  list_projects: { value: PROJECTS },
  list_tasks: { value: TASKS },
  get_dashboard_summary: { value: { activityWeekPercent: 10, weeklyActivity: [], recentProjects: [] } },
  get_task_time_tracking: { value: taskTracking() },
  get_member_limits: { value: limits(250) },
  ...extra,
});

const liveSeconds = (page, selector) => page.locator(selector).evaluate((e) => Number(e.dataset.seconds));

async function waitForSeconds(page, selector, expected) {
  await page.waitForFunction(
    ([s, v]) => Number(document.querySelector(s)?.dataset.seconds) === v,
    [selector, expected],
  );
}

async function startTask(page, taskId) {
  await page.locator(`.task-row[data-task-id="${taskId}"] button`).click();
  await page.locator('.today-worked').waitFor();
  await page.getByRole('button', { name: 'Start tracking' }).click();
  await page.getByText('Elapsed · Tracking', { exact: true }).waitFor();
}

describe('tracking controls', () => {
  test('the session counter: exactly one second per second, never back while tracking, the server value after', async () => {
    const { page, clock, setState, emit, calls } = await openWithClock(open, { state: SIGNED_IN, answers: answers() });
    await startTask(page, 't-hero');
    await waitForSeconds(page, '.session-time', 0);
    await clock.runFor(3000);
    await waitForSeconds(page, '.session-time', 3);
    assert.equal(await liveSeconds(page, '.today-worked'), 253, 'worked today counts along');

    // A poll that reports fewer seconds than the page has counted keeps the counter.
    await setState({ activeSeconds: 1 });
    await emit('ov-status', 'Task session active');
    // The tray line follows the server's seconds: once it names them, the page has taken the answer.
    await page.waitForFunction(() =>
      window.__ovStandIn.calls('set_tray_status').some((c) => c.args.label === 'Hero image — 1s'),
    );
    assert.equal(await liveSeconds(page, '.session-time'), 3);

    await setState({ activeSeconds: 2 });
    await page.getByRole('button', { name: 'Stop' }).click();
    await page.getByText('Not tracking', { exact: true }).waitFor();
    await waitForSeconds(page, '.session-time', 2);
    assert.equal((await calls('stop_session'))[0].args.stopNote, null);
  });

  test('a member stop below 300 s worked today raises no notification; at 300 s it does', async () => {
    for (const [worked, expected] of [
      [250, []],
      [300, [{ title: 'Tracking stopped', body: 'Today: 5m 0s tracked, 75% active.' }]],
    ]) {
      const { page, notifications, close } = await openWithClock(open, {
        state: SIGNED_IN,
        answers: answers({ get_member_limits: { value: limits(worked) } }),
      });
      await startTask(page, 't-hero');
      await page.getByRole('button', { name: 'Stop' }).click();
      await page.getByText('Not tracking', { exact: true }).waitFor();
      await page.getByText('Tracking stopped', { exact: true }).waitFor();
      assert.deepEqual(await notifications(), expected, `${worked} s worked today`);
      if (worked === 250) await close();
    }
  });

  test('a project that requires a note asks for one and stops with it trimmed', async () => {
    const { page, calls } = await openWithClock(open, { state: SIGNED_IN, answers: answers() });
    await startTask(page, 't-client');
    await page.getByRole('button', { name: 'Stop' }).click();
    const dialog = page.getByRole('dialog', { name: 'What did you work on?' });
    await dialog.waitFor();
    const note = dialog.locator('textarea');
    assert.ok(await note.evaluate((e) => e === document.activeElement), 'the note takes focus');
    assert.equal(await note.getAttribute('maxlength'), '1000');
    const stopButton = dialog.getByRole('button', { name: 'Stop tracking' });
    await note.fill('   ');
    assert.ok(await stopButton.isDisabled(), 'a blank note cannot stop');
    await dialog.getByRole('button', { name: 'Keep tracking' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await calls('stop_session')).length, 0);

    await page.getByRole('button', { name: 'Stop' }).click();
    await note.fill('  Wrote the report  ');
    await stopButton.click();
    await page.getByText('Not tracking', { exact: true }).waitFor();
    assert.deepEqual((await calls('stop_session')).map((c) => c.args.stopNote), ['Wrote the report']);
  });

  test('the task limit stops once per run, without the dialog or the stop notification', async () => {
    const { page, clock, script, calls, notifications } = await openWithClock(open, {
      state: SIGNED_IN,
      answers: answers({ get_member_limits: { value: limits(4000) } }),
    });
    await startTask(page, 't-client');
    // The host refuses the stop, so tracking goes on and a second signal comes in the same run.
    await script('stop_session', { value: { success: false, error: 'Service unavailable' } });
    await script('get_task_time_tracking', {
      value: taskTracking({ limitReached: true, allowanceMessage: 'Daily allowance used up' }),
    });
    await clock.runFor(5000);
    await page.locator('.page-limit-banner').waitFor();
    await clock.runFor(5000);
    await clock.runFor(5000);
    assert.deepEqual((await calls('stop_session')).map((c) => c.args.stopNote), [null]);
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(await notifications(), [{ title: 'Task limit reached', body: 'Daily allowance used up' }]);
    await page.getByText('Daily allowance used up', { exact: true }).first().waitFor();
  });

  test('a budget record with cap 0 never stops a project session', async () => {
    const { page, clock, calls } = await openWithClock(open, {
      state: SIGNED_IN,
      answers: answers({
        get_project_budget_status: { value: { remainingSeconds: 0, capSeconds: 0, spentSeconds: 0, scope: 'team' } },
      }),
    });
    await page.locator('.project-row[data-project-id="p-calls"] button').click();
    await page.getByRole('button', { name: 'Start tracking' }).click();
    await page.getByText('Elapsed · Tracking', { exact: true }).waitFor();
    await clock.runFor(12000);
    assert.equal((await calls('start_project_session'))[0].args.projectId, 'p-calls');
    assert.equal((await calls('stop_session')).length, 0);
    await page.getByText('Elapsed · Tracking', { exact: true }).waitFor();
  });

  test('after an idle stop worked today slides down to the corrected value in 0.7 s', async () => {
    const { page, clock, script, setState, emit, notifications, calls } = await openWithClock(open, {
      state: SIGNED_IN,
      answers: answers({ get_member_limits: { value: limits(1000) } }),
    });
    await startTask(page, 't-hero');
    await setState({ idleStage: 3 });
    await emit('ov-status', 'Task session active');
    await page.locator('.page-idle-banner.stage-3').waitFor();
    await setState({ sessionState: 'stopped', statusText: 'Signed in — waiting for timer' });
    await emit('ov-status', 'Signed in — waiting for timer');
    await page.getByText('Not tracking', { exact: true }).waitFor();
    assert.equal(await liveSeconds(page, '.today-worked'), 1000, 'no jump before the corrected answer');

    await script('get_member_limits', { value: limits(400) });
    const asked = (await calls('get_member_limits')).length;
    await emit('ov-live-changed', '{"type":"scope-changed"}');
    await page.waitForFunction((n) => window.__ovStandIn.calls('get_member_limits').length > n, asked);
    await settle(page);
    await clock.runFor(350);
    const middle = await liveSeconds(page, '.today-worked');
    assert.ok(middle > 400 && middle < 1000, `between its ends at 350 ms: ${middle}`);
    await clock.runFor(350);
    await waitForSeconds(page, '.today-worked', 400);
    assert.deepEqual((await notifications()).map((n) => n.title), ['Timer stopped']);
  });

  test('away from stage 1 on, worked today stands while the session counts; a new start ends the banner and the next idle stop notifies again', async () => {
    const { page, clock, setState, emit, notifications, calls } = await openWithClock(open, {
      state: SIGNED_IN,
      answers: answers(),
    });
    await startTask(page, 't-hero');
    await clock.runFor(2000);
    await waitForSeconds(page, '.today-worked', 252);
    const sessionBefore = await liveSeconds(page, '.session-time');

    await setState({ idleStage: 1 });
    const asked = (await calls('get_session')).length;
    await emit('ov-status', 'Task session active');
    await page.waitForFunction((n) => window.__ovStandIn.calls('get_session').length > n, asked);
    await settle(page);
    await clock.runFor(3000);
    await waitForSeconds(page, '.session-time', sessionBefore + 3);
    assert.equal(await liveSeconds(page, '.today-worked'), 252, 'worked today holds while the member looks away');
    assert.equal(await page.locator('.page-idle-banner').count(), 0, 'no banner before the stop');

    for (let round = 1; round <= 2; round += 1) {
      await setState({ idleStage: 3, sessionState: 'stopped', statusText: 'Signed in — waiting for timer' });
      await emit('ov-status', 'Signed in — waiting for timer');
      await page.locator('.page-idle-banner.stage-3').waitFor();
      await page.getByText('Not tracking', { exact: true }).waitFor();
      assert.equal((await notifications()).filter((n) => n.title === 'Timer stopped').length, round);

      await page.getByRole('button', { name: 'Start tracking' }).click();
      await page.getByText('Elapsed · Tracking', { exact: true }).waitFor();
      await page.locator('.page-idle-banner').waitFor({ state: 'detached' });
    }
  });

  test('the tray line follows start, pause, resume and stop', async () => {
    const { page, calls } = await openWithClock(open, { state: SIGNED_IN, answers: answers() });
    await startTask(page, 't-hero');
    await page.getByRole('button', { name: 'Pause' }).click();
    await page.getByRole('button', { name: 'Resume tracking' }).click();
    await page.getByRole('button', { name: 'Stop' }).click();
    await page.getByRole('button', { name: 'Start tracking' }).waitFor();
    const seen = [];
    for (const { args } of await calls('set_tray_status')) {
      const step = `${args.label} | tracking ${args.tracking} | paused ${args.paused} | open ${args.sessionOpen}`;
      if (seen.at(-1) !== step) seen.push(step);
    }
    // In between, the page may pass through a step while its status line catches up; the order holds.
    const expected = [
      'Not tracking | tracking false | paused false | open false',
      'Hero image — 0s | tracking true | paused false | open true',
      'Hero image — 0s | tracking false | paused true | open true',
      'Hero image — 0s | tracking true | paused false | open true',
      'Not tracking | tracking false | paused false | open false',
    ];
    let at = 0;
    for (const step of seen) if (step === expected[at]) at += 1;
    assert.equal(at, expected.length, `in order: ${seen.join('\n')}`);
    assert.equal(seen.at(-1), expected.at(-1));
    assert.equal(
      seen.slice(1, -1).filter((step) => step.startsWith('Not tracking')).length,
      0,
      'the open session is never shown as not tracking',
    );
  });
});

// The suite's page with a fake clock and Playwright's clock controls at hand.
async function openWithClock(openPage, options) {
  const opened = await openPage({ ...options, clock: true });
  return { ...opened, clock: opened.page.clock };
}

// Lets the page finish what its last answer set off: React renders through message-channel tasks, which the
// fake clock leaves alone.
async function settle(page) {
  for (let i = 0; i < 3; i += 1) {
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(0);
        }),
    );
  }
}
