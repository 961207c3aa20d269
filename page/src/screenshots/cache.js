// A small cache of screenshot images as object URLs, so a picture fetched once shows again without another
// call and the page never holds more than a few decoded images.

export const SCREENSHOT_CACHE_LIMIT = 16;

/** The object URL cached for an id, or undefined. */
export function cachedScreenshotUrl(cache, id) {
  return cache.find((entry) => entry.id === id)?.url;
}

function blobUrlOf(dataUrl) {
  if (typeof dataUrl !== 'string') return null;
  const comma = dataUrl.indexOf(',');
  if (comma < 0) return null;
  const header = dataUrl.slice(0, comma);
  if (!header.includes('base64')) return null;
  const semicolon = header.indexOf(';');
  const type = header.slice(5, semicolon < 0 ? undefined : semicolon) || 'image/jpeg';
  // Only pictures: any other type (text/html, …) could turn the address into a page of its own.
  if (!type.startsWith('image/')) return null;
  try {
    const text = atob(dataUrl.slice(comma + 1));
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
    return URL.createObjectURL(new Blob([bytes], { type }));
  } catch {
    return null;
  }
}

/**
 * The cache (a list of {id, url}, oldest first) with this screenshot's image added; the same cache when the
 * id is there already or the data URL can't be used. Above the limit the oldest entries not kept (neither the
 * new id nor one of `keep`) go, and their object URLs are released.
 */
export function cacheScreenshotUrl(cache, id, dataUrl, keep = []) {
  if (cache.some((entry) => entry.id === id)) return cache;
  const url = blobUrlOf(dataUrl);
  if (!url) return cache;
  const next = [...cache, { id, url }];
  const kept = (entryId) => entryId === id || keep.includes(entryId);
  while (next.length > SCREENSHOT_CACHE_LIMIT) {
    const oldest = next.findIndex((entry) => !kept(entry.id));
    if (oldest < 0) break;
    URL.revokeObjectURL(next[oldest].url);
    next.splice(oldest, 1);
  }
  return next;
}
