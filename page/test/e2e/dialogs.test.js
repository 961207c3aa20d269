// The workspace dialogs and the time-zone picker with the stand-in: arguments sent, disabled states, Enter,
// toasts, failure texts, and dates taken in UTC on a machine west of UTC late in the evening.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageSuite } from './harness.js';
import { SIGNED_IN, project as homeProject } from './fixtures.js';

const { open } = pageSuite();

// 05:30 UTC on 3 March is 21:30 on 2 March in Los Angeles.
const LATE_EVENING_WEST = { timezoneId: 'America/Los_Angeles', fixedTime: new Date('2026-03-03T05:30:00Z') };
const UTC_DAY = '2026-03-03';

// Here most projects let the member create tasks.
const project = (id, name, extra = {}) => homeProject(id, name, { canCreateTasks: true, ...extra });

const PROJECTS = [
  project('p-web', 'Website'),
  project('p-app', 'App', { canCreateTasks: false }),
  project('p-calls', 'Calls', { hasTasks: false, requireTaskToTrack: false }),
  project('p-docs', 'Docs'),
];
const TASKS = [{ id: 't-1', title: 'Hero image', status: 'todo', projectId: 'p-docs' }];
const SUMMARY = { activityWeekPercent: 10, weeklyActivity: [], recentProjects: [{ id: 'p-docs', progress: 5 }] };

const workspace = (extra = {}) => ({
  self: { timeOff: [], timesheet: null, earnings: { currency: '', hourlyRate: 0, weekAmount: 0, monthAmount: 0 } },
  team: null,
  approvals: null,
  pulse: null,
  capabilities: { canLogManualTime: true },
  ...extra,
});

const ANSWERS = {
  list_projects: { value: PROJECTS },
  list_tasks: { value: TASKS },
  get_dashboard_summary: { value: SUMMARY },
  get_agent_workspace: { value: workspace() },
};

const argsOf = async (calls, name) => (await calls(name)).map((c) => c.args);
const dialog = (page, name) => page.getByRole('dialog', { name, exact: true });

