import { describe, expect, it, vi } from 'vitest';
import { createUpdateFlow, UPDATE_OPS } from './updates.js';

const UPDATE = { version: '1.0.4', currentVersion: '1.0.3', notes: 'Fixes' };

function setup(answers = {}) {
  const calls = [];
  const shell = vi.fn(async (op, args) => {
    calls.push([op, args]);
    const answer = answers[op];
    if (answer instanceof Error) throw answer;
    if (op === UPDATE_OPS.restart) return new Promise(() => {});
    return typeof answer === 'function' ? answer() : (answer ?? null);
  });
  const toast = { message: vi.fn(), error: vi.fn() };
  const log = vi.fn();
  const flow = createUpdateFlow({ shell, toast, log });
  const ops = () => calls.map(([op]) => op);
  return { flow, shell, toast, log, ops };
}

describe('update flow', () => {
  it('tells a manual check about nothing found and stays quiet at start', async () => {
    const { flow, toast } = setup({ [UPDATE_OPS.check]: null });
    await flow.check(false);
    expect(toast.message).not.toHaveBeenCalled();
    await flow.check(true);
    expect(toast.message).toHaveBeenCalledWith("You're up to date");
  });

  it('holds a downloaded update until installing is allowed, then installs and restarts once', async () => {
    const { flow, toast, ops } = setup({ [UPDATE_OPS.check]: UPDATE });
    await flow.check(true);
    expect(ops()).toEqual([UPDATE_OPS.check, UPDATE_OPS.download]);
    expect(toast.message).toHaveBeenCalledWith('Update ready - it will install when you stop the timer');

    // A second check takes the pending update: no second check, no second download.
    await flow.check(true);
    expect(ops()).toEqual([UPDATE_OPS.check, UPDATE_OPS.download]);

    flow.setInstallAllowed(true);
    await vi.waitFor(() => expect(ops()).toContain(UPDATE_OPS.restart));
    expect(ops()).toEqual([UPDATE_OPS.check, UPDATE_OPS.download, UPDATE_OPS.install, UPDATE_OPS.restart]);
    flow.setInstallAllowed(true);
    expect(ops().filter((op) => op === UPDATE_OPS.install)).toHaveLength(1);
  });

  it('never installs before installing was allowed, even when the check answers first', async () => {
    const { flow, ops } = setup({ [UPDATE_OPS.check]: UPDATE });
    await flow.check(false);
    flow.setInstallAllowed(false);
    expect(ops()).not.toContain(UPDATE_OPS.install);
  });

  it('reports failures to a manual check only, and logs an install failure', async () => {
    const failing = setup({ [UPDATE_OPS.check]: new Error('offline') });
    await failing.flow.check(false);
    expect(failing.toast.error).not.toHaveBeenCalled();
    expect(failing.log).toHaveBeenCalledWith('update check failed', expect.any(Error));
    await failing.flow.check(true);
    expect(failing.toast.error).toHaveBeenCalledWith("Couldn't check for updates. Try again later.");

    const refused = setup({ [UPDATE_OPS.check]: UPDATE, [UPDATE_OPS.install]: new Error('session open') });
    refused.flow.setInstallAllowed(true);
    await refused.flow.check(false);
    expect(refused.log).toHaveBeenCalledWith('update install failed', expect.any(Error));
    expect(refused.ops()).not.toContain(UPDATE_OPS.restart);
  });
});
