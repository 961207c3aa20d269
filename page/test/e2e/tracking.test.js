// The session controls against the stand-in with a paused fake clock: the live counters, the stops with and
// without a note or a notification, the automatic stop at a limit, the idle stages, the idle slide and the tray
// line.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageSuite, settle } from './harness.js';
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

// The tray line names the session's seconds: once it does, the page has taken the session.
async function waitForTray(page, label) {
  await page.waitForFunction((l) => window.__ovStandIn.calls('set_tray_status').some((c) => c.args.label === l), label);
}

// What the page takes for its window's state: hidden (minimised, or in the tray) or shown.
async function setPageHidden(page, hidden) {
  await page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

// Counts, from now on, every change under the element `selector` in `window.__redraws`.
async function countRedraws(page, selector) {
  await page.evaluate((s) => {
    window.__redraws = 0;
    new MutationObserver((changes) => (window.__redraws += changes.length)).observe(document.querySelector(s), {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
    });
  }, selector);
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
    // A project session: its clock is the session's own time.
    await page.locator('.project-row[data-project-id="p-calls"] button').click();
    await page.locator('.today-worked').waitFor();
    await page.getByRole('button', { name: 'Start tracking' }).click();
    await page.getByText('Elapsed · Tracking', { exact: true }).waitFor();
    await waitForSeconds(page, '.session-time', 0);
    await clock.runFor(3000);
    await waitForSeconds(page, '.session-time', 3);
    assert.equal(await liveSeconds(page, '.today-worked'), 253, 'worked today counts along');

    // A poll that reports fewer seconds than the page has counted keeps the counter.
    await setState({ activeSeconds: 1 });
    await emit('ov-status', 'Task session active');
    // The tray line follows the server's seconds: once it names them, the page has taken the answer.
    await waitForTray(page, 'Calls — 1s');
    assert.equal(await liveSeconds(page, '.session-time'), 3);

    await setState({ activeSeconds: 2 });
    await page.getByRole('button', { name: 'Stop' }).click();
    await page.getByText('Not tracking', { exact: true }).waitFor();
    await waitForSeconds(page, '.session-time', 2);
    assert.equal((await calls('stop_session'))[0].args.stopNote, null);
  });

  test('each second of the clock is a new text node and sends nothing through a message channel', async () => {
    const { page, clock } = await openWithClock(open, { state: SIGNED_IN, answers: answers() });
    await startTask(page, 't-hero');
    await waitForSeconds(page, '.session-time', 0);
    await page.evaluate(() => {
      window.__portMessages = 0;
      const post = MessagePort.prototype.postMessage;
      // The fake clock runs its timers through a channel of its own.
      MessagePort.prototype.postMessage = function count(...args) {
        if (!new Error().stack.includes('ClockController')) window.__portMessages += 1;
        return post.apply(this, args);
      };
      window.__firstText = document.querySelector('.session-time').firstChild;
    });
    await clock.runFor(3000);
    await waitForSeconds(page, '.session-time', 3);
    const seen = await page.evaluate(() => ({
      text: document.querySelector('.session-time').textContent,
      firstGone: !window.__firstText.isConnected,
      messages: window.__portMessages,
    }));
    assert.deepEqual(seen, { text: '00:00:03', firstGone: true, messages: 0 });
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

  test('with the web view undecided, the plug-in is asked and the limit notification goes through it', async () => {
    const { page, clock, script, calls, notifications } = await openWithClock(open, {
      state: SIGNED_IN,
      notificationPermission: 'default',
      answers: answers({ 'shell:notification:is-permission-granted': { value: true } }),
    });
    await startTask(page, 't-hero');
    await script('get_task_time_tracking', {
      value: taskTracking({ limitReached: true, allowanceMessage: 'Daily allowance used up' }),
    });
    await clock.runFor(5000);
    await page.waitForFunction(() => window.__ovStandIn.calls('shell:notification:notify').length === 1);
    assert.deepEqual((await calls('shell:notification:notify')).map((c) => c.args), [
      { title: 'Task limit reached', body: 'Daily allowance used up' },
    ]);
    assert.equal((await calls('shell:notification:is-permission-granted')).length, 1);
    assert.deepEqual(await notifications(), [], 'nothing through the web view');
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

  test('a project session with 3,000,000 s of budget left runs a simulated day; one with 5 s stops on its second', async () => {
    const budget = (left) => ({
      get_project_budget_status: { value: { remainingSeconds: left, capSeconds: 3600000, spentSeconds: 3600000 - left, scope: 'team' } },
    });
    const startCalls = async (page) => {
      await page.locator('.project-row[data-project-id="p-calls"] button').click();
      await page.locator('.budget-tile').waitFor();
      await page.getByRole('button', { name: 'Start tracking' }).click();
      await page.getByText('Elapsed · Tracking', { exact: true }).waitFor();
    };

    const long = await openWithClock(open, { state: SIGNED_IN, answers: answers(budget(3000000)) });
    await startCalls(long.page);
    await long.clock.runFor(2000);
    // Jumping ahead an hour at a time fires each due timer once, polls included.
    for (let hour = 0; hour < 24; hour += 1) await long.clock.fastForward(3600000);
    await long.clock.runFor(2000);
    assert.equal((await long.calls('stop_session')).length, 0, 'no stop within a day');
    assert.deepEqual((await long.notifications()).map((n) => n.title), ['Still going?'], 'no limit notification');
    await long.page.getByText('Elapsed · Tracking', { exact: true }).waitFor();
    await long.close();

    const { page, clock, calls, notifications } = await openWithClock(open, { state: SIGNED_IN, answers: answers(budget(5)) });
    await startCalls(page);
    await clock.runFor(4999);
    assert.equal((await calls('stop_session')).length, 0, 'one millisecond before the budget runs out');
    await clock.runFor(1);
    await page.waitForFunction(() => window.__ovStandIn.calls('stop_session').length === 1);
    const text = "This project's budget has been reached — timer stopped. Your time is saved.";
    assert.deepEqual(await notifications(), [{ title: 'Task limit reached', body: text }]);
  });

  test('a countdown keeps its deadline through failed reads and stops on its second', async () => {
    const cases = [
      {
        name: 'task allowance',
        read: 'get_task_time_tracking',
        answers: { get_task_time_tracking: { value: taskTracking({ allowedRemainingSeconds: 12 }) } },
        row: '.task-row[data-task-id="t-hero"] button',
        ready: '.today-worked',
      },
      {
        name: 'project budget',
        read: 'get_project_budget_status',
        answers: {
          get_project_budget_status: { value: { remainingSeconds: 12, capSeconds: 3600, spentSeconds: 3588, scope: 'team' } },
        },
        row: '.project-row[data-project-id="p-calls"] button',
        ready: '.budget-tile',
      },
    ];
    for (const { name, read, answers: extra, row, ready } of cases) {
      const { page, clock, script, calls, close } = await openWithClock(open, { state: SIGNED_IN, answers: answers(extra) });
      await page.locator(row).click();
      await page.locator(ready).waitFor();
      await page.getByRole('button', { name: 'Start tracking' }).click();
      await page.getByText('Elapsed · Tracking', { exact: true }).waitFor();
      // From here on the service is out of reach: every read of the figure answers null.
      await script(read, { value: null });
      const asked = (await calls(read)).length;
      await clock.runFor(11999);
      assert.ok((await calls(read)).length >= asked + 2, `${name}: the page went on reading`);
      assert.equal((await calls('stop_session')).length, 0, `${name}: one millisecond before the deadline`);
      await clock.runFor(1);
      await page.waitForFunction(() => window.__ovStandIn.calls('stop_session').length === 1);
      if (name !== cases.at(-1).name) await close(); // the suite checks and closes the last one
    }
  });

  test('after an idle stop with no change in the service\'s figure, worked today returns to it', async () => {
    const { page, clock, script, setState, emit, calls } = await openWithClock(open, {
      state: SIGNED_IN,
      answers: answers({ get_member_limits: { value: limits(1000) } }),
    });
    await startTask(page, 't-hero');
    await waitForSeconds(page, '.today-worked', 1000);
    // The member walks away: the page counts a minute the service will not keep.
    await clock.runFor(60000);
    await waitForSeconds(page, '.today-worked', 1060);
    await setState({ idleStage: 3, sessionState: 'stopped', statusText: 'Signed in — waiting for timer' });
    await emit('ov-status', 'Signed in — waiting for timer');
    await page.getByText('Not tracking', { exact: true }).waitFor();
    await page.locator('.page-idle-banner.stage-3').waitFor();

    const nextAnswer = async () => {
      const asked = (await calls('get_member_limits')).length;
      await clock.runFor(5000);
      await page.waitForFunction((n) => window.__ovStandIn.calls('get_member_limits').some((c, i) => i >= n && c.settledAt), asked);
      await settle(page);
      await clock.runFor(1000);
    };
    // A failed read is no figure: Today neither drops to nothing nor takes it as the correction.
    await script('get_member_limits', { value: null });
    await nextAnswer();
    assert.equal(await liveSeconds(page, '.today-worked'), 1060);
    // The next answer repeats the last one: the whole session was idle.
    await script('get_member_limits', { value: limits(1000) });
    await nextAnswer();
    await waitForSeconds(page, '.today-worked', 1000);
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
    // The whole task's clock counts while the session does; today's time on the task stands with worked today.
    await page.getByRole('button', { name: 'Switch to whole-task time' }).click();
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
    await page.getByRole('button', { name: "Switch to today's time" }).click();
    await waitForSeconds(page, '.session-time', 2);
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

  test('after a restart the running session\'s project decides the stop note, whatever is selected', async () => {
    for (const running of [
      { taskId: 't-client', projectId: null }, // the selected task's project asks for it
      { taskId: 't-client', projectId: 'p-note' },
      { taskId: null, projectId: 'p-note' }, // a project session: nothing is selected at all
    ]) {
      const { page, calls, close } = await openWithClock(open, {
        state: { ...SIGNED_IN, sessionState: 'active', sessionId: 'session-before', activeSeconds: 600, ...running },
        answers: answers(),
      });
      await page.getByRole('button', { name: 'Stop' }).click();
      const dialog = page.getByRole('dialog', { name: 'What did you work on?' });
      await dialog.waitFor();
      await dialog.locator('textarea').fill('Picked up after a restart');
      await dialog.getByRole('button', { name: 'Stop tracking' }).click();
      await page.getByRole('button', { name: 'Start tracking' }).waitFor();
      assert.deepEqual((await calls('stop_session')).map((c) => c.args.stopNote), ['Picked up after a restart']);
      if (running.taskId !== null) await close(); // the suite checks and closes the last one
    }
  });

  test("the clock shows today's time on the task, counting on, and the whole task's on the toggle", async () => {
    // 2 h 30 min recorded on the task, 10 min of it today; a start opens the session with the recorded time.
    const recorded = { get_task_time_tracking: { value: taskTracking({ activeSeconds: 9000, workedTodayOnTaskSeconds: 600 }) } };
    const cases = [
      { name: 'a start', state: { ...SIGNED_IN, activeSeconds: 9000 } },
      {
        name: 'after a restart of the agent',
        state: { ...SIGNED_IN, sessionState: 'active', sessionId: 'session-before', taskId: 't-hero', activeSeconds: 9000 },
      },
    ];
    for (const { name, state } of cases) {
      const { page, clock, close } = await openWithClock(open, { state, answers: answers(recorded) });
      if (name === 'a start') await startTask(page, 't-hero');
      await page.getByText('Elapsed · Tracking', { exact: true }).waitFor();
      await waitForSeconds(page, '.session-time', 600);
      await clock.runFor(10000);
      await waitForSeconds(page, '.session-time', 610);
      assert.equal(await page.locator('.session-time').textContent(), '00:10:10', name);
      await page.locator('.task-today', { hasText: '10m 10s today' }).waitFor();

      await page.getByRole('button', { name: 'Switch to whole-task time' }).click();
      await page.getByText('Elapsed · Tracking · whole task', { exact: true }).waitFor();
      assert.equal(await page.locator('.session-time').textContent(), '02:30:10', name);
      await page.getByRole('button', { name: "Switch to today's time" }).click();
      await waitForSeconds(page, '.session-time', 610);
      if (name !== cases.at(-1).name) await close(); // the suite checks and closes the last one
    }
  });

  test("until the service names today's time on the task, the clock shows the session's own time and the panel no zeros", async () => {
    // After a restart of the agent during an outage: the session has counted 20 minutes, the task has an hour
    // recorded, and its time tracking can't be read, or is read without today's figure.
    const cases = [
      { name: 'the host answers null', unread: { value: null }, panel: /^This task\s*—\s*— today$/ },
      { name: 'the call is refused', unread: { reject: 'Service unavailable' }, panel: /^This task\s*—\s*— today$/ },
      {
        name: 'a record without today',
        unread: { value: taskTracking({ activeSeconds: 3600, estimatedSeconds: null, workedTodayOnTaskSeconds: null }) },
        panel: /^This task\s*1h 0s\s*no estimate set\s*— today$/,
      },
    ];
    for (const { name, unread, panel } of cases) {
      const { page, clock, script, close } = await openWithClock(open, {
        state: { ...SIGNED_IN, sessionState: 'active', sessionId: 'session-before', taskId: 't-hero', activeSeconds: 1200 },
        answers: answers({ get_task_time_tracking: unread }),
      });
      const taskPanel = page.locator('section[aria-label="This task"]');
      await page.getByText('Elapsed · Tracking', { exact: true }).waitFor();
      await waitForSeconds(page, '.session-time', 1200);
      await taskPanel.waitFor();
      await clock.runFor(5000);
      await waitForSeconds(page, '.session-time', 1205);
      assert.equal(await page.locator('.session-time').textContent(), '00:20:05', name);
      assert.equal(await page.locator('.clock-toggle').count(), 0, `${name}: no toggle without today's time`);
      assert.match((await taskPanel.innerText()).replace(/\s+/g, ' '), panel, name);

      // The service answers: today's time on the task, counting on from its figure, and the toggle with it.
      await script('get_task_time_tracking', {
        value: taskTracking({ activeSeconds: 3600, workedTodayOnTaskSeconds: 600 }),
      });
      await clock.runFor(5000);
      await page.locator('.clock-toggle').waitFor();
      await waitForSeconds(page, '.session-time', 600);
      await clock.runFor(3000);
      await waitForSeconds(page, '.session-time', 603);
      await page.locator('.task-today', { hasText: '10m 3s today' }).waitFor();
      if (name !== cases.at(-1).name) await close(); // the suite checks and closes the last one
    }
  });

  test("the member's zone learnt late (the profile read at last) keeps today's time on the task: the service had it in that zone", async () => {
    // After a restart during an outage the profile could not be read: the day is the system's (UTC) until the
    // projects poll reads it, in Tokyo, where 09:00 UTC is 6 PM of the same day.
    const member = { name: 'Dana R.', email: 'dana@work.example', avatarUrl: '', role: 'Lead', timezone: 'Asia/Tokyo' };
    const { page, clock, script } = await openWithClock(open, {
      timezoneId: 'UTC',
      state: { ...SIGNED_IN, sessionState: 'active', sessionId: 'session-before', taskId: 't-hero', activeSeconds: 1200 },
      answers: answers({
        get_member_profile: { value: null },
        get_task_time_tracking: { value: taskTracking({ activeSeconds: 3600, workedTodayOnTaskSeconds: 600 }) },
      }),
    });
    await page.locator('.clock-toggle').waitFor();
    await waitForSeconds(page, '.session-time', 600);
    await script('get_member_profile', { value: member });
    await clock.runFor(30000);
    await page.locator('.footer-email', { hasText: 'dana@work.example' }).waitFor();
    await clock.runFor(2000);
    await waitForSeconds(page, '.session-time', 632);
    await page.locator('.task-today', { hasText: '10m 32s today' }).waitFor();
  });

  test("at the member's midnight today's counters start again: from 0 until the service names the new day's figures", async () => {
    const yesterday = honoluluEvening();
    for (const tracking of [true, false]) {
      const name = tracking ? 'tracking' : 'not tracking';
      const { page, clock, script, close } = await openWithClock(open, {
        timezoneId: 'UTC',
        state: { ...SIGNED_IN, ...(tracking ? RUNNING_HERO : {}) },
        answers: answers(yesterday),
      });
      if (!tracking) await page.locator('.task-row[data-task-id="t-hero"] button').click();
      await page.locator('.header-time', { hasText: '11:00 PM' }).waitFor();
      await waitForSeconds(page, '.today-worked', 4000);
      await waitForSeconds(page, '.session-time', 3000);
      // Each counter within `after` seconds from `from` while tracking, at `from` when not.
      const reads = async (figures, after) => {
        await settle(page);
        for (const [selector, from] of Object.entries(figures)) {
          const seconds = await liveSeconds(page, selector);
          const high = tracking ? from + after : from;
          assert.ok(seconds >= from && seconds <= high, `${name}: ${selector} reads ${seconds}, not ${from}…${high}`);
        }
      };

      // To ten seconds before the member's midnight; the service's figures stand still.
      await clock.fastForward(3600000 - 1000 - 10000);
      await reads({ '.today-worked': tracking ? 7589 : 4000, '.session-time': tracking ? 6589 : 3000 }, 1);

      // Past it the service still answers yesterday's figures, which are not today's.
      await clock.runFor(15000);
      await reads({ '.today-worked': 0, '.session-time': 0 }, 5);

      // The service's figures of the new day.
      await script('get_task_time_tracking', { value: taskTracking({ activeSeconds: 9020, workedTodayOnTaskSeconds: 20 }) });
      await script('get_member_limits', { value: limits(30) });
      await clock.runFor(5000);
      await reads({ '.today-worked': 30, '.session-time': 20 }, 5);
      if (tracking) await close(); // the suite checks and closes the last one
    }
  });

  test("past the midnight no figure of yesterday reaches today's counters: a service clock behind, a suspend", async () => {
    // Each counter's seconds against the seconds since the member's midnight (10 PM UTC is 00:00 in Honolulu).
    const midnight = Date.parse('2025-03-03T10:00:00Z');
    const sinceMidnight = (page) => page.evaluate((m) => Math.floor((Date.now() - m) / 1000), midnight);
    const ofTheNewDay = async (page, moment) => {
      await settle(page);
      const since = await sinceMidnight(page);
      for (const selector of ['.today-worked', '.session-time']) {
        const seconds = await liveSeconds(page, selector);
        assert.ok(seconds <= since, `${moment}: ${selector} reads ${seconds}, ${since} s after the midnight`);
      }
    };
    const yesterdays = (extra) => ({
      get_task_time_tracking: { value: taskTracking({ activeSeconds: 9000 + extra, workedTodayOnTaskSeconds: 3000 + extra }) },
      get_member_limits: { value: limits(4000 + extra) },
    });

    // The service's clock runs 25 s behind: for its first answers after the midnight its day is yesterday, and
    // its figures grow with every sync.
    {
      const { page, clock, script, close } = await openWithClock(open, {
        timezoneId: 'UTC',
        state: { ...SIGNED_IN, ...RUNNING_HERO },
        answers: answers(honoluluEvening()),
      });
      await waitForSeconds(page, '.session-time', 3000);
      await clock.fastForward(3600000 - 1000 - 10000);
      for (const [extra, step] of [[3580, 15000], [3590, 5000], [3595, 5000]]) {
        const answered = yesterdays(extra);
        await script('get_task_time_tracking', answered.get_task_time_tracking);
        await script('get_member_limits', answered.get_member_limits);
        await clock.runFor(step);
        await ofTheNewDay(page, `service behind, yesterday's +${extra}`);
      }
      await script('get_task_time_tracking', { value: taskTracking({ activeSeconds: 9600, workedTodayOnTaskSeconds: 20 }) });
      await script('get_member_limits', { value: limits(30) });
      await clock.runFor(5000);
      await settle(page);
      const today = await liveSeconds(page, '.today-worked');
      assert.ok(today >= 30 && today <= 35, `the new day's figure, counting on: ${today}`);
      await close();
    }

    // The machine sleeps from a minute before the midnight to half an hour after it: the page's timers stand
    // still, and wake with the figures they last had, all of yesterday.
    const { page, clock } = await openWithClock(open, {
      timezoneId: 'UTC',
      state: { ...SIGNED_IN, ...RUNNING_HERO },
      answers: answers(honoluluEvening()),
    });
    await waitForSeconds(page, '.session-time', 3000);
    await clock.fastForward(3600000 - 1000 - 60000);
    await clock.setSystemTime(midnight + 30 * 60000);
    for (let i = 0; i < 3; i += 1) {
      await clock.runFor(1000);
      await ofTheNewDay(page, `${i + 1} s after the wake`);
    }
    await clock.runFor(10000);
    await ofTheNewDay(page, 'after the first reads');
  });

  test("past the midnight yesterday's limits are unknown: no cap reached, no refusal, no stop on yesterday's allowance", async () => {
    const reached = {
      get_member_limits: { value: limits(28800, { limitReached: true, allowedRemainingSeconds: 0, projectTodayActivity: { activeSeconds: 600, idleSeconds: 200 } }) },
      get_task_time_tracking: {
        value: taskTracking({ workedTodayOnTaskSeconds: 3000, limitReached: true, allowanceMessage: 'Daily allowance used up' }),
      },
    };
    // Not tracking: yesterday's limit refuses the start until the midnight; the service is out of reach from
    // before it.
    {
      const { page, clock, script, calls, close } = await openWithClock(open, {
        timezoneId: 'UTC',
        state: SIGNED_IN,
        answers: answers(honoluluEvening(reached)),
      });
      await page.locator('.task-row[data-task-id="t-hero"] button').click();
      await page.locator('.today-right', { hasText: 'Cap reached' }).waitFor();
      await page.locator('.page-limit-banner').waitFor();
      const start = page.getByRole('button', { name: 'Start tracking' });
      assert.ok(await start.isDisabled(), 'refused before the midnight');
      assert.ok((await page.locator('.activity-tile').innerText()).includes('75%'), "the day's activity");
      await script('get_member_limits', { value: null });
      await script('get_task_time_tracking', { value: null });
      await clock.fastForward(3600000 - 1000 + 5000);
      await clock.runFor(5000);
      await page.locator('.today-right', { hasText: 'Cap reached' }).waitFor({ state: 'detached' });
      assert.match(await page.locator('.today-right').innerText(), /^—/);
      assert.equal(await page.locator('.page-limit-banner').count(), 0);
      assert.ok(!(await page.locator('.activity-tile').innerText()).includes('75%'), 'the activity of yesterday is gone');
      assert.equal(await page.locator('.header-badge.assigned-today b').innerText(), '—');
      assert.ok(await start.isEnabled(), 'no refusal on a limit of yesterday');
      await start.click();
      await page.getByText('Elapsed · Tracking', { exact: true }).waitFor();
      assert.equal((await calls('start_task_session')).length, 1);
      await close();
    }

    // Tracking at 11 PM with 80 minutes of the day's allowance left; the service goes out of reach at once. The
    // allowance would run out at 00:20, on a day it does not belong to.
    const allowance = { get_task_time_tracking: { value: taskTracking({ workedTodayOnTaskSeconds: 3000, allowedRemainingSeconds: 4800 }) } };
    const { page, clock, script, calls } = await openWithClock(open, {
      timezoneId: 'UTC',
      state: { ...SIGNED_IN, ...RUNNING_HERO },
      answers: answers(honoluluEvening(allowance)),
    });
    await waitForSeconds(page, '.session-time', 3000);
    await script('get_task_time_tracking', { value: null });
    await script('get_member_limits', { value: null });
    for (let minute = 0; minute < 85; minute += 5) await clock.fastForward(5 * 60000);
    await clock.runFor(5000);
    assert.equal((await calls('stop_session')).length, 0, 'no stop at 00:20 on the allowance of yesterday');
    await page.getByText('Elapsed · Tracking', { exact: true }).waitFor();
  });

  test('a task switched elsewhere within one poll: the clock and the task panel count the new task from its own figures', async () => {
    // On the hero image since the morning: 05:48:45 today on the task, 8 h 20 min in all.
    const hero = { get_task_time_tracking: { value: taskTracking({ activeSeconds: 30000, workedTodayOnTaskSeconds: 20925 }) } };
    const { page, clock, script, setState, emit } = await openWithClock(open, {
      state: { ...SIGNED_IN, ...RUNNING_HERO, activeSeconds: 30000 },
      answers: answers(hero),
    });
    await waitForSeconds(page, '.session-time', 20925);
    // In the web app the member moves on to the client report, with a minute on it today; the agent's next
    // session answer and the task's figures come within the same poll.
    await setState({ sessionId: 'session-client', taskId: 't-client', activeSeconds: 60 });
    await script('get_task_time_tracking', { value: taskTracking({ activeSeconds: 60, workedTodayOnTaskSeconds: 60 }) });
    await emit('ov-status', 'Task session active');
    await page.locator('.header-title', { hasText: 'Client report' }).waitFor();
    await clock.runFor(30000);
    await settle(page);
    const today = await liveSeconds(page, '.session-time');
    assert.ok(today >= 60 && today <= 90, `today on the new task: ${today}`);
    assert.match(await page.locator('.task-today').innerText(), /^1m (\d|[12]\d|30)s today$/);
    await page.getByRole('button', { name: 'Switch to whole-task time' }).click();
    const whole = await liveSeconds(page, '.session-time');
    assert.ok(whole >= 60 && whole <= 90, `the new task's whole time: ${whole}`);
  });

  test("a late answer or failure for the task tracked before never takes the new task's place", async () => {
    const client = taskTracking({ activeSeconds: 60, estimatedSeconds: 3600, workedTodayOnTaskSeconds: 60 });
    const cases = [
      { name: 'a late failure', late: { reject: 'Service unavailable', delayMs: 4000 } },
      { name: 'a late answer', late: { value: taskTracking({ activeSeconds: 30000, workedTodayOnTaskSeconds: 20925 }), delayMs: 4000 } },
    ];
    for (const { name, late } of cases) {
      const { page, clock, script, setState, emit, calls, close } = await openWithClock(open, {
        state: { ...SIGNED_IN, ...RUNNING_HERO },
        answers: answers(),
      });
      await page.locator('section[aria-label="This task"]').waitFor();
      // The hero image's next read is slow; the switch comes while it is out.
      await script('get_task_time_tracking', [late, { value: client }]);
      const asked = (await calls('get_task_time_tracking')).length;
      await clock.runFor(5000);
      await page.waitForFunction((n) => window.__ovStandIn.calls('get_task_time_tracking').length > n, asked);
      await setState({ sessionId: 'session-client', taskId: 't-client', activeSeconds: 60 });
      await emit('ov-status', 'Task session active');
      const panel = page.locator('section[aria-label="This task"]', { hasText: 'of 1h 0s budget' });
      await panel.waitFor();
      await clock.runFor(4000);
      await page.waitForFunction(() => window.__ovStandIn.calls('get_task_time_tracking').every((c) => c.settledAt));
      await settle(page);
      assert.equal(await panel.count(), 1, `${name}: the client report's record stays`);
      const today = await liveSeconds(page, '.session-time');
      assert.ok(today >= 60 && today <= 70, `${name}: today on the new task: ${today}`);
      if (name !== cases.at(-1).name) await close(); // the suite checks and closes the last one
    }
  });

  test('a restart during an outage: no frame shows a zero where a figure is known', async () => {
    // What the clock and the day's figure show at the end of every task of the page: a frame can only be
    // painted between tasks.
    const recorder = `(() => {
      window.__shown = [];
      const text = (selector) => document.querySelector(selector)?.textContent ?? null;
      new MutationObserver(() => {
        const seen = { clock: text('.session-time'), today: text('.today-worked') };
        const last = window.__shown.at(-1);
        if (!last || last.clock !== seen.clock || last.today !== seen.today) window.__shown.push(seen);
      }).observe(document, { subtree: true, childList: true, characterData: true });
    })();`;
    const { page } = await open({
      init: recorder,
      state: { ...SIGNED_IN, ...RUNNING_HERO, activeSeconds: 1200 },
      answers: answers({ get_task_time_tracking: { value: null } }),
    });
    await page.locator('.today-worked', { hasText: /^4m/ }).waitFor();
    await page.locator('.session-time', { hasText: /^00:20:/ }).waitFor();
    const shown = await page.evaluate(() => window.__shown);
    assert.deepEqual(shown.filter((s) => s.clock === '00:00:00' || s.today === '0s'), [], JSON.stringify(shown));
  });

  test('a pause flag the host fails to tell keeps the break on screen', async () => {
    const { page, script, emit, calls } = await openWithClock(open, {
      state: { ...SIGNED_IN, ...RUNNING_HERO, sessionState: 'paused' },
      answers: answers(),
    });
    await page.getByRole('button', { name: 'Resume tracking' }).waitFor();
    await script('is_session_paused', { reject: 'Service unavailable' });
    const asked = (await calls('is_session_paused')).length;
    await emit('ov-status', 'Session paused');
    await page.waitForFunction(
      (n) => window.__ovStandIn.calls('is_session_paused').some((c, i) => i >= n && c.settledAt),
      asked,
    );
    await settle(page);
    assert.equal(await page.getByRole('button', { name: 'Resume tracking' }).count(), 1);
    await page.getByText('On a break', { exact: true }).waitFor();
  });

  test('a session the agent answers while the lists cannot load: clock, Pause and Stop; named once the lists load', async () => {
    const refused = { reject: 'Service unavailable' };
    const unread = { value: null };
    const cases = [
      { running: { taskId: 't-hero', projectId: 'p-web' }, lists: refused, title: 'Hero image' },
      { running: { taskId: 't-hero', projectId: null }, lists: unread, title: 'Hero image' },
      { running: { taskId: null, projectId: 'p-calls' }, lists: unread, title: 'Calls' },
    ];
    for (const { running, lists, title } of cases) {
      const name = JSON.stringify({ running, lists });
      const { page, clock, script, close } = await openWithClock(open, {
        state: { ...SIGNED_IN, sessionState: 'active', sessionId: 'session-before', activeSeconds: 1200, ...running },
        answers: answers({ list_projects: lists, list_tasks: lists, get_task_time_tracking: unread, get_member_limits: unread }),
      });
      const shown = async (moment) => {
        await page.getByText('Elapsed · Tracking', { exact: true }).waitFor();
        await page.locator('.session-time').waitFor();
        await page.getByRole('button', { name: 'Pause' }).waitFor();
        await page.getByRole('button', { name: 'Stop' }).waitFor();
        assert.equal(await page.getByText('No task selected').count(), 0, `${name}: ${moment}`);
      };
      await shown('first answers');
      // The lists fail, retry once after 3 s and fail again; the refreshes go on every 5 s.
      for (const step of [3000, 3000, 5000]) {
        await clock.runFor(step);
        await settle(page);
        await shown(`${step} ms on`);
      }
      await page.getByText('Connection lost — time is still being counted locally.', { exact: true }).waitFor();
      assert.equal(await page.locator('.header-title').textContent(), 'Time Tracking', name);

      await script('list_projects', { value: PROJECTS });
      await script('list_tasks', { value: TASKS });
      await page.getByRole('button', { name: 'Refresh projects & tasks' }).click();
      await page.locator('.header-title', { hasText: title }).waitFor();
      await shown('lists loaded');
      if (running !== cases.at(-1).running) await close(); // the suite checks and closes the last one
    }
  });

  test('"Still going?" counts what this session tracked, not the task\'s recorded time; once per session', async () => {
    // The start answers a session opened with the task's 2 h 30 min recorded.
    const { page, clock, notifications } = await openWithClock(open, {
      state: { ...SIGNED_IN, activeSeconds: 9000 },
      answers: answers(),
    });
    const going = { title: 'Still going?', body: "You've been tracking for 2 hours straight — consider a short break." };
    const stillGoing = async () => (await notifications()).filter((n) => n.title === going.title);
    await startTask(page, 't-hero');
    await waitForTray(page, 'Hero image — 2h 30m');
    await clock.runFor(10000);
    assert.deepEqual(await notifications(), [], 'none at the start');
    // Jumping ahead fires each due timer once, so two hours pass without 7,200 redraws.
    await clock.fastForward(7200000 - 10000 - 1000);
    assert.deepEqual(await notifications(), [], 'one second short of two hours tracked');
    await clock.runFor(1000);
    await page.waitForFunction(() => window.__notifications.length === 1);
    await clock.runFor(60000);
    assert.deepEqual(await notifications(), [going]);

    // The next session opens with the task's time again and counts its own two hours.
    await page.getByRole('button', { name: 'Stop' }).click();
    await page.getByText('Not tracking', { exact: true }).waitFor();
    await startTask(page, 't-hero');
    await clock.runFor(10000);
    assert.equal((await stillGoing()).length, 1, 'none at the start of the next session');
    await clock.fastForward(7200000 - 10000);
    await page.waitForFunction(() => window.__notifications.filter((n) => n.title === 'Still going?').length === 2);
  });

  test('"Still going?" after a restart counts from what the page first sees of the running session', async () => {
    const { page, clock, notifications } = await openWithClock(open, {
      state: { ...SIGNED_IN, sessionState: 'active', sessionId: 'session-long', taskId: 't-hero', activeSeconds: 7190 },
      answers: answers(),
    });
    await page.getByText('Elapsed · Tracking', { exact: true }).waitFor();
    await waitForTray(page, 'Hero image — 1h 59m');
    await clock.runFor(20000);
    assert.deepEqual(await notifications(), []);
    await clock.fastForward(7200000 - 20000 - 1000);
    assert.deepEqual(await notifications(), []);
    await clock.runFor(1000);
    await page.waitForFunction(() => window.__notifications.length === 1);
    assert.equal((await notifications())[0].title, 'Still going?');
  });

  test('"Still working?" once after 20 minutes signed in on a working day with nothing tracked; never after a stop', async () => {
    const { page, clock, script, notifications } = await openWithClock(open, {
      state: SIGNED_IN,
      answers: answers({ get_member_limits: { value: limits(0) } }),
    });
    await page.locator('.task-row').first().waitFor();
    await page.waitForFunction(() => window.__ovStandIn.calls('get_member_limits').some((c) => c.settledAt));
    const minutes = async (count) => {
      for (let i = 0; i < count; i += 1) await clock.fastForward(60000);
    };
    await minutes(19);
    assert.deepEqual(await notifications(), []);
    await minutes(1);
    await page.waitForFunction(() => window.__notifications.length === 1);
    assert.deepEqual(await notifications(), [{ title: 'Still working?', body: "You haven't started tracking yet today." }]);
    await minutes(30);
    assert.equal((await notifications()).length, 1, 'once for the stretch');

    // Back from a session with time tracked today: the member did start today, and is not told otherwise.
    await startTask(page, 't-hero');
    await page.getByRole('button', { name: 'Stop' }).click();
    await page.getByRole('button', { name: 'Start tracking' }).waitFor();
    await script('get_member_limits', { value: limits(600) });
    await minutes(60);
    assert.deepEqual((await notifications()).map((n) => n.title), ['Still working?']);
  });

  test('a hidden page redraws nothing, shows the truth when shown, and stops at the allowance on its second', async () => {
    const { page, clock, calls } = await openWithClock(open, {
      state: SIGNED_IN,
      answers: answers({ get_task_time_tracking: { value: taskTracking({ allowedRemainingSeconds: 30 }) } }),
    });
    await startTask(page, 't-hero');
    await waitForSeconds(page, '.session-time', 0);
    await countRedraws(page, '.home-page');
    await setPageHidden(page, true);
    await clock.runFor(20000);
    assert.equal(await page.evaluate(() => window.__redraws), 0, 'nothing on the page changed while hidden');
    await setPageHidden(page, false);
    await waitForSeconds(page, '.session-time', 20);
    assert.equal(await liveSeconds(page, '.today-worked'), 270);

    await setPageHidden(page, true);
    await clock.runFor(9999);
    assert.equal((await calls('stop_session')).length, 0, 'one millisecond before the allowance runs out');
    await clock.runFor(1);
    await page.waitForFunction(() => window.__ovStandIn.calls('stop_session').length === 1);
    assert.equal((await calls('stop_session'))[0].args.stopNote, null);
  });

  test('answers that change while hidden redraw nothing until shown, and the tray line still follows them', async () => {
    const { page, clock, script, setState, emit, calls } = await openWithClock(open, {
      state: SIGNED_IN,
      answers: answers(),
    });
    await startTask(page, 't-hero');
    const week = page.locator('.week-tile .tile-figure');
    const before = await week.textContent();
    // The app's own root: toasts live in a layer of their own.
    await countRedraws(page, '#root');
    await setPageHidden(page, true);
    const polled = (await calls('get_member_limits')).length;
    await script('get_member_limits', { value: limits(250, { workedWeekSeconds: 7200 }) });
    await setState({ activeSeconds: 42 });
    await emit('ov-status', 'Task session active');
    await waitForTray(page, 'Hero image — 42s');
    await clock.runFor(10000);
    await page.waitForFunction((n) => window.__ovStandIn.calls('get_member_limits').length >= n + 2, polled);
    await settle(page);
    assert.equal(await page.evaluate(() => window.__redraws), 0, 'nothing on the page changed while hidden');

    await setPageHidden(page, false);
    // Shown, the views render at once with what arrived meanwhile.
    const after = await week.textContent();
    assert.notEqual(after, before);
    assert.match(after, /^2h/);
  });

  test('a stop, pause or resume whose answer is lost: the page reads the session again until the host answers it', async () => {
    const timedOut = { value: { success: false, error: 'Request timed out' } };
    const noAnswer = { reject: 'The agent did not answer' };
    // Each state of the session as the host holds it, and what the page shows of it: its buttons, the clock's
    // label, and whether the clock counts.
    const stopped = {
      state: { sessionState: 'stopped', statusText: 'Signed in — waiting for timer' },
      shown: { buttons: ['Start tracking'], label: 'Not tracking', counts: false },
    };
    const onBreak = {
      state: { sessionState: 'paused', statusText: 'Timer paused — on a break' },
      shown: { buttons: ['Resume tracking'], label: 'On a break', counts: false },
    };
    const atWork = {
      state: { sessionState: 'active', statusText: 'Task session active' },
      shown: { buttons: ['Pause', 'Stop'], label: 'Elapsed · Tracking', counts: true },
    };
    // `text`: the failure the page shows; `host`: what the host knows once it has looked at the service.
    const cases = [
      { name: 'a stop answered with a failure', from: atWork, click: 'Stop', command: 'stop_session', answer: timedOut,
        text: 'Request timed out', host: stopped },
      { name: 'a stop never answered', from: atWork, click: 'Stop', command: 'stop_session', answer: noAnswer,
        text: 'Could not stop session', host: stopped },
      { name: 'a pause never answered', from: atWork, click: 'Pause', command: 'pause_session', answer: noAnswer,
        text: 'Could not pause session', host: onBreak },
      { name: 'a resume answered with a failure', from: onBreak, click: 'Resume tracking', command: 'resume_session',
        answer: timedOut, text: 'Request timed out', host: atWork },
    ];
    const ALL_BUTTONS = ['Start tracking', 'Resume tracking', 'Pause', 'Stop'];
    for (const { name, from, click, command, answer, text, host } of cases) {
      const { page, clock, script, setState, close } = await openWithClock(open, {
        state: { ...SIGNED_IN, ...RUNNING_HERO, ...from.state },
        answers: answers(),
      });
      await page.getByRole('button', { name: click, exact: true }).waitFor();
      await script(command, answer);
      // The host's first read of the session waits behind the lost action and fails too.
      await script('get_session', [{ reject: 'Service unavailable' }, {}]);
      await page.getByRole('button', { name: click, exact: true }).click();
      await page.locator('.ov-toast-text', { hasText: text }).waitFor();
      await settle(page);
      // The service had applied the action: the host learns so at its next look at it.
      await setState(host.state);
      // Well before the timed refresh of the shared state is due.
      await clock.runFor(3000);
      const { buttons, label, counts } = host.shown;
      await page.getByText(label, { exact: true }).waitFor({ timeout: 5000 });
      await settle(page);
      for (const button of ALL_BUTTONS) {
        const expected = buttons.includes(button) ? 1 : 0;
        assert.equal(await page.getByRole('button', { name: button, exact: true }).count(), expected, `${name}: ${button}`);
      }
      const before = await liveSeconds(page, '.session-time');
      await clock.runFor(2000);
      await settle(page);
      assert.equal(await liveSeconds(page, '.session-time'), counts ? before + 2 : before, `${name}: the clock`);
      if (name !== cases.at(-1).name) await close(); // the suite checks and closes the last one
    }
  });

  test('a stop or pause the host refuses for want of a session: its message, and the buttons of no session', async () => {
    for (const click of ['Stop', 'Pause']) {
      const { page, script, setState, close } = await openWithClock(open, {
        state: { ...SIGNED_IN, ...RUNNING_HERO },
        answers: answers(),
      });
      await page.getByRole('button', { name: click, exact: true }).waitFor();
      // The session ended before the page heard of it.
      await setState({ sessionState: 'stopped', statusText: 'Signed in — waiting for timer' });
      await script(click === 'Stop' ? 'stop_session' : 'pause_session', {
        value: { success: false, error: 'No active session' },
      });
      await page.getByRole('button', { name: click, exact: true }).click();
      await page.locator('.ov-toast-text', { hasText: 'No active session' }).waitFor();
      // No timer runs here: the fake clock stands still.
      await page.getByRole('button', { name: 'Start tracking' }).waitFor({ timeout: 5000 });
      await page.getByText('Not tracking', { exact: true }).waitFor();
      for (const gone of ['Pause', 'Stop', 'Resume tracking']) {
        assert.equal(await page.getByRole('button', { name: gone, exact: true }).count(), 0, `${click}: ${gone}`);
      }
      if (click === 'Stop') await close(); // the suite checks and closes the last one
    }
  });

  test("each action's answer makes the next button usable while the reads of the session are still out", async () => {
    const { page, script } = await openWithClock(open, { state: { ...SIGNED_IN, ...RUNNING_HERO }, answers: answers() });
    await page.getByRole('button', { name: 'Pause' }).waitFor();
    // The service is slow: from here on no read of the session is answered.
    for (const read of ['get_session', 'is_session_paused', 'get_link_status']) await script(read, { never: true });
    const steps = [
      ['Pause', 'Resume tracking'],
      ['Resume tracking', 'Pause'],
      ['Pause', 'Resume tracking'],
    ];
    for (const [click, next] of steps) {
      await page.getByRole('button', { name: click, exact: true }).click();
      await page.waitForFunction(
        (name) => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === name && !b.disabled),
        next,
        { timeout: 5000 },
      );
    }
  });

  test('an action from the tray or a shortcut shows at once, and no read asked before it takes it back', async () => {
    const { page, script, setState, emit, clock, calls } = await openWithClock(open, {
      state: { ...SIGNED_IN, ...RUNNING_HERO, statusText: 'Task session active' },
      answers: answers(),
    });
    await page.getByRole('button', { name: 'Pause' }).waitFor();
    const session = (status) => ({
      id: 'session-before', status, taskId: 't-hero', taskTitle: null, projectId: null, idleStage: 0,
      activeSeconds: 9000, idleSeconds: 0, timerCapped: false, budgetCapped: false,
    });
    const landed = (open, paused, status, state) =>
      JSON.stringify({ open, paused, status, session: session(state) });
    // A refresh of the session at work goes out; its answers come 3 s later, after the pause has landed.
    const reads = { get_session: session('active'), is_session_paused: false,
      get_link_status: { connected: true, serverLabel: 'Ext-Server: 127.0.0.1', status: 'Task session active' } };
    for (const [read, value] of Object.entries(reads)) await script(read, { value, delayMs: 3000 });
    const asked = (await calls('get_session')).length;
    await emit('ov-status', 'Task session active');
    await page.waitForFunction((n) => window.__ovStandIn.calls('get_session').length > n, asked);

    await setState({ sessionState: 'paused', statusText: 'Timer paused — on a break' });
    for (const read of Object.keys(reads)) await script(read, undefined);
    await emit('ov-session-action', landed(true, true, 'Timer paused — on a break', 'idle'));
    await page.getByRole('button', { name: 'Resume tracking' }).waitFor({ timeout: 5000 });
    await clock.runFor(3000);
    await settle(page);
    await page.getByText('On a break', { exact: true }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Pause', exact: true }).count(), 0, 'the late read is dropped');

    // Stopped by the shortcut: the status line the host left goes with it, so nothing shows the session at work.
    await setState({ sessionState: 'stopped', statusText: 'Signed in — waiting for timer' });
    await emit('ov-session-action', landed(false, false, 'Signed in — waiting for timer', 'stopped'));
    await page.getByRole('button', { name: 'Start tracking' }).waitFor({ timeout: 5000 });
    await page.getByText('Not tracking', { exact: true }).waitFor();
    for (const gone of ['Pause', 'Stop', 'Resume tracking']) {
      assert.equal(await page.getByRole('button', { name: gone, exact: true }).count(), 0, gone);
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

// 09:00 UTC is 11 PM in Honolulu; the desktop's own zone (UTC) has no midnight anywhere near. The member's
// figures of that evening, and a session on the task running since before it.
const HONOLULU_MEMBER = { name: 'Dana R.', email: 'dana@work.example', avatarUrl: '', role: '', timezone: 'Pacific/Honolulu' };
const honoluluEvening = (extra = {}) => ({
  get_member_profile: { value: HONOLULU_MEMBER },
  get_task_time_tracking: { value: taskTracking({ activeSeconds: 9000, workedTodayOnTaskSeconds: 3000 }) },
  get_member_limits: { value: limits(4000) },
  ...extra,
});
const RUNNING_HERO = { sessionState: 'active', sessionId: 'session-before', taskId: 't-hero', activeSeconds: 9000 };

// The suite's page with a fake clock and Playwright's clock controls at hand.
async function openWithClock(openPage, options) {
  const opened = await openPage({ ...options, clock: true });
  return { ...opened, clock: opened.page.clock };
}