describe('new task', () => {
  test('the row button opens the dialog without selecting the row; a self-assigned task is selected', async () => {
    const { page, calls, script } = await open({ state: SIGNED_IN, answers: ANSWERS, ...LATE_EVENING_WEST });
    await page.locator('.project-row').first().waitFor();
    // Only rows with tasks that the member may create tasks in have the button.
    const buttons = await page.getByRole('button', { name: /^New task in / }).evaluateAll((b) => b.map((x) => x.getAttribute('aria-label')));
    assert.deepEqual(buttons, ['New task in Docs', 'New task in Website']);

    await page.getByRole('button', { name: 'New task in Website' }).click();
    const card = dialog(page, 'New task');
    await card.waitFor();
    assert.equal(await card.getAttribute('aria-modal'), 'true');
    assert.equal(await page.locator('.project-row.active').count(), 0, 'the row was not selected');
    assert.match(await card.innerText(), /Adding a task to Website\./);
    const title = card.getByLabel('Title');
    assert.ok(await title.evaluate((e) => e === document.activeElement), 'the title takes focus');
    const create = card.getByRole('button', { name: 'Create task' });
    assert.ok(await create.isDisabled(), 'no title yet');
    await title.fill('   ');
    assert.ok(await create.isDisabled(), 'a blank title');
    await title.press('Enter');
    assert.equal((await calls('create_task')).length, 0);

    await title.fill('  Landing copy  ');
    await card.getByLabel('Estimate (hours, optional)').fill('0');
    await card.getByLabel('Priority').selectOption('urgent');
    await card.getByLabel('Due date (optional)').fill('2026-03-20');
    const created = { id: 't-new', title: 'Landing copy', status: 'todo', projectId: 'p-web' };
    script('create_task', { value: { task: created, selfAssigned: true }, delayMs: 300 });
    // The host answers the task list some time later, as a real one does.
    script('list_tasks', { value: [...TASKS, created], delayMs: 200 });
    await title.press('Enter');
    await card.getByRole('button', { name: 'Creating…' }).waitFor();
    assert.ok(await card.getByRole('button', { name: 'Cancel' }).isDisabled());
    await page.locator('.ov-toast-card.success', { hasText: '"Landing copy" created' }).waitFor();
    await dialog(page, 'New task').waitFor({ state: 'detached' });
    assert.deepEqual(await argsOf(calls, 'create_task'), [
      {
        projectId: 'p-web',
        title: 'Landing copy',
        estimateHours: null,
        description: null,
        priority: 'urgent',
        dueDate: '2026-03-20',
      },
    ]);
    await page.locator('.task-row.active[data-task-id="t-new"]').waitFor();
    await page.locator('.project-row.active[data-project-id="p-web"]').waitFor();

    // Opened again: every field empty and the priority back to medium.
    await page.getByRole('button', { name: 'New task in Docs' }).click();
    const again = dialog(page, 'New task');
    assert.equal(await again.getByLabel('Title').inputValue(), '');
    assert.equal(await again.getByLabel('Priority').inputValue(), 'medium');
    await again.getByLabel('Title').fill('Spec');
    await again.getByLabel('Estimate (hours, optional)').fill('2.5');
    await again.getByLabel('Description (optional)').fill('  both pages ');
    script('create_task', { value: { task: { ...created, id: 't-2', title: 'Spec' }, selfAssigned: true } });
    await again.getByLabel('Estimate (hours, optional)').press('Enter');
    await dialog(page, 'New task').waitFor({ state: 'detached' });
    const second = (await argsOf(calls, 'create_task'))[1];
    assert.equal(second.estimateHours, 2.5);
    assert.equal(second.description, 'both pages');
    assert.equal(second.priority, 'medium');
    assert.equal(second.dueDate, null);
  });

  test('unassigned: the long message and nothing selected; failures show the fallback and keep the dialog', async () => {
    const { page, calls, script } = await open({ state: SIGNED_IN, answers: ANSWERS });
    await page.getByRole('button', { name: 'New task in Docs' }).click();
    const card = dialog(page, 'New task');
    await card.getByLabel('Title').fill('Orphan');

    script('create_task', { reject: 'Project not found' });
    await card.getByRole('button', { name: 'Create task' }).click();
    await card.getByRole('alert').filter({ hasText: 'Could not create the task' }).waitFor();
    assert.equal(await card.getByLabel('Title').inputValue(), 'Orphan', 'the dialog keeps what was typed');

    script('create_task', { value: { task: { id: 't-9', title: 'Orphan', status: '', projectId: 'p-docs' }, selfAssigned: false } });
    const loadsBefore = (await calls('list_tasks')).length;
    await card.getByRole('button', { name: 'Create task' }).click();
    await page
      .locator('.ov-toast-card.message', {
        hasText:
          '"Orphan" created, but couldn\'t be assigned to you automatically — open it from the web app to assign it.',
      })
      .waitFor();
    await card.waitFor({ state: 'detached' });
    assert.ok((await calls('list_tasks')).length > loadsBefore, 'the tasks loader ran');
    assert.equal(await page.locator('.task-row.active').count(), 0);

    await page.getByRole('button', { name: 'New task in Docs' }).click();
    await dialog(page, 'New task').getByRole('button', { name: 'Cancel' }).click();
    await dialog(page, 'New task').waitFor({ state: 'detached' });
  });
});

