// The settings and profile views and the update flow of the built page, driven through the stand-in bridge.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageSuite } from './harness.js';

const { open } = pageSuite();

const SIGNED_IN = { signedIn: true, statusText: 'Signed in — waiting for timer' };
const UPDATE = { version: '1.0.4', currentVersion: '1.0.3', notes: 'Fixes' };
const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

const toast = (page, type, text) => page.locator(`.ov-toast-card.${type}`).getByText(text, { exact: true });
const shellCalls = async (calls, op) => (await calls(`shell:${op}`)).length;

// The home footer that opens these views comes with the home layout; until then the tests set the page's
// view state the way its buttons will, through the React state of the view the page shows.
async function showView(page, view) {
  await page.locator('.agent-view[data-view]').waitFor();
  await page.evaluate((wanted) => {
    const el = document.querySelector('.agent-view[data-view]');
    const key = Object.keys(el).find((k) => k.startsWith('__reactFiber$'));
    // The component that holds the view is the nearest one above with a state equal to the shown view.
    for (let fiber = el[key].return; fiber; fiber = fiber.return) {
      if (typeof fiber.type !== 'function') continue;
      for (let hook = fiber.memoizedState; hook; hook = hook.next) {
        if (hook.queue?.dispatch && hook.memoizedState === el.dataset.view) {
          hook.queue.dispatch(wanted);
          return;
        }
      }
    }
    throw new Error('no view state found');
  }, view);
  await page.locator(`.agent-view[data-view="${view}"]`).waitFor();
}

describe('updates', () => {
  test('manual checks tell the member; the start-up check stays quiet', async () => {
    const { page, script } = await open({
      state: SIGNED_IN,
      answers: { 'shell:updater:check': { reject: 'the update service answered 500' } },
    });
    const button = page.getByRole('button', { name: 'Check for updates' });
    await button.waitFor();
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.ov-toast-card').count(), 0, 'a failed start-up check shows nothing');

    await button.click();
    await toast(page, 'error', "Couldn't check for updates. Try again later.").waitFor();
    await script('shell:updater:check', { value: null });
    await button.click();
    await toast(page, 'message', "You're up to date").waitFor();
  });

  test('found during a session: downloaded once, installed and restarted when the session ends', async () => {
    const { page, calls, setState, emit } = await open({
      state: { ...SIGNED_IN, sessionState: 'active', statusText: 'Task session active' },
      answers: { 'shell:updater:check': { value: UPDATE } },
    });
    await page.getByRole('button', { name: 'Check for updates' }).waitFor();
    await page.waitForFunction(() => window.__ovStandIn.calls('shell:updater:download').length === 1);
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await toast(page, 'message', 'Update ready - it will install when you stop the timer').waitFor();
    assert.equal(await shellCalls(calls, 'updater:check'), 1, 'the pending update is taken, not checked again');
    assert.equal(await shellCalls(calls, 'updater:download'), 1, 'and not downloaded again');
    assert.deepEqual((await calls('shell:updater:download'))[0].args, { version: '1.0.4' });
    assert.equal(await shellCalls(calls, 'updater:install'), 0);

    await setState({ sessionState: 'stopped', statusText: 'Signed in — waiting for timer' });
    await emit('ov-status', 'Signed in — waiting for timer');
    await page.waitForFunction(() => window.__ovStandIn.calls('shell:process:restart').length === 1);
    const order = (await page.evaluate(() => window.__ovStandIn.log.filter((e) => e.shell).map((e) => e.shell)));
    assert.deepEqual(order, ['updater:check', 'updater:download', 'updater:install', 'process:restart']);
  });

  test('a check that answers before the first refresh does not install until the session is known', async () => {
    const { page, calls } = await open({
      clock: true,
      state: SIGNED_IN,
      answers: {
        get_profile: [{ delayMs: 4000 }, {}],
        'shell:updater:check': { value: UPDATE },
      },
    });
    await page.waitForFunction(() => window.__ovStandIn.calls('shell:updater:download').length === 1);
    await page.clock.runFor(3000);
    assert.equal(await shellCalls(calls, 'updater:install'), 0, 'no install before the session state is read');
    await page.clock.runFor(1500);
    await page.waitForFunction(() => window.__ovStandIn.calls('shell:process:restart').length === 1);
    assert.equal(await shellCalls(calls, 'updater:install'), 1);
  });
});

