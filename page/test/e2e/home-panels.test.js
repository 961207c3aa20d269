// The home view's header, footer, team and approvals panels, the statistics and the project detail panel,
// with the stand-in answering the workspace commands.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageSuite, settle } from './harness.js';
import { SIGNED_IN, project } from './fixtures.js';

const { open } = pageSuite();

const PROJECTS = [
  project('p-web', 'Website'),
  project('p-calls', 'Calls', { hasTasks: false, requireTaskToTrack: false, requireStopNote: true }),
];
const TASKS = [{ id: 't-hero', title: 'Hero image', status: 'in_progress', projectId: 'p-web' }];
const LIMITS = {
  usesShifts: false,
  dailyHours: 8,
  weeklyHours: 40,
  workedTodaySeconds: 9 * 3600,
  workedWeekSeconds: 30 * 3600,
  allowedRemainingSeconds: 0,
  limitReached: true,
  isMakeupDay: false,
  workingToday: true,
  todayActivity: { activeSeconds: 0, idleSeconds: 0 },
  projectTodayActivity: { activeSeconds: 2700, idleSeconds: 900 },
  assignedToday: { demandSeconds: 7200, plannedSeconds: 7200, deferredSeconds: 0, rolloverSeconds: 0, taskCount: 2 },
  assignedTotal: { taskCount: 0, remainingSeconds: 0, assignedSeconds: 0, workedSeconds: 0, projectCount: 0 },
};
const WORKSPACE = {
  team: {
    teamCount: 1,
    members: [
      { memberId: 'm1', name: 'Ari', trackingNow: true, onBreak: false, activeSecondsToday: 3600 },
      { memberId: 'm2', name: 'Bo', trackingNow: false, onBreak: true, activeSecondsToday: 0 },
    ],
    trackingNowCount: 1,
    notStartedCount: 1,
    totalActiveSecondsToday: 3600,
  },
  approvals: { pendingCount: 2 },
  pulse: null,
};
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

// LIMITS name nine hours worked today: the page takes them for today's only when the member's day has gone on
// that long, so a page that draws them on the real clock is opened at 6 PM.
const EVENING = { timezoneId: 'UTC', fixedTime: new Date('2026-03-03T18:00:00Z') };

const answers = (extra = {}) => ({
  list_projects: { value: PROJECTS },
  list_tasks: { value: TASKS },
  get_dashboard_summary: { value: { activityWeekPercent: 40, weeklyActivity: [], recentProjects: [] } },
  get_member_limits: { value: LIMITS },
  get_agent_workspace: { value: WORKSPACE },
  get_member_profile: { value: { name: 'Dana R.', email: 'dana@work.example', avatarUrl: '', role: 'Lead', timezone: 'Mars/Olympus_Mons' } },
  ...extra,
});

