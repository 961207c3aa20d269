import { describe, expect, test, vi } from 'vitest';
import { createDesktopNotifier } from './desktop.js';

function fakeNotificationApi(permission, answer) {
  const shown = [];
  class Api {
    constructor(title, options) {
      shown.push([title, options.body]);
    }
  }
  Api.permission = permission;
  Api.requestPermission = vi.fn(async () => answer);
  return { Api, shown };
}

// The window shell's plug-in: `granted` answers the permission question (a function may throw).
function fakeShell(granted) {
  const shown = [];
  const shell = vi.fn(async (operation, args) => {
    if (operation === 'notification:is-permission-granted') return typeof granted === 'function' ? granted() : granted;
    if (operation === 'notification:notify') {
      shown.push([args.title, args.body]);
      return null;
    }
    throw `${operation} is not supported`;
  });
  return { shell, shown };
}

describe('notifyDesktop', () => {
  test('permission already granted in the web view: shown there, the plug-in never asked', async () => {
    const { Api, shown } = fakeNotificationApi('granted');
    const plugin = fakeShell(true);
    const notify = createDesktopNotifier({ getApi: () => Api, shell: plugin.shell });
    expect(await notify('Timer stopped', 'body')).toBe(true);
    expect(shown).toEqual([['Timer stopped', 'body']]);
    expect(Api.requestPermission).not.toHaveBeenCalled();
    expect(plugin.shell).not.toHaveBeenCalled();
  });

  test('denied in the web view: nothing shown, nobody asked', async () => {
    const { Api, shown } = fakeNotificationApi('denied');
    const plugin = fakeShell(true);
    const notify = createDesktopNotifier({ getApi: () => Api, shell: plugin.shell });
    expect(await notify('a', 'b')).toBe(false);
    expect([shown, plugin.shown, plugin.shell.mock.calls.length]).toEqual([[], [], 0]);
  });

  test.each([
    ['undecided in the web view', () => fakeNotificationApi('default', 'denied').Api],
    ['no web notifications at all', () => undefined],
  ])('%s and the plug-in grants: every notification goes through the plug-in', async (_, makeApi) => {
    const Api = makeApi();
    const plugin = fakeShell(true);
    const notify = createDesktopNotifier({ getApi: () => Api, shell: plugin.shell });
    expect(await notify('Task limit reached', 'Daily allowance used up')).toBe(true);
    expect(await notify('Timer stopped', 'idle')).toBe(true);
    expect(plugin.shown).toEqual([
      ['Task limit reached', 'Daily allowance used up'],
      ['Timer stopped', 'idle'],
    ]);
    const asked = plugin.shell.mock.calls.filter(([op]) => op === 'notification:is-permission-granted');
    expect(asked).toHaveLength(1);
    if (Api) expect(Api.requestPermission).not.toHaveBeenCalled();
  });

  test.each([
    ['refuses', false],
    ['fails', () => {
      throw 'no plug-in';
    }],
  ])('undecided and the plug-in %s: the web view asked once, only "granted" counts', async (_, granted) => {
    for (const [answer, expected] of [
      ['denied', []],
      ['default', []],
      ['granted', [['first', '1'], ['second', '2']]],
    ]) {
      const { Api, shown } = fakeNotificationApi('default', answer);
      const plugin = fakeShell(granted);
      const notify = createDesktopNotifier({ getApi: () => Api, shell: plugin.shell });
      await notify('first', '1');
      await notify('second', '2');
      expect(shown).toEqual(expected);
      expect(Api.requestPermission).toHaveBeenCalledTimes(1);
      expect(plugin.shown).toEqual([]);
    }
  });

  test('a call during the first check sees no permission; later ones use the cached answer', async () => {
    let grant;
    const plugin = fakeShell(() => new Promise((resolve) => (grant = resolve)));
    const notify = createDesktopNotifier({ getApi: () => undefined, shell: plugin.shell });
    const first = notify('first', '1');
    expect(await notify('meanwhile', '2')).toBe(false);
    grant(true);
    expect(await first).toBe(true);
    expect(await notify('later', '3')).toBe(true);
    expect(plugin.shown.map((s) => s[0])).toEqual(['first', 'later']);
  });

  test('errors never escape: a throwing request, display or plug-in counts as not shown', async () => {
    const { Api } = fakeNotificationApi('default');
    Api.requestPermission = vi.fn(async () => {
      throw new Error('no service');
    });
    expect(await createDesktopNotifier({ getApi: () => Api, shell: fakeShell(false).shell })('a', 'b')).toBe(false);

    class Broken {
      constructor() {
        throw new Error('display failed');
      }
    }
    Broken.permission = 'granted';
    expect(await createDesktopNotifier({ getApi: () => Broken })('a', 'b')).toBe(false);

    const failingShow = vi.fn(async (operation) => {
      if (operation === 'notification:is-permission-granted') return true;
      throw 'no notification service';
    });
    expect(await createDesktopNotifier({ getApi: () => undefined, shell: failingShow })('a', 'b')).toBe(false);
  });
});