describe('log time', () => {
  test('hidden unless the workspace allows manual time', async () => {
    const { page, calls } = await open({
      state: SIGNED_IN,
      answers: { ...ANSWERS, get_agent_workspace: { value: workspace({ capabilities: { canLogManualTime: false } }) } },
    });
    await page.locator('.project-row').first().waitFor();
    await page.waitForFunction(() => window.__ovStandIn.calls('get_agent_workspace').some((c) => c.settledAt));
    assert.equal((await calls('get_agent_workspace')).length > 0, true);
    assert.equal(await page.getByRole('button', { name: "Log time that wasn't tracked" }).count(), 0);
  });

  test('1.5 hours on the UTC date: 5400 seconds, the toast, limits and workspace reloaded', async () => {
    const team = {
      teamCount: 1,
      members: [
        { memberId: 'm-ana', name: 'Ana', trackingNow: false, onBreak: false, activeSecondsToday: 0 },
        { memberId: 'm-bo', name: 'Bo', trackingNow: true, onBreak: false, activeSecondsToday: 60 },
      ],
      trackingNowCount: 1,
      notStartedCount: 1,
      totalActiveSecondsToday: 60,
    };
    const { page, calls, script } = await open({
      state: SIGNED_IN,
      answers: { ...ANSWERS, get_agent_workspace: { value: workspace({ team }) } },
      ...LATE_EVENING_WEST,
    });
    await page.getByRole('button', { name: "Log time that wasn't tracked" }).click();
    const card = dialog(page, 'Log time');
    await card.waitFor();
    assert.match(await card.innerText(), /Time that was worked but never tracked\./);
    assert.deepEqual(await card.getByLabel('Member').locator('option').allTextContents(), ['Me', 'Ana', 'Bo']);
    assert.deepEqual(await card.getByLabel('Project').locator('option').allTextContents(), [
      'Select a project…',
      'Docs',
      'App',
      'Calls',
      'Website',
    ]);
    assert.equal(await card.getByLabel('Date').inputValue(), UTC_DAY);
    assert.equal(await card.getByLabel('Project').inputValue(), '', 'nothing selected, no project');

    const save = card.getByRole('button', { name: 'Log time' });
    const described = card.getByLabel('What was worked on');
    await card.getByLabel('Hours').fill('1.5');
    assert.ok(await save.isDisabled(), 'no project');
    await card.getByLabel('Project').selectOption('p-calls');
    assert.ok(await save.isEnabled());
    for (const hours of ['0', '-1', '']) {
      await card.getByLabel('Hours').fill(hours);
      assert.ok(await save.isDisabled(), `hours ${JSON.stringify(hours)}`);
    }
    await described.press('Enter');
    assert.equal((await calls('create_time_entry')).length, 0);

    await card.getByLabel('Hours').fill('1.5');
    await described.fill('  phone follow-ups ');
    const limitsBefore = (await calls('get_member_limits')).length;
    const workspaceBefore = (await calls('get_agent_workspace')).length;
    script('create_time_entry', { value: null, delayMs: 300 });
    await described.press('Enter');
    await card.getByRole('button', { name: 'Saving…' }).waitFor();
    await page.locator('.ov-toast-card.success', { hasText: 'Logged 1h 30m' }).waitFor();
    await card.waitFor({ state: 'detached' });
    assert.deepEqual(await argsOf(calls, 'create_time_entry'), [
      { memberId: '', projectId: 'p-calls', taskId: null, date: UTC_DAY, durationSeconds: 5400, description: 'phone follow-ups' },
    ]);
    await page.waitForFunction(
      ([l, w]) =>
        window.__ovStandIn.calls('get_member_limits').length > l && window.__ovStandIn.calls('get_agent_workspace').length > w,
      [limitsBefore, workspaceBefore],
    );

    // Another member, and a host text that the page replaces with its own.
    await page.getByRole('button', { name: "Log time that wasn't tracked" }).click();
    const next = dialog(page, 'Log time');
    await next.getByLabel('Member').selectOption('m-bo');
    await next.getByLabel('Project').selectOption('p-docs');
    await next.getByLabel('Hours').fill('0.25');
    script('create_time_entry', { reject: 'Entry overlaps another' });
    await next.getByRole('button', { name: 'Log time' }).click();
    await next.getByRole('alert').filter({ hasText: 'Could not save the time entry' }).waitFor();
    const sent = (await argsOf(calls, 'create_time_entry'))[1];
    assert.equal(sent.memberId, 'm-bo');
    assert.equal(sent.durationSeconds, 900);
    assert.equal(sent.description, '');
  });

  test('the selected project is preselected; a time-out is told in words', async () => {
    const { page, script } = await open({ state: SIGNED_IN, answers: ANSWERS, clock: true });
    await page.locator('.task-row[data-task-id="t-1"] button').click();
    await page.locator('.project-row.active[data-project-id="p-docs"]').waitFor();
    await page.getByRole('button', { name: "Log time that wasn't tracked" }).click();
    const card = dialog(page, 'Log time');
    assert.equal(await card.getByLabel('Project').inputValue(), 'p-docs');
    assert.equal(await card.getByLabel('Member').count(), 0, 'no team, no member choice');
    assert.equal(await card.getByLabel('Date').inputValue(), '2025-03-03');
    await card.getByLabel('Hours').fill('2');
    script('create_time_entry', { never: true });
    await card.getByRole('button', { name: 'Log time' }).click();
    await page.clock.runFor(25000);
    await card.getByRole('alert').filter({ hasText: 'The server did not answer in time.' }).waitFor();
    assert.ok(await card.getByRole('button', { name: 'Log time' }).isEnabled(), 'saving ended');
  });
});