describe('settings', () => {
  test('a save sends the whole preferences and marks the field saved for 1600 ms', async () => {
    const { page, calls } = await open({ clock: true, state: SIGNED_IN });
    await page.locator('main.agent-tray').waitFor();
    await showView(page, 'settings');
    const launch = page.getByRole('switch', { name: 'Launch at login' });
    const hidden = page.getByRole('switch', { name: 'Start in tray' });
    await page.waitForFunction(() => !document.querySelector('.ov-switch').disabled);
    assert.equal(await launch.getAttribute('aria-checked'), 'true');
    assert.equal(await launch.getAttribute('class'), 'ov-switch on');
    await page.getByText('Open when you log in', { exact: true }).waitFor();
    assert.equal(await page.getByText('Open with Windows').count(), 0);
    assert.equal(await page.locator('.settings-code').textContent(), '/root/.orvane/agent.log');

    const stored = await page.evaluate(() => ({ ...window.__ovStandIn.state.preferences }));
    await launch.click();
    await page.waitForFunction(() => document.querySelector('.ov-switch').getAttribute('aria-checked') === 'false');
    const [saved] = await calls('save_preferences');
    assert.deepEqual(saved.args.preferences, { ...stored, launchAtLogin: false }, 'the whole record, one field changed');
    const marks = () => page.locator('.saved-mark').evaluateAll((m) => m.map((e) => e.closest('.settings-row').textContent));
    await page.locator('.saved-mark').waitFor();
    assert.deepEqual(await marks(), ['Launch at login Saved' + 'Open when you log in']);

    await page.clock.runFor(1000);
    await hidden.click();
    await page.waitForFunction(() => document.querySelectorAll('.ov-switch')[1].getAttribute('aria-checked') === 'true');
    await page.clock.runFor(700);
    assert.deepEqual(await marks(), ['Start in tray SavedHide the window on launch'], 'only the field saved last');
    await page.clock.runFor(1000);
    assert.equal(await page.locator('.saved-mark').count(), 0);
  });

  test('"Dark" recolours before the host answers and the title bar follows; failures toast', async () => {
    const { page, script } = await open({
      state: { ...SIGNED_IN, preferences: { theme: 'light' } },
      answers: { save_preferences: { delayMs: 3000 }, open_log_file: { reject: 'no log file' } },
    });
    await page.locator('main.agent-tray').waitFor();
    await showView(page, 'settings');
    await page.waitForFunction(() => !document.querySelector('.segment').disabled);
    await page.getByRole('button', { name: 'Dark', exact: true }).click();
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains('theme-dark')));
    await page.getByRole('button', { name: 'Theme: dark' }).waitFor();
    assert.ok(await page.getByRole('switch', { name: 'Auto sign-in' }).isDisabled(), 'switches wait for the save');
    await page.waitForFunction(() => document.querySelector('.segment.active')?.textContent === 'Dark');

    await script('save_preferences', { reject: 'disk full' });
    const autoSignIn = page.getByRole('switch', { name: 'Auto sign-in' });
    const before = await autoSignIn.getAttribute('aria-checked');
    await autoSignIn.click();
    await toast(page, 'error', 'Could not save this setting.').waitFor();
    assert.equal(await autoSignIn.getAttribute('aria-checked'), before, 'the stored value stays shown');

    await page.getByRole('button', { name: 'Open log file' }).click();
    await toast(page, 'message', 'No log file yet').waitFor();
    await page.getByRole('button', { name: 'Back' }).click();
    await page.locator('.agent-view[data-view="home"]').waitFor();
  });
});

