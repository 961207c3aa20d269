// The sign-in, reconnect and monitoring-notice screens of the built page, driven through the stand-in bridge.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageSuite } from './harness.js';

const { open } = pageSuite();

const SIGNED_IN = { signedIn: true, statusText: 'Signed in — waiting for timer' };

const toast = (page, type, text) => page.locator(`.ov-toast-card.${type}`).getByText(text, { exact: true });
const banner = (page, tone, text) => page.locator(`.auth-banner.${tone}`).getByText(text, { exact: true });
const argsOf = async (calls, key) => (await calls(key)).map((c) => c.args);

describe('sign in', () => {
  test('password sign-in: failures keep the e-mail and empty the password; success leaves the screen', async () => {
    const { page, calls } = await open({
      answers: {
        sign_in_with_password: [
          {}, // the stand-in's own answer: wrong password
          { value: { success: false } },
          { reject: 'invalid args `email` for command `sign_in_with_password`' },
          { delayMs: 1500 },
        ],
      },
    });
    const logged = [];
    page.on('console', (m) => logged.push(m.text()));
    const email = page.getByLabel('Email address');
    const password = page.getByLabel('Password', { exact: true });
    const submit = page.getByRole('button', { name: 'Sign in', exact: true });
    await email.waitFor();
    assert.ok(await submit.isDisabled(), 'nothing typed yet');
    await email.fill('dana@example.com');
    assert.ok(await submit.isDisabled(), 'no password yet');

    const failures = [
      ['Wrong-Pass-1', 'Incorrect email or password.'],
      ['Wrong-Pass-2', 'Could not sign in'],
      ['Wrong-Pass-3', 'Could not sign in. Check your connection and try again.'],
    ];
    for (const [typed, text] of failures) {
      await password.fill(typed);
      await submit.click();
      await banner(page, 'error', text).waitFor();
      await toast(page, 'error', text).waitFor();
      assert.equal(await password.inputValue(), '', text);
      assert.equal(await email.inputValue(), 'dana@example.com', text);
    }

    await password.fill('Correct-Horse-7');
    await submit.click();
    await page.getByRole('button', { name: 'Signing in…' }).waitFor();
    assert.deepEqual(
      await page.evaluate(() => ({
        fieldsDisabled: [...document.querySelectorAll('.auth-input')].every((i) => i.disabled),
        errors: document.querySelectorAll('.auth-banner.error').length,
      })),
      { fieldsDisabled: true, errors: 0 },
      'busy: fields disabled, the last error cleared',
    );
    await toast(page, 'success', 'Signed in').waitFor();
    await page.locator('main.agent-tray .view-home').waitFor();
    assert.deepEqual((await argsOf(calls, 'sign_in_with_password')).at(-1), {
      email: 'dana@example.com',
      password: 'Correct-Horse-7',
    });
    assert.ok((await calls('list_projects')).length >= 1, 'the projects are loaded once signed in');
    const leaked = logged.filter((line) => /Wrong-Pass|Correct-Horse/.test(line));
    assert.deepEqual(leaked, [], 'passwords never reach the console');
  });

  test('Google and Apple send their hints, the browser link none; a pending link offers its page again', async () => {
    const { page, calls } = await open({
      answers: { sign_in: [{ value: { success: false } }, { reject: 'command sign_in not found' }, {}] },
    });
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    await banner(page, 'error', 'Sign-in failed').waitFor();
    await page.getByRole('button', { name: 'Continue with Apple' }).click();
    await banner(page, 'error', 'Sign-in is not ready yet. Reopen the agent and try again.').waitFor();
    await toast(page, 'error', 'Sign-in is not ready yet. Reopen the agent and try again.').waitFor();
    await page.getByRole('button', { name: 'Link account via browser' }).click();
    await page.getByRole('button', { name: 'Open link page' }).click();
    await page.waitForFunction(() => window.__ovStandIn.calls('sign_in').length === 4);
    assert.deepEqual(await argsOf(calls, 'sign_in'), [
      { hint: 'provider=google' },
      { hint: 'provider=apple' },
      { hint: null },
      { hint: null },
    ]);
    assert.equal(await page.locator('.auth-banner.error').count(), 0);
    await page.locator('.screen-signin').waitFor();
  });

  test('create an account: every field required, passwords must match, the meter informs, nothing trimmed', async () => {
    const { page, calls } = await open({
      answers: {
        sign_up_with_password: [{ value: { success: false, error: 'This email is already registered.' } }, {}],
      },
    });
    await page.getByRole('button', { name: 'Create account' }).click();
    await page.getByRole('heading', { name: 'Create account' }).waitFor();
    const submit = page.getByRole('button', { name: 'Create account', exact: true });
    const fields = {
      'First name': ' Dana ',
      'Last name': 'Reyes',
      'Phone number': '+1 555 0100',
      'Email address': 'dana@example.com',
      Password: 'Tr0ub4dor!',
    };
    for (const [label, value] of Object.entries(fields)) {
      await page.getByLabel(label, { exact: true }).fill(value);
      assert.ok(await submit.isDisabled(), `still disabled after ${label}`);
    }
    const confirm = page.getByLabel('Confirm password');
    await confirm.fill('Tr0ub4dor?');
    assert.equal(await page.locator('.auth-strength-word').textContent(), 'Almost there');
    await submit.click();
    await banner(page, 'error', 'Passwords do not match').waitFor();
    assert.equal(await page.locator('.ov-toast-card').count(), 0, 'a mismatch is shown only in the form');
    assert.equal((await calls('sign_up_with_password')).length, 0);

    await confirm.fill('Tr0ub4dor!');
    assert.equal(await page.locator('.auth-banner').count(), 0, 'typing clears the form error');
    assert.equal(await page.locator('.auth-strength-word').textContent(), 'Strong');
    assert.equal(await page.locator('.auth-rules li.passed').count(), 7);

    await submit.click();
    await banner(page, 'error', 'This email is already registered.').waitFor();
    await toast(page, 'error', 'This email is already registered.').waitFor();
    assert.equal(await page.getByLabel('First name').inputValue(), ' Dana ', 'fields kept after a failure');

    await submit.click();
    await toast(page, 'success', 'Account created — sign in with your new account').waitFor();
    await banner(page, 'success', 'Your account is ready. Sign in with your email and password.').waitFor();
    assert.deepEqual((await argsOf(calls, 'sign_up_with_password')).at(-1), {
      firstName: ' Dana ',
      lastName: 'Reyes',
      phone: '+1 555 0100',
      email: 'dana@example.com',
      password: 'Tr0ub4dor!',
    });
    // The host does not sign the new account in: the form stays, emptied.
    for (const label of [...Object.keys(fields), 'Confirm password']) {
      assert.equal(await page.getByLabel(label, { exact: true }).inputValue(), '', label);
    }
    assert.ok(await page.getByRole('heading', { name: 'Create account' }).isVisible());
    assert.equal(await page.locator('.ov-toast-card', { hasText: 'signed in' }).count(), 0);
  });

  test('password reset: failures say so; switching forms clears the texts but keeps the fields', async () => {
    const { page, calls } = await open({
      answers: { send_password_reset: [{ reject: 'offline' }, { value: { success: false } }, {}] },
    });
    await page.getByRole('button', { name: 'Forgot password?' }).click();
    const submit = page.getByRole('button', { name: 'Send reset link' });
    assert.ok(await submit.isDisabled());
    await page.getByLabel('Email address').fill('dana@example.com');
    for (const text of [
      'Could not send reset email. Check your connection and try again.',
      'Could not send reset email',
    ]) {
      await submit.click();
      await banner(page, 'error', text).waitFor();
      await toast(page, 'error', text).waitFor();
    }
    await submit.click();
    await banner(page, 'success', 'If an account exists for this email, a password reset link has been sent.').waitFor();
    assert.deepEqual(await argsOf(calls, 'send_password_reset'), Array(3).fill({ email: 'dana@example.com' }));

    await page.getByRole('button', { name: '← Back to sign in' }).click();
    await page.getByRole('heading', { name: 'Welcome Back' }).waitFor();
    await page.getByRole('button', { name: 'Forgot password?' }).click();
    assert.equal(await page.getByLabel('Email address').inputValue(), 'dana@example.com');
    assert.equal(await page.locator('.auth-banner').count(), 0);
  });
});

