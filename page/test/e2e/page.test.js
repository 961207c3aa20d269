// The built page in chromium under the window's content policy, driven through the stand-in bridge.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openPage, pageSuite } from './harness.js';

const { open, shared } = pageSuite();

// CSS transitions run in real time even while the page's clock stands still.
const transitionsDone = (page) =>
  page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition)), null, {
    polling: 50,
  });

const SIGNED_IN = { signedIn: true, statusText: 'Signed in — waiting for timer' };

describe('page shell', () => {
  test('signed out: the sign-in frame with its title bar, the stored theme applied', async () => {
    const { page, calls } = await open({ state: { preferences: { theme: 'dark' } } });
    await page.locator('.screen-signin .titlebar').waitFor();
    assert.equal(await page.title(), 'Orvane | Desktop Agent');
    assert.equal(await page.locator('.titlebar-title').count(), 0, 'no brand on the sign-in screen');
    for (const label of ['Theme: dark', 'Minimize', 'Close']) {
      assert.equal(await page.getByRole('button', { name: label }).count(), 1, label);
    }
    await page.waitForFunction(() => document.documentElement.classList.contains('theme-dark'));
    // The stored theme is read raw at start, and through the timed road for the title bar.
    assert.ok((await calls('get_app_settings')).length >= 2);
  });

  test('title bar: minimize, close and dragging reach the host', async () => {
    const { page, calls } = await open();
    await page.getByRole('button', { name: 'Minimize' }).click();
    await page.getByRole('button', { name: 'Close' }).click();
    const drag = await page.locator('.titlebar-drag').boundingBox();
    await page.mouse.move(drag.x + 200, drag.y + 10);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForFunction(() => window.__ovStandIn.calls('shell:window:start-dragging').length === 1);
    assert.equal((await calls('minimize_current')).length, 1);
    assert.equal((await calls('close_window')).length, 1);
  });

  test('screen choice follows sign-in, notice, connection and session', async () => {
    const cases = [
      { name: 'signed in', state: SIGNED_IN, screen: 'main.agent-tray .view-home', title: 'Orvane' },
      {
        name: 'notice wins over a lost connection',
        state: { ...SIGNED_IN, connectionState: 'disconnected', notice: { version: '3', text: 'x', requiresAcknowledgement: true } },
        screen: '.screen-notice',
        title: 'Orvane',
      },
      { name: 'disconnected without a session', state: { ...SIGNED_IN, connectionState: 'disconnected' }, screen: '.screen-reconnect', title: 'Orvane' },
      {
        name: 'disconnected with a session open keeps the main layout',
        state: { ...SIGNED_IN, connectionState: 'disconnected', sessionState: 'active', sessionId: 's1' },
        screen: 'main.agent-tray .view-home',
        title: 'Orvane',
      },
      { name: 'signed-out token while signed in', state: { ...SIGNED_IN, connectionState: 'signedOut' }, screen: '.screen-reconnect', title: 'Orvane' },
    ];
    for (const c of cases) {
      const { browser, server } = shared();
      const { page, close, violations } = await openPage(browser, server, { state: c.state });
      await page.locator(c.screen).waitFor({ timeout: 5000 }).catch(() => assert.fail(`${c.name}: ${c.screen}`));
      assert.equal(await page.locator('.titlebar-title').textContent(), c.title, c.name);
      assert.deepEqual(await violations(), [], c.name);
      await close();
    }
  });

  test('no context menu, no dragging out, developer keys swallowed', async () => {
    const { page } = await open({ state: SIGNED_IN });
    await page.locator('main.agent-tray').waitFor();
    const prevented = await page.evaluate(() => {
      const fire = (type, init) => {
        const event = type === 'keydown' ? new KeyboardEvent(type, init) : new MouseEvent(type, init);
        document.body.dispatchEvent(event);
        return event.defaultPrevented;
      };
      const key = (k, mods = {}) => fire('keydown', { key: k, bubbles: true, cancelable: true, ...mods });
      return {
        contextmenu: fire('contextmenu', { bubbles: true, cancelable: true }),
        dragstart: fire('dragstart', { bubbles: true, cancelable: true }),
        f12: key('F12'),
        devtools: key('I', { ctrlKey: true, shiftKey: true }),
        console: key('J', { ctrlKey: true, shiftKey: true }),
        inspect: key('C', { ctrlKey: true, shiftKey: true }),
        source: key('u', { ctrlKey: true }),
        plainLetter: key('i'),
        copy: key('c', { ctrlKey: true }),
      };
    });
    assert.deepEqual(prevented, {
      contextmenu: true,
      dragstart: true,
      f12: true,
      devtools: true,
      console: true,
      inspect: true,
      source: true,
      plainLetter: false,
      copy: false,
    });
  });

  test('theme button cycles, applies at once and stores the choice', async () => {
    const { page, calls } = await open({ state: { ...SIGNED_IN, preferences: { theme: 'system', closeToTray: false } } });
    await page.getByRole('button', { name: 'Theme: follows system' }).click();
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains('theme-light')));
    await page.getByRole('button', { name: 'Theme: light' }).click();
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains('theme-dark')));
    await page.waitForFunction(() => window.__ovStandIn.calls('save_preferences').length === 2);
    const saved = (await calls('save_preferences')).map((c) => c.args.preferences);
    assert.deepEqual(saved.map((p) => p.theme), ['light', 'dark']);
    assert.equal(saved[1].closeToTray, false, 'the other preferences are kept');
  });

  test('a failed theme save keeps the theme and says so', async () => {
    const { page } = await open({ state: SIGNED_IN, answers: { save_preferences: { reject: 'disk full' } } });
    await page.getByRole('button', { name: 'Theme: follows system' }).click();
    await page.locator('.ov-toast-card.error', { hasText: 'Could not save your theme preference.' }).waitFor();
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains('theme-light')));
  });
});

