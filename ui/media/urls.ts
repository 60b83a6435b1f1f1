// Object URLs of files, thumbnails and Office renditions for the main window: served from the
// native media cache when it has the bytes, else downloaded and written back to it. A small
// least-recently-used cache keeps the live URLs bounded, since each one pins its blob in memory.
import { isApiError } from '../net/api';
import { api } from '../net/api';
import { invoke } from '../shell';

export const MAX_MEDIA_URLS = 100;

// Insertion order of a Map is the recency order: the first key is the least recently used.
const urls = new Map<string, string>();
const inFlight = new Map<string, Promise<string>>();
// Advances with every clear: a load that started before it belongs to the previous user and
// neither caches its URL nor writes its bytes to the native cache.
let generation = 0;

export function cachedUrl(key: string): string | undefined {
  const url = urls.get(key);
  if (url === undefined) return undefined;
  urls.delete(key);
  urls.set(key, url);
  return url;
}

function cacheUrl(key: string, url: string, since: number): void {
  if (since !== generation) return;
  if (!urls.has(key) && urls.size >= MAX_MEDIA_URLS) {
    const oldest = urls.keys().next().value as string;
    const gone = urls.get(oldest)!;
    urls.delete(oldest);
    URL.revokeObjectURL(gone);
  }
  urls.set(key, url);
}

export const thumbKey = (fileId: string) => `thumb:${fileId}`;
export const officeKey = (fileId: string) => `office:${fileId}`;

/** Revokes every cached URL and forgets loads under way (sign-out, clearing the media cache). */
export function clearMediaUrls(): void {
  for (const url of urls.values()) URL.revokeObjectURL(url);
  urls.clear();
  inFlight.clear();
  generation += 1;
}

function shared(key: string, load: (since: number) => Promise<string>): Promise<string> {
  const hit = cachedUrl(key);
  if (hit !== undefined) return Promise.resolve(hit);
  const running = inFlight.get(key);
  if (running) return running;
  const p = load(generation).finally(() => {
    if (inFlight.get(key) === p) inFlight.delete(key);
  });
  inFlight.set(key, p);
  return p;
}

// ---- native media cache ----

async function nativeGet(name: string): Promise<ArrayBuffer | null> {
  try {
    const bytes = await invoke<unknown>('media_cache_get', { fileId: name });
    if (bytes instanceof ArrayBuffer) return bytes.byteLength > 0 ? bytes : null;
    if (ArrayBuffer.isView(bytes) && bytes.byteLength > 0) {
      return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
    }
    return null;
  } catch {
    return null;
  }
}

function nativePut(name: string, blob: Blob, since: number): void {
  void blob
    .arrayBuffer()
    .then((bytes) => {
      if (since === generation) return invoke('media_cache_put', bytes, { headers: { fileId: name } });
    })
    .catch(() => {});
}

export async function mediaCacheEnsureOwner(owner: string): Promise<void> {
  try {
    await invoke('media_cache_ensure_owner', { owner });
  } catch {
    // A cache left bound to someone else is wiped natively on the next bind; nothing to do here.
  }
}

export async function mediaCacheWipe(): Promise<void> {
  await invoke('media_cache_wipe');
}

export interface MediaCacheStats {
  bytes: number;
  files: number;
}

export async function mediaCacheStats(): Promise<MediaCacheStats> {
  return invoke<MediaCacheStats>('media_cache_stats');
}

// ---- object URLs ----

export function getFileUrl(fileId: string, mime?: string): Promise<string> {
  return shared(fileId, async (since) => {
    const cached = await nativeGet(fileId);
    if (cached) {
      const url = URL.createObjectURL(mime ? new Blob([cached], { type: mime }) : new Blob([cached]));
      cacheUrl(fileId, url, since);
      return url;
    }
    const downloaded = await api.downloadFile(fileId);
    const blob = mime && downloaded.type !== mime ? new Blob([downloaded], { type: mime }) : downloaded;
    const url = URL.createObjectURL(blob);
    cacheUrl(fileId, url, since);
    nativePut(fileId, downloaded, since);
    return url;
  });
}

export function getThumbnailUrl(fileId: string): Promise<string> {
  const key = thumbKey(fileId);
  return shared(key, async (since) => {
    try {
      const native = `thumb_${fileId}`;
      const cached = await nativeGet(native);
      if (cached) {
        const url = URL.createObjectURL(new Blob([cached]));
        cacheUrl(key, url, since);
        return url;
      }
      const thumb = await api.downloadThumbnail(fileId);
      const url = URL.createObjectURL(thumb);
      cacheUrl(key, url, since);
      nativePut(native, thumb, since);
      return url;
    } catch {
      // No thumbnail to be had: the whole file stands in, under both keys.
      const url = await getFileUrl(fileId);
      cacheUrl(key, url, since);
      return url;
    }
  });
}

export function getOfficePdfUrl(fileId: string): Promise<string> {
  const key = officeKey(fileId);
  return shared(key, async (since) => {
    const rendition = await api.officePdf(fileId);
    const blob =
      rendition.type === 'application/pdf' ? rendition : new Blob([rendition], { type: 'application/pdf' });
    const url = URL.createObjectURL(blob);
    cacheUrl(key, url, since);
    return url;
  });
}

/** The view state of a failed Office rendition: the server has none (503), or it failed. */
export function officeFailureState(error: unknown): 'unavailable' | 'error' {
  return isApiError(error) && error.status === 503 ? 'unavailable' : 'error';
}
