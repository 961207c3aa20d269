import { afterEach, describe, expect, test, vi } from 'vitest';
import { cacheScreenshotUrl, emptyScreenshotCache } from './cache.js';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

function fill(count) {
  let cache = emptyScreenshotCache();
  for (let i = 1; i <= count; i += 1) cache = cacheScreenshotUrl(cache, `s${i}`, PNG);
  return cache;
}

describe('cacheScreenshotUrl', () => {
  afterEach(() => vi.restoreAllMocks());

  test('the 17th image evicts the oldest one that is not kept, and releases only that one', () => {
    const cache = fill(16);
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    const next = cacheScreenshotUrl(cache, 's17', PNG, ['s1']);
    expect(next.order).toEqual([...cache.order.filter((id) => id !== 's2'), 's17']);
    expect(revoke.mock.calls).toEqual([[cache.urls.get('s2')]]);
    expect(next.urls.has('s2')).toBe(false);
    expect(cache.urls.has('s2')).toBe(true);
  });

  test('when every older image is kept the cache grows to 17 for that step', () => {
    const cache = fill(16);
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    const next = cacheScreenshotUrl(cache, 's17', PNG, cache.order);
    expect(next.order).toHaveLength(17);
    expect(revoke).not.toHaveBeenCalled();
  });

  test('an id already cached leaves the cache as it is', () => {
    const cache = fill(2);
    expect(cacheScreenshotUrl(cache, 's1', PNG)).toBe(cache);
  });

  test.each([
    ['a header without base64', 'data:image/png,iVBORw0KGgo='],
    ['a document type', 'data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg=='],
    ['no comma', 'data:image/png;base64'],
    ['broken base64', 'data:image/png;base64,@@@'],
    ['not a text', null],
  ])('%s leaves the cache unchanged', (_, dataUrl) => {
    const cache = fill(1);
    expect(cacheScreenshotUrl(cache, 'new', dataUrl)).toBe(cache);
  });

  test('the blob takes the data URL image type, JPEG when the header names none', async () => {
    const made = vi.spyOn(URL, 'createObjectURL');
    cacheScreenshotUrl(emptyScreenshotCache(), 'a', PNG);
    cacheScreenshotUrl(emptyScreenshotCache(), 'b', 'data:;base64,AAEC');
    expect(made.mock.calls.map(([blob]) => blob.type)).toEqual(['image/png', 'image/jpeg']);
    expect([...new Uint8Array(await made.mock.calls[1][0].arrayBuffer())]).toEqual([0, 1, 2]);
  });
});
