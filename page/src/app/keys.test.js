import { expect, test } from 'vitest';
import { isDeveloperKey } from './keys.js';

test.each([
  [{ key: 'F12' }, true],
  [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
  [{ key: 'j', ctrlKey: true, shiftKey: true }, true],
  [{ key: 'C', ctrlKey: true, shiftKey: true }, true],
  [{ key: 'u', ctrlKey: true }, true],
  [{ key: 'i', ctrlKey: true }, false],
  [{ key: 'c', ctrlKey: true }, false],
  [{ key: 'I', shiftKey: true }, false],
  [{ key: 'u' }, false],
  [{ key: 'F11' }, false],
  [{}, false],
])('%j swallowed: %s', (event, swallowed) => expect(isDeveloperKey(event)).toBe(swallowed));