describe('keyboard', () => {
  // Where focus is: inside which dialog (by its label), or the element's own label or text.
  const focusIs = (page) =>
    page.evaluate(() => {
      const el = document.activeElement;
      const card = el?.closest('[role="dialog"]');
      const name = el?.getAttribute('aria-label') || el?.labels?.[0]?.textContent || el?.textContent?.trim() || el?.tagName;
      return card ? `${card.getAttribute('aria-label') || card.querySelector('h2')?.textContent}: ${name}` : `outside: ${name}`;
    });

  async function tabAround(page, presses, key = 'Tab') {
    const seen = [];
    for (let i = 0; i < presses; i += 1) {
      await page.keyboard.press(key);
      seen.push(await focusIs(page));
    }
    return seen;
  }

  test('each dialog: its first field takes focus, Tab stays inside, Escape cancels, focus goes back', async () => {
    const team = { teamCount: 1, members: [{ memberId: 'm-ana', name: 'Ana', trackingNow: false, onBreak: false, activeSecondsToday: 0 }] };
    const timeOff = [{ policyId: 'pol-1', policyName: 'Vacation', balanceDays: 3, entitlementDays: 20 }];
    const { page } = await open({
      state: SIGNED_IN,
      answers: {
        ...ANSWERS,
        get_agent_workspace: { value: workspace({ team, self: { ...workspace().self, timeOff } }) },
      },
    });
    await page.locator('.project-row').first().waitFor();
    const cases = [
      ["Log time that wasn't tracked", 'Log time', 'Log time: Member'],
      ['New task in Website', 'New task', 'New task: Title'],
    ];
    for (const [opener, name, first] of cases) {
      const button = page.getByRole('button', { name: opener });
      await button.focus();
      await page.keyboard.press('Enter');
      await dialog(page, name).waitFor();
      assert.equal(await focusIs(page), first, `${name}: its first field`);
      const forwards = await tabAround(page, 12);
      const backwards = await tabAround(page, 12, 'Shift+Tab');
      for (const where of [...forwards, ...backwards]) assert.ok(where.startsWith(`${name}: `), `${name}: ${where}`);
      assert.ok(new Set(forwards).size >= 4, `${name} goes round its fields: ${forwards}`);
      await page.keyboard.press('Escape');
      await dialog(page, name).waitFor({ state: 'detached' });
      assert.equal(await focusIs(page), `outside: ${opener}`, `${name}: focus back on its opener`);
    }

    // Time off, from the profile.
    await page.locator('button[title="View profile"]').click();
    const request = page.getByRole('button', { name: 'Request time off' });
    await request.focus();
    await page.keyboard.press('Enter');
    await dialog(page, 'Request time off').waitFor();
    assert.equal(await focusIs(page), 'Request time off: Policy');
    for (const where of await tabAround(page, 10)) assert.ok(where.startsWith('Request time off: '), where);
    await page.keyboard.press('Escape');
    await dialog(page, 'Request time off').waitFor({ state: 'detached' });
    assert.equal(await focusIs(page), 'outside: Request time off');
  });

  test('Tab cannot reach the header behind the stop-note dialog, so Enter opens no second dialog', async () => {
    const { page, calls } = await open({
      state: SIGNED_IN,
      answers: { ...ANSWERS, list_projects: { value: [project('p-docs', 'Docs', { requireStopNote: true })] } },
    });
    await page.locator('.task-row[data-task-id="t-1"] button').click();
    await page.getByRole('button', { name: 'Start tracking' }).click();
    await page.getByRole('button', { name: 'Stop' }).click();
    const card = dialog(page, 'What did you work on?');
    await card.waitFor();
    assert.equal(await focusIs(page), 'What did you work on?: TEXTAREA', 'the note takes focus');
    // The note, "Keep tracking", and ("Stop tracking" being disabled while the note is blank) the note again.
    assert.deepEqual(await tabAround(page, 3), [
      'What did you work on?: Keep tracking',
      'What did you work on?: TEXTAREA',
      'What did you work on?: Keep tracking',
    ]);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.equal(await page.getByRole('dialog').count(), 1, 'no dialog opened behind the backdrop');
    assert.equal(await card.locator('textarea').inputValue(), '\n', 'Enter went into the note');
    await page.keyboard.press('Escape');
    await card.waitFor({ state: 'detached' });
    assert.equal(await focusIs(page), 'outside: Stop', 'Escape kept tracking and gave focus back to Stop');
    assert.equal((await calls('stop_session')).length, 0);
  });

  test('Escape does nothing while a write runs', async () => {
    const { page, calls, script } = await open({ state: SIGNED_IN, answers: ANSWERS });
    await page.locator('.project-row').first().waitFor();
    await page.getByRole('button', { name: "Log time that wasn't tracked" }).click();
    const card = dialog(page, 'Log time');
    await card.getByLabel('Project').selectOption('p-web');
    await card.getByLabel('Hours').fill('2');
    script('create_time_entry', { value: null, delayMs: 1000 });
    await card.getByRole('button', { name: 'Log time' }).click();
    await card.getByRole('button', { name: 'Saving…' }).waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.ov-toast-card.success', { hasText: 'Logged 2h' }).waitFor();
    assert.equal((await calls('create_time_entry')).length, 1, 'the save was not cancelled');
  });
});

