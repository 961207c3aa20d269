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

describe('notifyDesktop', () => {
  test('permission already granted: shows title and body without asking', async () => {
    const { Api, shown } = fakeNotificationApi('granted');
    const notify = createDesktopNotifier(() => Api);
    expect(await notify('Timer stopped', 'body')).toBe(true);
    expect(shown).toEqual([['Timer stopped', 'body']]);
    expect(Api.requestPermission).not.toHaveBeenCalled();
  });

  test('undecided and then denied: asked once, and never again', async () => {
    const { Api, shown } = fakeNotificationApi('default', 'denied');
    const notify = createDesktopNotifier(() => Api);
    expect(await notify('a', 'b')).toBe(false);
    expect(await notify('c', 'd')).toBe(false);
    expect(Api.requestPermission).toHaveBeenCalledTimes(1);
    expect(shown).toEqual([]);
  });

  test('undecided and then granted: shown; a call during the first check sees no permission', async () => {
    let grant;
    const { Api, shown } = fakeNotificationApi('default');
    Api.requestPermission = vi.fn(() => new Promise((resolve) => (grant = resolve)));
    const notify = createDesktopNotifier(() => Api);
    const first = notify('first', '1');
    expect(await notify('meanwhile', '2')).toBe(false);
    grant('granted');
    expect(await first).toBe(true);
    expect(await notify('later', '3')).toBe(true);
    expect(shown.map((s) => s[0])).toEqual(['first', 'later']);
  });

  test('errors never escape: a throwing permission request or display counts as not shown', async () => {
    const { Api } = fakeNotificationApi('default');
    Api.requestPermission = vi.fn(async () => {
      throw new Error('no service');
    });
    expect(await createDesktopNotifier(() => Api)('a', 'b')).toBe(false);

    class Broken {
      constructor() {
        throw new Error('display failed');
      }
    }
    Broken.permission = 'granted';
    expect(await createDesktopNotifier(() => Broken)('a', 'b')).toBe(false);
    expect(await createDesktopNotifier(() => undefined)('a', 'b')).toBe(false);
  });
});
