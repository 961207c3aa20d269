import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cacheScreenshotUrl, cachedScreenshotUrl, SCREENSHOT_CACHE_LIMIT } from './cache.js';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

describe('cacheScreenshotUrl', () => {
  let made;
  beforeEach(() => {
    made = 0;
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:test/${++made}`);
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  const fill = (count, keep = []) => {
    let cache = [];
    for (let i = 1; i <= count; i += 1) cache = cacheScreenshotUrl(cache, `s${i}`, PNG, keep);
    return cache;
  };

  it('evicts the oldest entry that is not kept, releasing exactly its URL', () => {
    const cache = fill(SCREENSHOT_CACHE_LIMIT + 1, ['s1']);
    expect(cache).toHaveLength(SCREENSHOT_CACHE_LIMIT);
    expect(cache.map((e) => e.id)).not.toContain('s2');
    expect(cachedScreenshotUrl(cache, 's1')).toBe('blob:test/1');
    expect(URL.revokeObjectURL.mock.calls).toEqual([['blob:test/2']]);
  });

  it('grows past the limit when every entry is kept', () => {
    const ids = Array.from({ length: SCREENSHOT_CACHE_LIMIT + 1 }, (_, i) => `s${i + 1}`);
    expect(fill(SCREENSHOT_CACHE_LIMIT + 1, ids)).toHaveLength(SCREENSHOT_CACHE_LIMIT + 1);
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();
  });

  it.each([
    ['no base64 marker', 'data:image/png,abc'],
    ['a page type', 'data:text/html;base64,PGI+aGk8L2I+'],
    ['broken Base64', 'data:image/png;base64,@@@'],
    ['not a data URL', ''],
  ])('leaves the cache unchanged for %s', (_, dataUrl) => {
    const cache = fill(2);
    expect(cacheScreenshotUrl(cache, 'new', dataUrl)).toBe(cache);
  });

  it('keeps a cached id as it is and takes JPEG for an empty type', () => {
    const cache = cacheScreenshotUrl([], 'a', 'data:;base64,AAAA');
    expect(cache).toHaveLength(1);
    expect(cacheScreenshotUrl(cache, 'a', PNG)).toBe(cache);
    expect(URL.createObjectURL).toHaveBeenCalledTimes(1);
    expect(URL.createObjectURL.mock.calls[0][0].type).toBe('image/jpeg');
  });
});
