import { describe, expect, test } from 'vitest';
import { cardTransform, stackLayout } from './layout.js';

describe('toast stack layout', () => {
  test('collapsed: the newest sits untransformed, older cards 16 px per step higher, further back and smaller', () => {
    const { cards, height } = stackLayout([50, 70, 40], false);
    expect(cards.map((c) => [c.depth, c.lift, c.z, c.scale])).toEqual([
      [2, 40 + 32, -2, 0.9],
      [1, 40 + 16, -1, 0.95],
      [0, 40, -0, 1],
    ]);
    expect(cardTransform(cards[2])).toBe('translate3d(0, calc(100% - 40px), 0px) scale(1)');
    expect(height).toBe(160);
  });

  test('expanded: cards stand one above another with 8 px gaps, unscaled', () => {
    const { cards } = stackLayout([50, 70, 40], true);
    expect(cards.map((c) => [c.lift, c.scale, c.z])).toEqual([
      [50 + 70 + 40 + 16, 1, 0],
      [70 + 40 + 8, 1, 0],
      [40, 1, 0],
    ]);
  });

  test('five cards: only the three newest are visible and only they count for the height', () => {
    const { cards, height } = stackLayout([10, 20, 30, 40, 50], false);
    expect(cards.map((c) => c.hidden)).toEqual([true, true, false, false, false]);
    expect(height).toBe(120);
  });

  test('an unmeasured card counts as 60 px', () => {
    const { cards, height } = stackLayout([null, undefined], true);
    expect(cards[0].lift).toBe(60 + 60 + 8);
    expect(height).toBe(120);
  });
});
