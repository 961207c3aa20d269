// Screenshot images arrive as data URLs; the views show them through object URLs of in-memory blobs. A cache
// holds at most 16 and releases an evicted one at once, so a long session does not pile up image memory.

export const SCREENSHOT_CACHE_LIMIT = 16;

/** An empty cache: object URL by screenshot id, plus the order the ids came in. */
export const emptyScreenshotCache = () => ({ urls: new Map(), order: [] });

// The blob of a base64 data URL, or null when it is not one or does not name an image type. The type comes
// from the service, so only image types are taken: anything else would hand the page a document of its own.
function imageBlob(dataUrl) {
  if (typeof dataUrl !== 'string') return null;
  const comma = dataUrl.indexOf(',');
  if (comma < 0) return null;
  const header = dataUrl.slice(0, comma);
  if (!header.includes('base64')) return null;
  const semicolon = header.indexOf(';');
  const type = (semicolon < 0 ? header.slice(5) : header.slice(5, semicolon)) || 'image/jpeg';
  if (!type.startsWith('image/')) return null;
  const text = atob(dataUrl.slice(comma + 1));
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return new Blob([bytes], { type });
}

/**
 * The cache with the image of `id` added. An id already cached, or a data URL that cannot be read, leaves
 * the cache as it is. Past the limit, the oldest entries that are neither the new id nor in `keep` go.
 */
export function cacheScreenshotUrl(cache, id, dataUrl, keep = []) {
  if (cache.urls.has(id)) return cache;
  let url;
  try {
    const blob = imageBlob(dataUrl);
    if (!blob) return cache;
    url = URL.createObjectURL(blob);
  } catch {
    return cache;
  }
  const urls = new Map(cache.urls);
  urls.set(id, url);
  let order = [...cache.order, id];
  const kept = new Set(keep);
  while (order.length > SCREENSHOT_CACHE_LIMIT) {
    const victim = order.find((entry) => entry !== id && !kept.has(entry));
    if (victim === undefined) break;
    order = order.filter((entry) => entry !== victim);
    URL.revokeObjectURL(urls.get(victim));
    urls.delete(victim);
  }
  return { urls, order };
}