describe('monitoring notice', () => {
  test('acknowledgement refused keeps the notice; recorded, the screen goes', async () => {
    const notice = { version: 'v7', text: 'We record:\n- apps\n- screenshots', requiresAcknowledgement: true };
    const { page, calls } = await open({
      state: { ...SIGNED_IN, notice },
      answers: { acknowledge_monitoring_notice: [{ value: false }, { reject: 'offline' }, {}] },
    });
    await page.locator('.screen-notice').waitFor();
    assert.equal(await page.locator('.notice-text').textContent(), notice.text);
    const accept = page.getByRole('button', { name: 'I understand — continue' });
    const failure = 'Could not record your acknowledgement — check your connection and try again.';
    await accept.click();
    await page.locator('.ov-toast-card.error', { hasText: failure }).waitFor();
    await accept.click();
    await page.waitForFunction(() => document.querySelectorAll('.ov-toast-card.error').length === 2);
    assert.ok(await page.locator('.screen-notice').isVisible());
    await accept.click();
    await page.locator('main.agent-tray .view-home').waitFor();
    assert.deepEqual(await argsOf(calls, 'acknowledge_monitoring_notice'), Array(3).fill({ noticeVersion: 'v7' }));
  });
});

describe('reconnect', () => {
  test('outcomes: no error text, time-out, then success', async () => {
    const { page, calls } = await open({
      clock: true,
      state: { ...SIGNED_IN, connectionState: 'disconnected', name: 'Dana Maria Reyes' },
      answers: { reconnect: [{ value: { success: false, needsRelink: false } }, { never: true }, {}] },
    });
    await page.locator('.screen-reconnect').waitFor();
    const primary = page.locator('.reconnect-primary');
    const text = page.locator('.reconnect-text');
    assert.equal(await primary.textContent(), 'Continue as Dana');
    assert.equal(await text.textContent(), 'Your session went idle. Reconnect to pick up where you left off.');

    await primary.click();
    await text.getByText('Could not reconnect.', { exact: true }).waitFor();
    assert.equal(await primary.textContent(), 'Continue as Dana', 'no relink asked for');

    await primary.click();
    await page.getByRole('button', { name: 'Reconnecting…' }).waitFor();
    assert.ok(await page.getByRole('button', { name: 'Not you? Switch account →' }).isDisabled());
    await page.clock.runFor(25000);
    await text.getByText('Could not reconnect. Try again in a moment.', { exact: true }).waitFor();

    await primary.click();
    await toast(page, 'success', 'Reconnected').waitFor();
    await page.locator('main.agent-tray .view-home').waitFor();
    assert.equal((await calls('reconnect')).length, 3);
  });

  test('needs relink: the device is linked again through the browser; switching account signs out', async () => {
    const { page, calls } = await open({
      state: { ...SIGNED_IN, connectionState: 'disconnected', name: '' },
      answers: {
        reconnect: { value: { success: false, needsRelink: true, error: 'Could not restore your session.' } },
      },
    });
    await page.locator('.screen-reconnect').waitFor();
    assert.equal(await page.locator('.reconnect-card h2').textContent(), 'Welcome back');
    assert.equal(await page.locator('.reconnect-avatar').textContent(), 'WB');
    const primary = page.locator('.reconnect-primary');
    assert.equal(await primary.textContent(), 'Welcome back');
    await primary.click();
    await page.locator('.reconnect-text').getByText('Could not restore your session.', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Link this device again' }).click();
    await page.waitForFunction(() => window.__ovStandIn.calls('sign_in').length === 1);
    assert.deepEqual(await argsOf(calls, 'sign_in'), [{ hint: null }]);
    assert.equal((await calls('reconnect')).length, 1, 'the relink button does not reconnect');

    await page.getByRole('button', { name: 'Not you? Switch account →' }).click();
    await page.locator('.screen-signin').waitFor();
    assert.equal((await calls('sign_out')).length, 1);
    assert.equal(await page.getByLabel('Email address').inputValue(), '');
  });

  test('a signed-out token while the profile says signed in offers the relink at once', async () => {
    const { page } = await open({ state: { ...SIGNED_IN, connectionState: 'signedOut' } });
    await page.locator('.screen-reconnect').waitFor();
    assert.equal(await page.locator('.reconnect-primary').textContent(), 'Link this device again');
    assert.equal(
      await page.locator('.reconnect-text').textContent(),
      'This device is no longer linked to your account.',
    );
  });

  test('both lists failing twice hold the reconnect screen through refreshes and polls until a list answers', async () => {
    const down = { reject: 'list_projects is not available yet' };
    const { page, calls, script } = await open({
      clock: true,
      state: SIGNED_IN, // the host says "connected" all along: its state speaks of the sign-in
      answers: { list_projects: down, list_tasks: down },
    });
    const home = page.locator('main.agent-tray .view-home');
    const reconnect = page.locator('.screen-reconnect');
    await home.waitFor();
    await page.clock.runFor(2900);
    assert.ok(await home.isVisible(), 'one failure: a retry waits');
    await page.clock.runFor(100);
    await reconnect.waitFor();

    // Twelve refreshes that hear "connected" and two failing 30 s polls: the screen never moves.
    const seen = new Set();
    for (let second = 0; second < 62; second += 1) {
      await page.clock.runFor(1000);
      seen.add((await reconnect.isVisible()) ? 'reconnect' : 'other');
    }
    assert.deepEqual([...seen], ['reconnect']);
    assert.equal((await calls('list_projects')).length, 4, 'the polls go on, without retries');
    assert.ok((await calls('get_connection_state')).length >= 12);

    // The service is back: the next poll answers, and the screen goes.
    await script('list_projects', { value: [] });
    await script('list_tasks', { value: [] });
    await page.clock.runFor(30000);
    await home.waitFor();
    await page.locator('.block-tasks .side-note', { hasText: 'No tasks assigned to you' }).waitFor();
    for (let second = 0; second < 10; second += 1) {
      await page.clock.runFor(1000);
      assert.ok(await home.isVisible());
    }
  });

  test('signed out elsewhere, the override goes and the sign-in screen shows', async () => {
    const down = { reject: 'list_projects is not available yet' };
    const { page, setState } = await open({ clock: true, state: SIGNED_IN, answers: { list_projects: down, list_tasks: down } });
    await page.locator('main.agent-tray .view-home').waitFor();
    await page.clock.runFor(3000);
    await page.locator('.screen-reconnect').waitFor();
    await setState({ signedIn: false });
    await page.clock.runFor(2000); // the 5 s refresh: signed out, the host says "signedOut"
    await page.locator('.screen-signin').waitFor();
  });

  test('"Continue as …" leaves the override\'s reconnect screen although the lists still fail', async () => {
    const down = { reject: 'list_tasks is not available yet' };
    const { page, calls } = await open({
      clock: true,
      state: { ...SIGNED_IN, name: 'Dana Maria Reyes' },
      // The host's own state never arrives, so only the reconnect can clear the override here.
      answers: { list_projects: down, list_tasks: down, get_connection_state: [{}, { never: true }] },
    });
    await page.locator('main.agent-tray .view-home').waitFor();
    await page.clock.runFor(3000);
    await page.locator('.screen-reconnect').waitFor();
    await page.clock.runFor(10000);
    assert.ok(await page.locator('.screen-reconnect').isVisible());

    await page.locator('.reconnect-primary').click();
    await toast(page, 'success', 'Reconnected').waitFor();
    await page.locator('main.agent-tray .view-home').waitFor();
    assert.equal((await calls('reconnect')).length, 1);
  });
});