describe('time-zone picker', () => {
  // Chromium, like WebKit, lists older spellings: "Asia/Calcutta", "Asia/Katmandu".
  const PROFILE = { name: 'Dana', email: 'd@example.com', avatarUrl: '', role: '', status: '', dateAdded: '', phone: '', teams: 0, timezone: 'Europe/Paris' };

  async function openPicker(extraAnswers = {}) {
    const opened = await open({
      state: SIGNED_IN,
      answers: { ...ANSWERS, get_member_profile: { value: PROFILE }, ...extraAnswers },
      ...LATE_EVENING_WEST,
    });
    await opened.page.locator('.task-row[data-task-id="t-1"] button').click();
    return opened;
  }

  test('the trigger, the filter, choosing, and the same zone saves nothing', async () => {
    const { page, calls, script } = await openPicker();
    const trigger = page.getByRole('button', { name: 'Timezone: Europe/Paris. Change' });
    await trigger.waitFor();
    assert.equal(
      await trigger.getAttribute('title'),
      'Timezone: Europe/Paris (GMT+01:00) - your day boundaries are resolved in this zone',
    );
    assert.match(await trigger.innerText(), /6:30 AM\s*Paris · GMT\+01:00/);

    await trigger.click();
    const menu = dialog(page, 'Choose a timezone');
    const search = menu.getByPlaceholder('Search city, country or offset');
    assert.ok(await search.evaluate((e) => e === document.activeElement), 'the search takes focus');
    assert.match(await menu.innerText(), /Changing this re-dates work already tracked today\./);
    const options = () => menu.getByRole('option').evaluateAll((o) => o.map((x) => x.dataset.zone));
    const selected = await menu.getByRole('option', { selected: true }).evaluateAll((o) => o.map((x) => x.dataset.zone));
    assert.deepEqual(selected, ['Europe/Paris']);

    await search.fill('south korea');
    assert.deepEqual(await options(), ['Asia/Seoul']);
    await search.fill('TX');
    assert.ok((await options()).includes('America/Chicago'));
    await search.fill('+05:45');
    assert.deepEqual(await options(), ['Asia/Katmandu']);
    await search.fill('port of spain');
    assert.equal(await menu.getByRole('option').first().innerText().then((t) => t.split('\n')[0]), 'America/Port of Spain');
    await search.fill('atlantis');
    await menu.getByText('No timezone matches that.', { exact: true }).waitFor();

    // The current zone: closes, saves nothing.
    await search.fill('paris');
    await menu.getByRole('option', { name: /Europe\/Paris/ }).click();
    await menu.waitFor({ state: 'detached' });
    assert.equal((await calls('set_member_timezone')).length, 0);

    // Another zone: saved, then the profile and the day-boundary figures again.
    await trigger.click();
    assert.equal(await search.inputValue(), '', 'closing emptied the search');
    await search.fill('india');
    assert.ok((await options()).includes('Asia/Calcutta'), 'India by its listed spelling');
    // The service answers the zone under its current name.
    const after = { ...PROFILE, timezone: 'Asia/Kolkata' };
    script('set_member_timezone', { value: null, delayMs: 200 });
    script('get_member_profile', { value: after });
    const dashboardsBefore = (await calls('get_dashboard_summary')).length;
    await menu.getByRole('option', { name: /Asia\/Calcutta/ }).click();
    await page.getByRole('button', { name: 'Timezone: Europe/Paris. Change' }).and(page.locator(':disabled')).waitFor();
    const kolkata = page.getByRole('button', { name: 'Timezone: Asia/Kolkata. Change' });
    await kolkata.waitFor();
    assert.deepEqual(await argsOf(calls, 'set_member_timezone'), [{ timezone: 'Asia/Calcutta' }]);
    await page.waitForFunction((n) => window.__ovStandIn.calls('get_dashboard_summary').length > n, dashboardsBefore);
    assert.ok((await calls('get_member_limits')).length > 0);

    // The listed spelling of the member's zone is the marked one, and choosing it saves nothing.
    await kolkata.click();
    const marked = await menu.getByRole('option', { selected: true }).evaluateAll((o) => o.map((x) => x.dataset.zone));
    assert.deepEqual(marked, ['Asia/Calcutta']);
    await menu.getByRole('option', { name: /Asia\/Calcutta/ }).click();
    assert.equal((await calls('set_member_timezone')).length, 1);
  });

  test('the zone the service accepted holds, whatever the profile read after the save does', async () => {
    const refused = { reject: 'Service unavailable' };
    const cases = [
      { name: 'the read after the save is refused', answers: [{ value: PROFILE }, refused] },
      { name: 'the read after the save answers nothing', answers: [{ value: PROFILE }, { value: null }] },
      // The first read of the profile is slow and lands after the save, with the zone from before it.
      { name: 'a read asked before the save lands after it', answers: [{ value: PROFILE, delayMs: 1500 }, refused] },
    ];
    for (const { name, answers } of cases) {
      const { page, calls, close } = await openPicker({ get_member_profile: answers });
      if (answers[0].delayMs) await page.waitForFunction(() => window.__ovStandIn.calls('get_member_profile').length === 1);
      else await page.getByRole('button', { name: 'Timezone: Europe/Paris. Change' }).waitFor();
      await page.locator('.tz-trigger').click();
      const menu = dialog(page, 'Choose a timezone');
      await menu.getByRole('searchbox').fill('berlin');
      await menu.getByRole('option', { name: /Europe\/Berlin/ }).click();
      await page.getByRole('button', { name: 'Timezone: Europe/Berlin. Change' }).and(page.locator(':enabled')).waitFor();
      await page.waitForFunction(
        () => window.__ovStandIn.calls('get_member_profile').length >= 2 && window.__ovStandIn.calls('get_member_profile').every((c) => c.settledAt),
      );
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
      assert.deepEqual(await argsOf(calls, 'set_member_timezone'), [{ timezone: 'Europe/Berlin' }], name);
      assert.equal(await page.locator('.tz-trigger').getAttribute('aria-label'), 'Timezone: Europe/Berlin. Change', name);
      // 05:30 UTC is 6:30 AM in Berlin.
      assert.equal(await page.locator('.header-time').textContent(), '6:30 AM', name);
      if (name !== cases.at(-1).name) await close(); // the suite checks and closes the last one
    }
  });

  test('Escape and a press outside close the menu; a refused zone raises an error toast', async () => {
    const { page, calls, script } = await openPicker();
    const trigger = page.getByRole('button', { name: 'Timezone: Europe/Paris. Change' });
    await trigger.click();
    const menu = dialog(page, 'Choose a timezone');
    await menu.getByRole('searchbox').fill('tok');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    await trigger.click();
    assert.equal(await menu.getByRole('searchbox').inputValue(), '');
    await page.mouse.click(5, 700);
    await menu.waitFor({ state: 'detached' });

    await trigger.click();
    await menu.getByRole('searchbox').fill('tokyo');
    script('set_member_timezone', { reject: 'Unknown timezone' });
    await menu.getByRole('option', { name: /Asia\/Tokyo/ }).click();
    await page.locator('.ov-toast-card.error', { hasText: 'Unknown timezone' }).waitFor();
    assert.equal((await calls('set_member_timezone')).length, 1);
    await trigger.waitFor();
    assert.ok(await trigger.isEnabled(), 'saving ended, the old zone stays');

    await trigger.click();
    await menu.getByRole('searchbox').fill('tokyo');
    script('set_member_timezone', { reject: { code: 500 } });
    await menu.getByRole('option', { name: /Asia\/Tokyo/ }).click();
    await page.locator('.ov-toast-card.error', { hasText: 'Could not save your timezone.' }).waitFor();
  });

  test('from the keyboard alone: arrows move through the matches, Enter chooses, Escape and Tab close', async () => {
    const { page, calls } = await openPicker();
    const trigger = page.getByRole('button', { name: 'Timezone: Europe/Paris. Change' });
    await trigger.focus();
    await page.keyboard.press('Enter');
    const menu = dialog(page, 'Choose a timezone');
    const search = menu.getByRole('searchbox');
    assert.ok(await search.evaluate((e) => e === document.activeElement));
    const active = () => menu.locator('[role="option"].active').evaluateAll((o) => o.map((x) => x.dataset.zone));
    const pointedAt = () =>
      search.evaluate((e) => document.getElementById(e.getAttribute('aria-activedescendant'))?.dataset.zone ?? null);
    assert.deepEqual(await active(), ['Europe/Paris'], 'the current zone is where the keys start');

    await page.keyboard.type('new');
    const matches = await menu.getByRole('option').evaluateAll((o) => o.map((x) => x.dataset.zone));
    assert.ok(matches.length >= 3, matches.join());
    assert.deepEqual(await active(), [matches[0]], 'typing puts the keys on the first match');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await active(), [matches[1]]);
    assert.equal(await pointedAt(), matches[1], 'the field names the active option');
    await page.keyboard.press('End');
    assert.deepEqual(await active(), [matches.at(-1)]);
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await active(), [matches.at(-1)], 'the last match stays the last');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await menu.waitFor({ state: 'detached' });
    assert.deepEqual(await argsOf(calls, 'set_member_timezone'), [{ timezone: matches[1] }]);

    // Escape closes and gives focus back to the trigger; Tab closes on its way out.
    const again = page.locator('.tz-trigger');
    await again.and(page.locator(':enabled')).waitFor();
    await again.focus();
    await page.keyboard.press('Enter');
    await menu.waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.ok(await again.evaluate((e) => e === document.activeElement), 'focus back on the trigger');
    await page.keyboard.press('Enter');
    await menu.waitFor();
    await page.keyboard.press('Tab');
    await menu.waitFor({ state: 'detached' });
    assert.equal((await calls('set_member_timezone')).length, 1);
  });

  test('a zone the platform cannot format shows no time and a zero offset', async () => {
    const { page } = await openPicker({ get_member_profile: { value: { ...PROFILE, timezone: 'Mars/Olympus_Mons' } } });
    const trigger = page.getByRole('button', { name: 'Timezone: Mars/Olympus_Mons. Change' });
    assert.match(await trigger.innerText(), /--:--\s*Olympus Mons · GMT\+00:00/);
  });
});
