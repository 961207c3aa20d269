// Requesting time off and submitting the timesheet, through the page's dialog handlers on a small bench page
// built from the page's sources (the profile view that shows these buttons is built separately).
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { build } from 'vite';
import { launchBrowser, openPage, startServer } from './harness.js';

const BENCH = fileURLToPath(new URL('../fixtures/profile-actions/', import.meta.url));
let outDir;
let server;
let browser;

before(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'ov-profile-bench-'));
  await build({
    configFile: false,
    root: BENCH,
    logLevel: 'error',
    esbuild: { jsx: 'automatic' },
    build: { outDir, emptyOutDir: true },
  });
  server = await startServer(outDir);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  server?.close();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

const policy = (policyId, policyName) => ({ policyId, policyName, balanceDays: 5, entitlementDays: 20 });
const workspace = (self) => ({
  self: { timeOff: [], timesheet: null, earnings: { currency: '', hourlyRate: 0, weekAmount: 0, monthAmount: 0 }, ...self },
  team: null,
  approvals: null,
  pulse: null,
  capabilities: { canLogManualTime: false },
});
const TIMESHEET = { periodStart: '2026-03-02', periodEnd: '2026-03-08', status: 'draft', totalHours: 12.5 };
const LATE_EVENING_WEST = { timezoneId: 'America/Los_Angeles', fixedTime: new Date('2026-03-03T05:30:00Z') };

async function openBench(self, options = {}) {
  const opened = await openPage(browser, server, {
    answers: { get_agent_workspace: { value: workspace(self) } },
    ...options,
  });
  await opened.page.locator('main[data-loaded="yes"]').waitFor();
  return opened;
}

const finish = async ({ pageErrors, violations, close }) => {
  const seen = await violations();
  await close();
  assert.deepEqual(seen, [], 'content-policy violations');
  assert.deepEqual(pageErrors, [], 'uncaught page errors');
};

describe('time off', () => {
  test('two policies: the member chooses; dates on the UTC day; the end may not come before the start', async () => {
    const opened = await openBench({ timeOff: [policy('pto', 'Vacation'), policy('sick', 'Sick leave')] }, LATE_EVENING_WEST);
    const { page, calls, script } = opened;
    await page.getByRole('button', { name: 'Request time off' }).click();
    const card = page.getByRole('dialog', { name: 'Request time off', exact: true });
    assert.equal(await card.getAttribute('aria-modal'), 'true');
    assert.match(await card.innerText(), /Goes to whoever approves leave for you\./);
    assert.deepEqual(await card.getByLabel('Policy').locator('option').allTextContents(), [
      'Select a policy…',
      'Vacation',
      'Sick leave',
    ]);
    assert.equal(await card.getByLabel('Policy').inputValue(), '');
    assert.equal(await card.getByLabel('From').inputValue(), '2026-03-03');
    assert.equal(await card.getByLabel('To').inputValue(), '2026-03-03');
    const send = card.getByRole('button', { name: 'Send request' });
    assert.ok(await send.isDisabled(), 'no policy chosen');

    await card.getByLabel('Policy').selectOption('sick');
    assert.ok(await send.isEnabled());
    await card.getByLabel('From').fill('2026-03-10');
    await card.getByText("The end date can't be before the start date.", { exact: true }).waitFor();
    assert.ok(await send.isDisabled());
    await card.getByLabel('Note').press('Enter');
    assert.equal((await calls('request_time_off')).length, 0);

    await card.getByLabel('To').fill('2026-03-12');
    assert.equal(await card.getByText("The end date can't be before the start date.").count(), 0);
    await card.getByLabel('Note').fill('  dentist  ');
    script('request_time_off', { reject: 'Overlaps an approved request' });
    await card.getByLabel('Note').press('Enter');
    await card.getByRole('alert').filter({ hasText: 'Could not submit the request' }).waitFor();

    script('request_time_off', { value: null, delayMs: 300 });
    const reloads = (await calls('get_agent_workspace')).length;
    await send.click();
    await card.getByRole('button', { name: 'Sending…' }).waitFor();
    await page.locator('.ov-toast-card.success', { hasText: 'Time-off request sent' }).waitFor();
    await card.waitFor({ state: 'detached' });
    const sent = (await calls('request_time_off')).map((c) => c.args);
    assert.deepEqual(sent[1], { policyId: 'sick', startDate: '2026-03-10', endDate: '2026-03-12', note: 'dentist' });
    await page.waitForFunction((n) => window.__ovStandIn.calls('get_agent_workspace').length > n, reloads);
    await finish(opened);
  });

  test('a single policy is preselected', async () => {
    const opened = await openBench({ timeOff: [policy('pto', 'Vacation')] });
    await opened.page.getByRole('button', { name: 'Request time off' }).click();
    const card = opened.page.getByRole('dialog', { name: 'Request time off' });
    assert.equal(await card.getByLabel('Policy').inputValue(), 'pto');
    assert.ok(await card.getByRole('button', { name: 'Send request' }).isEnabled());
    await card.getByRole('button', { name: 'Cancel' }).click();
    await card.waitFor({ state: 'detached' });
    await finish(opened);
  });
});

describe('timesheet', () => {
  test('one submit at a time with the period; success reloads the workspace, failure shows the fallback', async () => {
    const opened = await openBench({ timesheet: TIMESHEET });
    const { page, calls, script } = opened;
    const submit = page.getByRole('button', { name: 'Submit timesheet' });
    script('submit_timesheet', { value: null, delayMs: 400 });
    const reloads = (await calls('get_agent_workspace')).length;
    await submit.click();
    const pending = page.getByRole('button', { name: 'Submitting…' });
    await pending.waitFor();
    assert.ok(await pending.isDisabled());
    await pending.click({ force: true });
    await page.locator('.ov-toast-card.success', { hasText: 'Timesheet submitted' }).waitFor();
    assert.deepEqual(
      (await calls('submit_timesheet')).map((c) => c.args),
      [{ periodStart: '2026-03-02', periodEnd: '2026-03-08' }],
    );
    await page.waitForFunction((n) => window.__ovStandIn.calls('get_agent_workspace').length > n, reloads);

    script('submit_timesheet', { reject: 'Timesheet already submitted' });
    await submit.click();
    await page.locator('.ov-toast-card.error', { hasText: 'Could not submit the timesheet' }).waitFor();
    assert.ok(await submit.isEnabled());
    await finish(opened);
  });

  test('without a timesheet nothing is sent', async () => {
    const opened = await openBench({});
    await opened.page.getByRole('button', { name: 'Submit timesheet' }).click();
    await opened.page.waitForTimeout(200);
    assert.equal((await opened.calls('submit_timesheet')).length, 0);
    await finish(opened);
  });
});
