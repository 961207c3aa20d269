import { describe, expect, test } from 'vitest';
import { createLiveCounters, followServer, slideValue } from './counters.js';
import { trackingTitle, trayLabel } from './tray.js';

describe('tray label', () => {
  test.each([
    [{ sessionOpen: false, title: 'Hero', activeSeconds: 90 }, 'Not tracking'],
    [{ sessionOpen: true, title: '', activeSeconds: 0 }, 'Tracking — 0s'],
    [{ sessionOpen: true, title: 'Hero image', activeSeconds: 3725 }, 'Hero image — 1h 2m'],
    [{ sessionOpen: true, title: 'Calls', activeSeconds: undefined }, 'Calls — 0s'],
  ])('%j', (input, label) => {
    expect(trayLabel(input)).toBe(label);
  });

  test('the title: the project for project-level tracking, else the task', () => {
    const facts = { selectedProject: { name: 'Calls' }, selectedTask: { title: 'Hero' } };
    expect(trackingTitle({ ...facts, projectLevelTracking: true })).toBe('Calls');
    expect(trackingTitle({ ...facts, projectLevelTracking: false })).toBe('Hero');
    expect(trackingTitle({ projectLevelTracking: false, selectedTask: null })).toBe('');
  });
});

describe('live counters', () => {
  test('a server answer never moves the counter back while tracking', () => {
    expect(followServer(120, 100, true)).toBe(120);
    expect(followServer(120, 150, true)).toBe(150);
    expect(followServer(120, 100, false)).toBe(100);
    expect(followServer(5, null, false)).toBe(0);
  });

  test('the idle slide eases out from the remembered value to the corrected one', () => {
    expect(slideValue(1000, 300, 0)).toBe(1000);
    expect(slideValue(1000, 300, 0.5)).toBe(Math.round(1000 - 700 * 0.875));
    expect(slideValue(1000, 300, 1)).toBe(300);
    expect(slideValue(1000, 300, 3)).toBe(300);
  });

  test('a tick counts today only when asked, and listeners hear every change', () => {
    const counters = createLiveCounters();
    let heard = 0;
    counters.subscribe(() => (heard += 1));
    counters.set({ session: 10, today: 5 });
    counters.tick(true);
    counters.tick(false);
    counters.set({ session: 12 });
    expect(counters.get()).toEqual({ session: 12, task: 2, today: 6 });
    expect(heard).toBe(3);
  });
});
