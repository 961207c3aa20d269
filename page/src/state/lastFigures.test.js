import { describe, expect, test } from 'vitest';
import { createLastFigures } from './lastFigures.js';

describe('last figures', () => {
  const limits = { workedTodaySeconds: 3600 };
  const later = { workedTodaySeconds: 3700 };

  test.each([
    ['a null after figures keeps them', [['limits', limits], ['limits', null], ['limits', null]], [limits, limits, limits]],
    ['figures after the null replace them', [['limits', limits], ['limits', null], ['limits', later]], [limits, limits, later]],
    ['a subject never answered keeps its empty form', [['task:new', null], ['task:new', undefined]], [null, undefined]],
    ["another subject's figures are not this one's", [['task:a', limits], ['task:b', null]], [limits, null]],
  ])('%s', (_, answers, drawn) => {
    const figures = createLastFigures();
    expect(answers.map(([subject, answer]) => figures.shown(subject, answer))).toEqual(drawn);
  });

  test('after forgetting, a null is drawn as no data again', () => {
    const figures = createLastFigures();
    figures.shown('dashboard', limits);
    figures.forget();
    expect(figures.shown('dashboard', null)).toBe(null);
  });
});