describe('profile', () => {
  const memberProfile = {
    name: 'Dana Reyes',
    email: 'dana@example.com',
    avatarUrl: '',
    role: 'Engineer',
    status: 'active',
    dateAdded: '2024-02-01',
    phone: '+1 555 0100',
    teams: 2,
    timezone: 'Europe/Berlin',
  };
  const workspace = {
    self: {
      timeOff: [
        { policyId: 'p1', policyName: 'Vacation', balanceDays: 2.25, entitlementDays: 0 },
        { policyId: 'p2', policyName: 'Sick leave', balanceDays: 1, entitlementDays: 0 },
        { policyId: 'p3', policyName: 'Personal', balanceDays: 3, entitlementDays: 20 },
      ],
      timesheet: { periodStart: '2025-02-24', periodEnd: '2025-03-02', status: 'SUBMITTED', totalHours: 38 },
      earnings: { currency: 'EURO', hourlyRate: 20, weekAmount: 12.5, monthAmount: 600 },
    },
    team: null,
    approvals: null,
    pulse: null,
    capabilities: { canLogManualTime: false },
  };
  const limits = {
    dailyHours: 8,
    weeklyHours: 40,
    usesShifts: false,
    workedTodaySeconds: 3600,
    workedWeekSeconds: 36000,
    workingToday: true,
    isMakeupDay: false,
  };
  const shots = Array.from({ length: 12 }, (_, i) => ({
    id: `shot-${i + 1}`,
    capturedAt: `2025-03-0${1 + (i % 3)}T0${i % 10}:15:00Z`,
  }));

  test('identity, limits, standing and a gallery that fetches an image only when one is chosen', async () => {
    const { page, calls } = await open({
      state: SIGNED_IN,
      answers: {
        get_member_profile: { value: memberProfile },
        get_agent_workspace: { value: workspace },
        get_member_limits: { value: limits },
        get_my_screenshots: { value: shots },
        get_screenshot_image: { value: PNG },
      },
    });
    await page.locator('main.agent-tray').waitFor();
    await showView(page, 'profile');
    const card = page.locator('.agent-view[data-view="profile"]');
    await card.getByRole('heading', { name: 'Dana Reyes' }).waitFor();
    for (const text of ['Engineer', 'active', '2024-02-01', '+1 555 0100', '2 teams', 'Daily limit', 'Weekly limit',
      '8h · 1h 0s used', '2.3 days', '1 day', '3 days of 20 days', 'Awaiting approval', '2025-02-24 — 2025-03-02',
      '12.50 EURO', '600.00 EURO']) {
      await card.getByText(text, { exact: true }).first().waitFor({ timeout: 5000 });
    }
    assert.equal(await card.locator('.badge.warning', { hasText: 'Awaiting approval' }).count(), 1);
    assert.equal(await card.getByRole('button', { name: 'Submit timesheet' }).count(), 0, 'only for a draft');

    await page.waitForFunction(() => document.querySelectorAll('.shot-chip').length === 12);
    assert.deepEqual((await calls('get_my_screenshots')).map((c) => c.args), [{ limit: 12 }]);
    assert.equal((await calls('get_screenshot_image')).length, 0, 'no image before a chip is chosen');

    await page.locator('.shot-chip').nth(4).click();
    await page.getByRole('img', { name: 'Your captured screenshot' }).waitFor();
    assert.match(await page.getByRole('img', { name: 'Your captured screenshot' }).getAttribute('src'), /^blob:/);
    await page.locator('.shot-chip').nth(0).click();
    await page.locator('.shot-chip').nth(4).click();
    assert.deepEqual((await calls('get_screenshot_image')).map((c) => c.args.screenshotId), ['shot-5', 'shot-1']);
  });

  test('a failed log-out says so where the member pressed it; a successful one leads to sign-in', async () => {
    const { page, script } = await open({
      state: SIGNED_IN,
      answers: { sign_out: { reject: 'offline' }, get_member_profile: { value: memberProfile } },
    });
    await page.locator('main.agent-tray').waitFor();
    await showView(page, 'profile');
    await page.getByRole('button', { name: 'Log out' }).click();
    await toast(page, 'error', 'Could not sign out. Try again.').waitFor();
    assert.equal(await page.locator('.agent-view[data-view="profile"]').count(), 1, 'still on the profile');
    await page.getByRole('button', { name: 'Log out' }).waitFor();

    await script('sign_out', {});
    await page.getByRole('button', { name: 'Log out' }).click();
    await page.locator('.screen-signin').waitFor();
  });
});