describe('command time-outs', () => {
  test('a slow answer lands late; one that never comes times out after 25 s', async () => {
    const profile = { signedIn: true, linkPending: false, name: 'Dana', email: '', avatarUrl: '', serverLabel: '' };
    const { page, calls } = await open({
      clock: true,
      state: SIGNED_IN,
      answers: { get_profile: { delayMs: 3000, value: profile }, save_preferences: { never: true } },
    });
    await page.locator('.screen-signin').waitFor();
    await page.clock.runFor(3000);
    await page.locator('main.agent-tray').waitFor();
    const [first] = await calls('get_profile');
    assert.ok(first.settledAt - first.at >= 3000, `answered after ${first.settledAt - first.at} ms`);

    await page.getByRole('button', { name: 'Theme: follows system' }).click();
    await page.clock.runFor(24900);
    assert.equal(await page.locator('.ov-toast-card').count(), 0);
    await page.clock.runFor(200);
    await page.locator('.ov-toast-card.error', { hasText: 'Could not save your theme preference.' }).waitFor();
  });
});

describe('palettes', () => {
  const surface = (page) =>
    page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--c-surface').trim());

  test('system light without a class gives the light palette; a theme class overrides the system', async () => {
    const { page } = await open({ state: SIGNED_IN, colorScheme: 'light' });
    await page.locator('main.agent-tray').waitFor();
    assert.equal(await surface(page), '240 244 248');
    await page.evaluate(() => document.documentElement.classList.add('theme-dark'));
    assert.equal(await surface(page), '15 20 33');
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--primary').trim()),
      'rgb(75 226 119)',
    );
  });

  test('system dark gives the dark palette; theme-light gives the light one', async () => {
    const { page } = await open({ state: SIGNED_IN, colorScheme: 'dark' });
    await page.locator('main.agent-tray').waitFor();
    assert.equal(await surface(page), '15 20 33');
    await page.evaluate(() => document.documentElement.classList.add('theme-light'));
    assert.equal(await surface(page), '240 244 248');
  });
});

describe('host events', () => {
  test('status, warning and live events arrive in the host script form', async () => {
    const { page, emit, calls } = await open({ state: SIGNED_IN });
    await page.locator('main.agent-tray').waitFor();
    await page.evaluate(() => {
      window.__seen = [];
      for (const name of ['ov-status', 'ov-warning', 'ov-live-changed']) {
        window.addEventListener(name, (e) => window.__seen.push([name, e.detail]));
      }
    });
    const before = (await calls('get_profile')).length;
    const tricky = 'Say "hi" \\ then\nnew line';
    await emit('ov-status', tricky);
    await emit('ov-live-changed', '{"type":"changed","resource":"tasks"}');
    await emit('ov-warning', 'Screen capture failed — check permissions');
    assert.deepEqual(await page.evaluate(() => window.__seen), [
      ['ov-status', tricky],
      ['ov-live-changed', { type: 'changed', resource: 'tasks' }],
      ['ov-warning', 'Screen capture failed — check permissions'],
    ]);
    // A status change makes the page read the shared state again.
    await page.waitForFunction((n) => window.__ovStandIn.calls('get_profile').length > n, before);
    await page.locator('.ov-toast-card.warning', { hasText: 'Screen capture failed — check permissions' }).waitFor();
  });

  test('an empty or non-text warning shows no toast', async () => {
    const { page, emit } = await open({ state: SIGNED_IN });
    await page.locator('main.agent-tray').waitFor();
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('ov-warning', { detail: { text: 'x' } })));
    await emit('ov-warning', '');
    await emit('ov-warning', 'real');
    await page.locator('.ov-toast-card', { hasText: 'real' }).waitFor();
    assert.equal(await page.locator('.ov-toast-card').count(), 1);
  });
});

