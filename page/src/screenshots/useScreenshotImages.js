// The screenshot images a view shows, fetched one at a time and kept as object URLs in a small cache. The
// cache is the view's own: every URL it made is released when the view goes, so moving between views never
// leaves decoded images behind. An image that could not be had is marked, so its preview shows that instead
// of loading for ever.
import { useCallback, useEffect, useReducer, useRef } from 'react';
import { invokeWithTimeout } from '../bridge.js';
import { cacheScreenshotUrl, cachedScreenshotUrl } from './cache.js';

export function useScreenshotImages() {
  // Held in refs, not state, so that an answer arriving as the view goes is released with the rest.
  const cache = useRef([]);
  const failed = useRef(new Set());
  const gone = useRef(false);
  const [, redraw] = useReducer((n) => n + 1, 0);

  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
      for (const entry of cache.current) URL.revokeObjectURL(entry.url);
      cache.current = [];
    };
  }, []);

  /**
   * Fetches the image of `id` unless it is cached; `keep` are the ids whose images must stay (the shown
   * one), `wanted` tells whether the answer still matters when it comes.
   */
  const fetchImage = useCallback((id, { keep = [], wanted = () => true } = {}) => {
    if (!id || cachedScreenshotUrl(cache.current, id)) return;
    if (failed.current.delete(id)) redraw();
    const missing = () => {
      failed.current.add(id);
      redraw();
    };
    invokeWithTimeout('get_screenshot_image', { screenshotId: id }).then((dataUrl) => {
      if (gone.current || !wanted()) return;
      const next = cacheScreenshotUrl(cache.current, id, dataUrl, [id, ...keep]);
      if (!cachedScreenshotUrl(next, id)) {
        missing();
        return;
      }
      cache.current = next;
      redraw();
    }, () => {
      if (!gone.current && wanted()) missing();
    });
  }, []);

  /** What the preview of `id` shows: its object URL, or whether it could not be had. */
  const imageOf = useCallback(
    (id) => ({ url: id ? cachedScreenshotUrl(cache.current, id) : undefined, failed: failed.current.has(id) }),
    [],
  );

  return { fetchImage, imageOf };
}
