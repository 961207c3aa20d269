import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createToastStore } from './store.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const texts = (store) => store.toasts.map((t) => t.text);

describe('toast store', () => {
  test('ids count up, listeners hear every change, a toast leaves after 4000 ms', () => {
    const store = createToastStore();
    const heard = [];
    store.subscribe((list) => heard.push(list.map((t) => t.id)));
    store.add('a', 'success');
    store.add('b', 'error');
    expect(store.toasts.map((t) => [t.id, t.type, t.remaining])).toEqual([
      [0, 'success', 4000],
      [1, 'error', 4000],
    ]);
    vi.advanceTimersByTime(3999);
    expect(texts(store)).toEqual(['a', 'b']);
    vi.advanceTimersByTime(1);
    expect(texts(store)).toEqual([]);
    expect(heard).toEqual([[0], [0, 1], [1], []]);
  });

  test('five in a row: each of the oldest two leaves after its own 4000 ms', () => {
    const store = createToastStore();
    for (let i = 1; i <= 5; i++) {
      store.add(`t${i}`, 'message');
      vi.advanceTimersByTime(500);
    }
    // t1 was added 2500 ms ago
    vi.advanceTimersByTime(1500);
    expect(texts(store)).toEqual(['t2', 't3', 't4', 't5']);
    vi.advanceTimersByTime(500);
    expect(texts(store)).toEqual(['t3', 't4', 't5']);
  });

  test('hovering 10 s over a toast with 1500 ms left, then leaving: it goes about 1500 ms later', () => {
    const store = createToastStore();
    const toast = store.add('held', 'warning');
    vi.advanceTimersByTime(2500);
    toast.pause();
    toast.pause(); // a second pause changes nothing
    expect(toast.remaining).toBe(1500);
    vi.advanceTimersByTime(10000);
    expect(texts(store)).toEqual(['held']);
    toast.resume();
    toast.resume(); // nor does a second resume start another timer
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(1499);
    expect(texts(store)).toEqual(['held']);
    vi.advanceTimersByTime(1);
    expect(texts(store)).toEqual([]);
  });

  test('removing early leaves the timer to fire harmlessly; unsubscribed listeners hear nothing', () => {
    const store = createToastStore();
    const listener = vi.fn();
    const stop = store.subscribe(listener);
    const first = store.add('first', 'message');
    store.remove(first.id);
    stop();
    store.add('second', 'message');
    vi.advanceTimersByTime(4000);
    expect(listener).toHaveBeenCalledTimes(2);
    expect(texts(store)).toEqual([]);
  });

  test('an unknown type shows as a message', () => {
    expect(createToastStore().add('x', 'shout').type).toBe('message');
  });
});