describe('toasts', () => {
  test('five in a row: three newest visible, each leaves after its own 4 s', async () => {
    const { page, emit } = await open({ state: SIGNED_IN, clock: true });
    await page.locator('main.agent-tray').waitFor();
    for (let i = 1; i <= 5; i++) {
      await emit('ov-warning', `warning ${i}`);
      await page.clock.runFor(100);
    }
    const cards = page.locator('.ov-toast-card');
    assert.equal(await cards.count(), 5);
    assert.deepEqual(await page.locator('.ov-toast-card.visible .ov-toast-text').allTextContents(), [
      'warning 3',
      'warning 4',
      'warning 5',
    ]);
    assert.equal(await page.locator('.ov-toast-card.hidden').count(), 2);
    await page.clock.runFor(3550); // warning 1 is 4050 ms old, warning 2 3950 ms
    assert.deepEqual(await page.locator('.ov-toast-text').allTextContents(), [
      'warning 2',
      'warning 3',
      'warning 4',
      'warning 5',
    ]);
    await page.clock.runFor(400);
    assert.equal(await cards.count(), 0);
  });

  test('hovering holds the countdown and expands the stack; leaving resumes it', async () => {
    const { page, emit } = await open({ state: SIGNED_IN, clock: true });
    await page.locator('main.agent-tray').waitFor();
    await emit('ov-warning', 'first');
    await emit('ov-warning', 'second');
    await page.clock.runFor(2500); // 1500 ms left on both
    await transitionsDone(page);
    const newest = page.locator('.ov-toast-card', { hasText: 'second' });
    const box = await newest.boundingBox();
    await page.mouse.move(box.x + 40, box.y + box.height / 2);
    await page.locator('.ov-toaster.expanded').waitFor();
    await page.clock.runFor(10000);
    assert.equal(await page.locator('.ov-toast-card').count(), 2, 'held while hovered');
    // Expanded: once the cards have moved, the older one stands wholly above the newest with a gap of 8 px.
    await transitionsDone(page);
    const [older, newer] = await page
      .locator('.ov-toast-card')
      .evaluateAll((els) => els.map((el) => el.getBoundingClientRect().toJSON()));
    assert.ok(Math.abs(newer.top - older.bottom - 8) < 1, `${older.bottom} + 8 = ${newer.top}`);
    await page.mouse.move(10, 300);
    await page.clock.runFor(1400);
    assert.equal(await page.locator('.ov-toast-card').count(), 2);
    await page.clock.runFor(200);
    assert.equal(await page.locator('.ov-toast-card').count(), 0);
  });

  test('dismiss removes a toast at once', async () => {
    const { page, emit } = await open({ state: SIGNED_IN });
    await emit('ov-warning', 'go away');
    await page.getByRole('button', { name: 'Dismiss' }).click();
    await page.locator('.ov-toast-card').waitFor({ state: 'detached' });
  });
});

describe('desktop notifications', () => {
  test('connection lost after 30 s of disconnection, restored once it is back', async () => {
    const { page, setState, emit, notifications } = await open({
      state: { ...SIGNED_IN, connectionState: 'disconnected' },
      clock: true,
    });
    await page.locator('.screen-reconnect').waitFor();
    await page.clock.runFor(29900);
    assert.deepEqual(await notifications(), []);
    await page.clock.runFor(200);
    await setState({ connectionState: 'connected' });
    await emit('ov-status', 'Signed in — waiting for timer');
    await page.locator('main.agent-tray').waitFor();
    assert.deepEqual(await notifications(), [
      { title: 'Connection lost', body: 'Time is still being counted locally. Reconnecting…' },
      { title: 'Connection restored', body: 'Back online — your time is syncing again.' },
    ]);
  });
});