describe('home layout', () => {
  test('header, version pill, footer, team and approvals', async () => {
    // The page's clock stands still, so the version's answer waits until the test lets 800 ms pass.
    const { page, calls, script } = await open({
      clock: true,
      state: SIGNED_IN,
      answers: answers({ get_version: { value: '1.0.3', delayMs: 800 } }),
    });
    await page.locator('.team-row').first().waitFor();
    assert.equal(await page.locator('.version-pill').count(), 0, 'no version until the host names it');
    await page.clock.runFor(800);
    await page.locator('.version-pill').waitFor();
    assert.equal(await page.locator('.version-pill').textContent(), 'v1.0.3');

    // The member's zone is unknown to the platform: placeholders, and the page stays up.
    assert.equal(await page.locator('.header-time').textContent(), '--:--');
    assert.equal(await page.locator('.header-date').textContent(), '');
    assert.equal(await page.locator('.header-title').textContent(), 'Time Tracking');
    assert.match(await page.locator('.assigned-today').innerText(), /2h 0s/);
    assert.equal(await page.locator('.assigned-today').getAttribute('title'), '2 tasks · 2h 0s fits today · across every project');
    assert.equal(await page.locator('.assigned-total').count(), 0);

    assert.match(await page.locator('.block-team').innerText(), /Your team\s*2[\s\S]*1 tracking 1 not started 1h 0s today/i);
    assert.deepEqual(
      await page.locator('.team-row').evaluateAll((rows) => rows.map((r) => r.innerText.replace(/\s+/g, ' ').trim())),
      ['Ari 1h 0s TRACKING', 'Bo Nothing today ON A BREAK'],
    );
    await page.getByRole('button', { name: '2 timesheets waiting on you' }).click();
    assert.equal((await calls('open_web_app')).length, 1);

    assert.equal(await page.locator('.footer-name').textContent(), 'Dana R.');
    assert.equal(await page.locator('.footer-email').textContent(), 'dana@work.example');
    assert.equal(await page.locator('.avatar-initials').textContent(), 'DR');
    assert.equal(await page.locator('.sidebar-footer .status-dot').getAttribute('title'), 'Ready');

    // A refresh spins its icon until it ends.
    await script('get_profile', { delayMs: 600 });
    await page.getByRole('button', { name: 'Refresh projects & tasks' }).click();
    await page.locator('.header-refresh .spin').waitFor();
    await page.clock.runFor(600);
    await page.locator('.header-refresh .spin').waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Settings' }).click();
    await page.locator('[data-view="settings"]').waitFor();
  });

  test('a failed avatar shows the initials; the day bar runs past the cap with its overflow part', async () => {
    const { page } = await open({
      ...EVENING,
      state: { ...SIGNED_IN, name: 'Dana Reyes' },
      answers: answers({
        get_profile: { value: { signedIn: true, linkPending: false, name: 'Dana Reyes', email: 'd@x', avatarUrl: 'https://127.0.0.1:1/a.png', serverLabel: '' } },
      }),
    });
    await page.locator('.avatar-initials').waitFor();
    assert.equal(await page.locator('.avatar-initials').textContent(), 'DR');
    assert.equal(await page.locator('img.avatar').count(), 0);

    await page.locator('.task-row[data-task-id="t-hero"] button').click();
    await page.locator('.today-panel').waitFor();
    const share = (selector) => page.locator(selector).evaluate((e) => parseFloat(e.style.width) / 100);
    assert.ok(Math.abs((await share('.day-capacity .capacity-fill')) - 8 / 9) < 0.01);
    assert.ok(Math.abs((await share('.day-capacity .capacity-over')) - 1 / 9) < 0.01);
    assert.equal(await page.locator('.hour-tick').count(), 7);
    assert.match(await page.locator('.today-panel').innerText(), /9h 0s\s*of 8h\s*Cap reached/);
  });

  test('project-level tracking: badges, top apps and screenshots; a null breakdown shows the empty texts', async () => {
    const { page, calls, script } = await open({
      state: SIGNED_IN,
      answers: answers({
        get_project_app_breakdown: {
          value: { apps: [{ appName: 'Code', totalSeconds: 3600 }, { appName: 'Mail', totalSeconds: 900 }], totalSeconds: 5400, appCount: 3, shownSeconds: 4500 },
        },
        get_my_screenshots: { value: [{ id: 'shot-1', capturedAt: '2025-03-03T09:00:00Z' }, { id: 'shot-2', capturedAt: '' }] },
        get_screenshot_image: { value: PIXEL },
      }),
    });
    await page.locator('.project-row[data-project-id="p-calls"] button').click();
    await page.locator('.radar-point').first().waitFor();
    assert.deepEqual(await page.locator('.project-badges .badge').allTextContents(), ['Stop note required']);
    await page.getByText('Top 2 of 3 apps · 1h 15m of 1h 30m', { exact: true }).waitFor();
    assert.equal(
      await page.locator('.radar-point circle').first().getAttribute('aria-label'),
      "Code: 1h 0s, 67% of this week's app time",
    );
    await page.locator('img.shot-preview').waitFor();
    assert.match(await page.locator('img.shot-preview').getAttribute('src'), /^blob:/);
    assert.deepEqual((await calls('get_screenshot_image')).map((c) => c.args.screenshotId), ['shot-1']);
    assert.equal(await page.locator('.shot-chip').nth(1).textContent(), '—');
    assert.equal(await page.locator('.shot-chip').nth(1).getAttribute('title'), 'Screenshot');
    await page.locator('.shot-chip').nth(1).click();
    await page.waitForFunction(() => window.__ovStandIn.calls('get_screenshot_image').length === 2);

    // Another project and back: the breakdown is asked again; null answers the empty form.
    await script('get_project_app_breakdown', { value: null });
    await script('get_my_screenshots', { value: [] });
    await page.locator('.project-row[data-project-id="p-web"] button').click();
    await page.locator('.project-row[data-project-id="p-calls"] button').click();
    await page.getByText('No app activity recorded for this project this week yet.', { exact: true }).waitFor();
    await page.getByText('Apps appear here about a minute after tracking starts.', { exact: true }).waitFor();
    assert.equal(await page.locator('.shot-chip').count(), 0);
  });

  test('null answers after figures leave the last figures drawn; a task never answered shows its empty form', async () => {
    const tracked = { activeSeconds: 1800, estimatedSeconds: 7200, overtimeSeconds: 0, workedTodayOnTaskSeconds: 600 };
    const summary = { activityWeekPercent: 40, weeklyActivity: [{ activeHours: 2, idleHours: 0.5 }], recentProjects: [] };
    const { page, script, calls } = await open({
      clock: true,
      state: SIGNED_IN,
      answers: answers({
        list_tasks: { value: [...TASKS, { id: 't-new', title: 'Just created', status: 'todo', projectId: 'p-web' }] },
        get_task_time_tracking: { value: tracked },
        get_dashboard_summary: { value: summary },
        get_project_budget_status: { value: { remainingSeconds: 216000, capSeconds: 360000, spentSeconds: 144000, scope: 'team' } },
      }),
    });
    await page.clock.runFor(1000);
    await page.locator('.task-row[data-task-id="t-hero"] button').click();
    await page.locator('section[aria-label="This task"]').waitFor();
    await page.locator('section[aria-label="Project budget"]').waitFor();
    await page.clock.runFor(1000);
    const PANELS = ['Today', 'Activity', 'This week', 'Project budget', 'This task', 'Your team', 'Weekly activity'];
    const drawn = () =>
      page.evaluate(
        (labels) => labels.map((l) => document.querySelector(`section[aria-label="${l}"]`)?.innerText ?? null),
        PANELS,
      );
    const before = await drawn();
    assert.ok(before.every((text) => text !== null), JSON.stringify(before));
    assert.match(before[3], /60h 0s\s*left of 100h 0s/);
    assert.ok(before[4].includes('30m') && before[4].includes('10m 0s today'), before[4]);

    // Every read fails from here on: the host answers null for each.
    const READS = [
      'get_member_limits',
      'get_task_time_tracking',
      'get_dashboard_summary',
      'get_agent_workspace',
      'get_project_budget_status',
    ];
    const asked = {};
    for (const name of READS) {
      asked[name] = (await calls(name)).length;
      await script(name, { value: null });
    }
    await page.clock.runFor(61000);
    await page.waitForFunction(
      ([names, counts]) =>
        names.every((n) => window.__ovStandIn.calls(n).some((c, i) => i >= counts[n] && c.settledAt)),
      [READS, asked],
    );
    await page.clock.runFor(1000);
    assert.deepEqual(await drawn(), before);

    // The task's reads fail from the start: its empty form, never a budget of 0 s.
    await page.locator('.task-row[data-task-id="t-new"] button').click();
    await page.clock.runFor(1000);
    await page.locator('section[aria-label="This task"] .task-today', { hasText: '— today' }).waitFor();
    const empty = await page.locator('section[aria-label="This task"]').innerText();
    assert.match(empty, /^This task\s*—/);
    assert.doesNotMatch(empty, /\b0s\b|no estimate set/);
  });

  test("a project whose limits read fails never draws another project's figures; its own last ones stay", async () => {
    const webLimits = { ...LIMITS, projectTodayActivity: { activeSeconds: 2700, idleSeconds: 900 } };
    for (const failure of [{ value: null }, { reject: 'Service unavailable' }]) {
      const { page, script, calls, close } = await open({
        clock: true,
        state: SIGNED_IN,
        answers: answers({ get_member_limits: { value: webLimits } }),
      });
      const activity = () => page.locator('section[aria-label="Activity"]').innerText();
      const today = () => page.locator('section[aria-label="Today"]').innerText();
      const nextRead = async (projectId) => {
        const asked = (await calls('get_member_limits')).length;
        await page.waitForFunction(
          ([n, id]) => window.__ovStandIn.calls('get_member_limits').some((c, i) => i >= n && c.args.projectId === id && c.settledAt),
          [asked, projectId],
        );
        await settle(page);
      };
      await page.clock.runFor(1000);
      await page.locator('.task-row[data-task-id="t-hero"] button').click();
      await page.getByText('75%', { exact: true }).waitFor();
      assert.match(await today(), /9h 0s/);

      await script('get_member_limits', failure);
      const read = nextRead('p-calls');
      await page.locator('.project-row[data-project-id="p-calls"] button').click();
      await read;
      assert.match(await activity(), /—\s*nothing tracked yet/, JSON.stringify(failure));
      assert.doesNotMatch(await today(), /9h 0s|Cap reached/, JSON.stringify(failure));

      // Back on the first project, its own last figures are drawn through the failure.
      const back = nextRead('p-web');
      await page.locator('.task-row[data-task-id="t-hero"] button').click();
      await back;
      assert.match(await activity(), /75%/, JSON.stringify(failure));
      assert.match(await today(), /9h 0s/);
      if (failure.value === null) await close(); // the suite checks and closes the last one
    }
  });

  test('a member profile that could not be read at start is read when the connection returns, or with the projects poll', async () => {
    const member = { name: 'Dana R.', email: 'dana@work.example', avatarUrl: '', role: 'Lead', timezone: 'Asia/Tokyo' };
    const cases = [
      { name: 'connection back', state: { connectionState: 'disconnected' }, failed: { reject: 'Network unreachable' } },
      { name: 'projects poll', state: {}, failed: { value: null } },
    ];
    for (const { name, state, failed } of cases) {
      const { page, script, setState, emit, calls, close } = await open({
        clock: true,
        timezoneId: 'UTC',
        state: { ...SIGNED_IN, ...state },
        answers: answers({ get_member_profile: failed }),
      });
      await page.waitForFunction(() => window.__ovStandIn.calls('get_member_profile').some((c) => c.settledAt));
      await script('get_member_profile', { value: member });
      const asked = (await calls('get_member_profile')).length;
      if (name === 'connection back') {
        await page.locator('.screen-reconnect').waitFor();
        await setState({ connectionState: null });
        await emit('ov-status', 'Signed in — waiting for timer');
      } else {
        await page.locator('.footer-email').waitFor();
        assert.equal(await page.locator('.footer-email').textContent(), 'dana@example.com', 'the sign-in e-mail meanwhile');
        await page.clock.runFor(30000);
      }
      await page.waitForFunction((n) => window.__ovStandIn.calls('get_member_profile').length > n, asked);
      await page.locator('.footer-email', { hasText: 'dana@work.example' }).waitFor();
      // 09:00 UTC is 6 PM in the member's zone.
      assert.equal(await page.locator('.header-time').textContent(), '6:00 PM', name);
      if (name !== cases.at(-1).name) await close(); // the suite checks and closes the last one
    }
  });

  test('a member profile read that fails after a good one keeps the profile: at the reconnect, and at a role change before the projects poll', async () => {
    const member = { name: 'Dana R.', email: 'dana@work.example', avatarUrl: '', role: 'Lead', timezone: 'Asia/Tokyo' };
    const cases = [
      {
        name: 'reconnect',
        fail: async ({ page, setState, emit }) => {
          await setState({ connectionState: 'disconnected' });
          await emit('ov-status', 'Signed in — waiting for timer');
          await page.locator('.screen-reconnect').waitFor();
          await setState({ connectionState: null });
          await emit('ov-status', 'Signed in — waiting for timer');
        },
      },
      {
        name: 'role change, then the projects poll',
        fail: async ({ page, emit, calls }) => {
          const polled = (await calls('list_projects')).length;
          await emit('ov-live-changed', JSON.stringify({ type: 'scope-changed', reason: 'role' }));
          await page.clock.runFor(30000);
          await page.waitForFunction((n) => window.__ovStandIn.calls('list_projects').length > n, polled);
        },
      },
    ];
    for (const { name, fail } of cases) {
      const opened = await open({
        clock: true,
        timezoneId: 'UTC',
        state: SIGNED_IN,
        answers: answers({ get_member_profile: { value: member } }),
      });
      const { page, script, calls, close } = opened;
      await page.locator('.footer-email', { hasText: 'dana@work.example' }).waitFor();
      // The service can't answer from here on: the host answers null.
      await script('get_member_profile', { value: null });
      const asked = (await calls('get_member_profile')).length;
      await fail(opened);
      await page.waitForFunction(
        (n) => window.__ovStandIn.calls('get_member_profile').some((c, i) => i >= n && c.settledAt),
        asked,
      );
      await page.locator('.footer-email').waitFor();
      await settle(page);
      assert.equal(await page.locator('.footer-email').textContent(), 'dana@work.example', name);
      // 09:00 UTC is 6 PM in the member's zone.
      assert.equal(await page.locator('.header-time').textContent(), '6:00 PM', name);
      if (name !== cases.at(-1).name) await close(); // the suite checks and closes the last one
    }
  });

  test('a member profile read in flight at a sign-out never shows for the next member', async () => {
    const dana = { name: 'Dana R.', email: 'dana@work.example', avatarUrl: '', role: 'Lead', timezone: 'Asia/Tokyo' };
    const lee = { name: 'Lee K.', email: 'lee@work.example', avatarUrl: '', role: '', timezone: 'Europe/Berlin' };
    const { page, setState, emit } = await open({
      clock: true,
      timezoneId: 'UTC',
      state: SIGNED_IN,
      // Dana's read is slow; it lands after she signed out and Lee signed in.
      answers: answers({ get_member_profile: [{ value: dana, delayMs: 10000 }, { value: lee }] }),
    });
    await page.waitForFunction(() => window.__ovStandIn.calls('get_member_profile').length === 1);
    await setState({ signedIn: false, statusText: 'Not signed in' });
    await emit('ov-status', 'Not signed in');
    await page.locator('.screen-signin').waitFor();
    await setState({ signedIn: true, name: 'Lee K.', email: 'lee@example.com', statusText: 'Signed in — waiting for timer' });
    await emit('ov-status', 'Signed in — waiting for timer');
    await page.locator('.footer-name', { hasText: 'Lee K.' }).waitFor();
    await page.clock.runFor(10000);
    await page.waitForFunction(() => window.__ovStandIn.calls('get_member_profile').every((c) => c.settledAt));
    await settle(page);
    assert.equal(await page.locator('.footer-email').textContent(), 'lee@work.example');
    // 09:00 UTC is 10 AM in Berlin, 6 PM in Tokyo.
    assert.equal(await page.locator('.header-time').textContent(), '10:00 AM');
  });

  test('a connection state the host fails to tell keeps the last one', async () => {
    const { page, script, calls, emit } = await open({
      clock: true,
      state: { ...SIGNED_IN, connectionState: 'disconnected' },
      answers: answers(),
    });
    await page.locator('.screen-reconnect').waitFor();
    await script('get_connection_state', { reject: 'The agent did not answer in time.' });
    const asked = (await calls('get_connection_state')).length;
    await emit('ov-status', 'Signed in — waiting for timer');
    await page.waitForFunction(
      (n) => window.__ovStandIn.calls('get_connection_state').some((c, i) => i >= n && c.outcome === 'rejected'),
      asked,
    );
    await settle(page);
    assert.equal(await page.locator('.screen-reconnect').count(), 1);
  });

  test('disconnected with an open session: the layout stays and the banner reconnects', async () => {
    const { page, calls } = await open({
      state: { ...SIGNED_IN, connectionState: 'disconnected', sessionState: 'active', sessionId: 's1', taskId: 't-hero', statusText: 'Task session active' },
      answers: answers({ reconnect: { delayMs: 500 } }),
    });
    await page.getByText('Connection lost — time is still being counted locally.', { exact: true }).waitFor();
    assert.equal(await page.locator('.sidebar-footer .status-dot').getAttribute('title'), 'Offline');
    await page.getByRole('button', { name: 'Reconnect' }).click();
    await page.getByRole('button', { name: 'Reconnecting…' }).waitFor();
    await page.getByText('Connection lost — time is still being counted locally.').waitFor({ state: 'detached' });
    assert.equal((await calls('reconnect')).length, 1);
  });
});
