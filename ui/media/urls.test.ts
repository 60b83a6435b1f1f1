import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError } from '../net/api';
import * as session from '../net/session';
import { createFakeHub, setTransport, type FakeHub } from '../shell';
import {
  registerAvatarHeal,
  reportAvatarFailure,
  reportAvatarLoaded,
  resetAvatarHeal,
} from '../resources/components/avatarHeal';
import { useFileUrl, useMediaUrl, useOfficePdf, useVideoStream } from './hooks';
import {
  cachedUrl,
  clearMediaUrls,
  getFileUrl,
  getOfficePdfUrl,
  getThumbnailUrl,
  mediaCacheEnsureOwner,
} from './urls';

let hub: FakeHub;
let revoked: string[];
let made = 0;
const nativeStore = new Map<string, Uint8Array>();

beforeEach(() => {
  clearMediaUrls();
  nativeStore.clear();
  revoked = [];
  made = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:${++made}`);
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((u) => void revoked.push(u));
  hub = createFakeHub();
  setTransport(hub.window('main'));
  hub.handle(
    'media_cache_get',
    (args) => nativeStore.get((args as { fileId: string }).fileId) ?? new Uint8Array(0),
  );
  hub.handle('media_cache_put', (args, ctx) => {
    nativeStore.set(ctx.headers.fileId, new Uint8Array(args as ArrayBuffer));
    return null;
  });
});

afterEach(() => clearMediaUrls());

const blob = (text: string, type = '') => new Blob([text], { type });

describe('object-URL cache', () => {
  it('the 101st key revokes the least recently used URL; a read spares an entry', async () => {
    vi.spyOn(api, 'downloadFile').mockImplementation(async (id) => blob(id));
    for (let i = 0; i < 100; i++) await getFileUrl(`f${i}`);
    expect(cachedUrl('f0')).toBe('blob:1'); // f0 is now the most recent
    await getFileUrl('f100');
    expect(revoked).toEqual(['blob:2']);
    expect(cachedUrl('f1')).toBeUndefined();
    expect(cachedUrl('f0')).toBe('blob:1');
  });

  it('two callers of one file share one download, and the bytes land in the native cache', async () => {
    let release!: (b: Blob) => void;
    const download = vi
      .spyOn(api, 'downloadFile')
      .mockImplementation(() => new Promise((r) => (release = r)));
    const a = getFileUrl('f1', 'audio/ogg');
    const b = getFileUrl('f1', 'audio/ogg');
    await vi.waitFor(() => expect(download).toHaveBeenCalledTimes(1));
    release(blob('abc', 'application/octet-stream'));
    expect(await a).toBe(await b);
    await vi.waitFor(() => expect(nativeStore.has('f1')).toBe(true));
    expect(new TextDecoder().decode(nativeStore.get('f1'))).toBe('abc');
    expect(hub.callsOf('media_cache_put')[0].headers.fileId).toBe('f1');
  });

  it('a native hit is served without the network', async () => {
    nativeStore.set('f2', new Uint8Array([1, 2]));
    const download = vi.spyOn(api, 'downloadFile');
    expect(await getFileUrl('f2')).toBe('blob:1');
    expect(download).not.toHaveBeenCalled();
  });

  it('a thumbnail is stored natively as thumb_<id>', async () => {
    vi.spyOn(api, 'downloadThumbnail').mockResolvedValue(blob('t'));
    await getThumbnailUrl('f3');
    await vi.waitFor(() => expect(nativeStore.has('thumb_f3')).toBe(true));
    expect(cachedUrl('thumb:f3')).toBe('blob:1');
  });

  it('a failed thumbnail falls back to the whole file, cached under both keys', async () => {
    vi.spyOn(api, 'downloadThumbnail').mockRejectedValue(new ApiError(404, 'NOT_FOUND', 'no thumb'));
    vi.spyOn(api, 'downloadFile').mockResolvedValue(blob('whole'));
    const url = await getThumbnailUrl('f4');
    expect(cachedUrl('f4')).toBe(url);
    expect(cachedUrl('thumb:f4')).toBe(url);
  });

  it('an Office rendition is typed as PDF and its failure reaches the caller', async () => {
    const made: Blob[] = [];
    vi.mocked(URL.createObjectURL).mockImplementation((b) => {
      made.push(b as Blob);
      return 'blob:x';
    });
    vi.spyOn(api, 'officePdf').mockResolvedValueOnce(blob('%PDF', 'application/octet-stream'));
    await getOfficePdfUrl('d1');
    expect(made[0].type).toBe('application/pdf');
    vi.spyOn(api, 'officePdf').mockRejectedValueOnce(new ApiError(500, 'X', 'boom'));
    await expect(getOfficePdfUrl('d2')).rejects.toThrow('boom');
  });

  it('clearMediaUrls revokes everything', async () => {
    vi.spyOn(api, 'downloadFile').mockImplementation(async (id) => blob(id));
    await getFileUrl('a');
    await getFileUrl('b');
    clearMediaUrls();
    expect(revoked.sort()).toEqual(['blob:1', 'blob:2']);
    expect(cachedUrl('a')).toBeUndefined();
  });

  it('a load that outlives a clear is neither cached nor written to the native cache', async () => {
    let release!: (b: Blob) => void;
    vi.spyOn(api, 'downloadFile').mockImplementation(() => new Promise((r) => (release = r)));
    const p = getFileUrl('old-user-file');
    await vi.waitFor(() => expect(release).toBeDefined());
    clearMediaUrls();
    release(blob('secret'));
    await p;
    await new Promise((r) => setTimeout(r, 0));
    expect(cachedUrl('old-user-file')).toBeUndefined();
    expect(hub.callsOf('media_cache_put')).toHaveLength(0);
  });

  it('binding the owner swallows native errors', async () => {
    hub.handle('media_cache_ensure_owner', () => {
      throw 'disk gone';
    });
    await expect(mediaCacheEnsureOwner('k')).resolves.toBeUndefined();
    expect(hub.callsOf('media_cache_ensure_owner')[0].args).toEqual({ owner: 'k' });
  });
});

describe('view bindings', () => {
  it.each([
    [503, 'unavailable'],
    [500, 'error'],
  ])('an Office rendition answering %s shows %s', async (status, state) => {
    vi.spyOn(api, 'officePdf').mockRejectedValue(new ApiError(status, 'X', 'no'));
    const { result } = renderHook(() => useOfficePdf('doc', true));
    await waitFor(() => expect(result.current.state).toBe(state));
  });

  it('useMediaUrl drops a result that arrives after the file id changed, and retries on demand', async () => {
    const pending = new Map<string, (b: Blob) => void>();
    const thumb = vi
      .spyOn(api, 'downloadThumbnail')
      .mockImplementation((id) => new Promise((r) => pending.set(id, r)));
    const { result, rerender } = renderHook(({ id }) => useMediaUrl(id), { initialProps: { id: 'old' } });
    await vi.waitFor(() => expect(pending.has('old')).toBe(true));
    rerender({ id: 'new' });
    await vi.waitFor(() => expect(pending.has('new')).toBe(true));
    pending.get('new')!(blob('n'));
    await waitFor(() => expect(result.current.url).toBe('blob:1'));
    await act(async () => pending.get('old')!(blob('o')));
    expect(result.current.url).toBe('blob:1');

    thumb.mockRejectedValue(new Error('offline'));
    vi.spyOn(api, 'downloadFile').mockRejectedValue(new Error('offline'));
    const failing = renderHook(() => useMediaUrl('gone'));
    await waitFor(() => expect(failing.result.current.failed).toBe(true));
    thumb.mockResolvedValue(blob('back'));
    act(() => failing.result.current.retry());
    await waitFor(() => expect(failing.result.current.url).toBeDefined());
    expect(failing.result.current.failed).toBe(false);
  });

  it('useFileUrl never answers the previous file’s URL for a new file id', async () => {
    const pending = new Map<string, (b: Blob) => void>();
    vi.spyOn(api, 'downloadFile').mockImplementation((id) => new Promise((r) => pending.set(id, r)));
    const { result, rerender } = renderHook(({ id }) => useFileUrl(id), { initialProps: { id: 'a' } });
    await vi.waitFor(() => expect(pending.has('a')).toBe(true));
    await act(async () => pending.get('a')!(blob('a')));
    expect(result.current).toBe('blob:1');
    // Next picture: nothing until its own URL is there, then that one.
    rerender({ id: 'b' });
    expect(result.current).toBeUndefined();
    await vi.waitFor(() => expect(pending.has('b')).toBe(true));
    await act(async () => pending.get('b')!(blob('b')));
    expect(result.current).toBe('blob:2');
    // Back to a file already loaded: its cached URL at once.
    rerender({ id: 'a' });
    expect(result.current).toBe('blob:1');
  });

  it('useVideoStream registers the stream with the bearer and plays the shell stream URL', async () => {
    vi.spyOn(session, 'readSession').mockResolvedValue({ slug: 'acme', host: 'acme.velmora.test' } as never);
    vi.spyOn(session, 'getAccessToken').mockResolvedValue('tok');
    hub.handle('media_stream_register', () => null);
    const { result } = renderHook(() => useVideoStream('v1', 'video/mp4'));
    await waitFor(() => expect(result.current.url).toBe('velmora-media://localhost/v1'));
    const args = hub.callsOf('media_stream_register')[0].args as Record<string, string>;
    expect(args).toMatchObject({ fileId: 'v1', auth: 'Bearer tok', mime: 'video/mp4' });
    expect(args.url).toMatch(/\/files\/v1\/download$/);
  });

  it('useVideoStream fails without a session', async () => {
    vi.spyOn(session, 'readSession').mockResolvedValue(null);
    const { result } = renderHook(() => useVideoStream('v1'));
    await waitFor(() => expect(result.current.failed).toBe(true));
    expect(hub.callsOf('media_stream_register')).toHaveLength(0);
  });
});

describe('avatar heal', () => {
  beforeEach(() => resetAvatarHeal());

  it('waits 60 s, 300 s and then 1800 s between heals until a clean load', async () => {
    const heal = vi.fn(async () => {});
    registerAvatarHeal('person', heal);
    const t0 = 1_000_000;
    const settle = () => new Promise((r) => setTimeout(r, 0));
    expect(reportAvatarFailure('person', t0)).toBe(true);
    await settle();
    expect(reportAvatarFailure('person', t0 + 59_999)).toBe(false);
    expect(reportAvatarFailure('person', t0 + 60_000)).toBe(true);
    await settle();
    expect(reportAvatarFailure('person', t0 + 60_000 + 299_999)).toBe(false);
    let t = t0 + 360_000;
    expect(reportAvatarFailure('person', t)).toBe(true);
    await settle();
    t += 1_800_000;
    expect(reportAvatarFailure('person', t)).toBe(true); // a fourth strike keeps the longest wait
    await settle();
    // A load after a failure reported since the heal does not reset the strikes.
    reportAvatarFailure('person', t + 1);
    reportAvatarLoaded('person');
    expect(reportAvatarFailure('person', t + 1_800_000)).toBe(true);
    await settle();
    reportAvatarLoaded('person');
    const t2 = t + 3_600_000;
    expect(reportAvatarFailure('person', t2)).toBe(true);
    await settle();
    expect(reportAvatarFailure('person', t2 + 60_000)).toBe(true);
    expect(heal).toHaveBeenCalledTimes(7);
  });

  it('no handler or a heal in flight starts nothing; a failing handler is ignored', async () => {
    expect(reportAvatarFailure('group', 0)).toBe(false);
    let finish!: () => void;
    registerAvatarHeal(
      'group',
      () => new Promise<void>((_, reject) => (finish = () => reject(new Error('x')))),
    );
    expect(reportAvatarFailure('group', 0)).toBe(true);
    expect(reportAvatarFailure('group', 10_000_000)).toBe(false);
    finish();
    await new Promise((r) => setTimeout(r, 0));
    expect(reportAvatarFailure('group', 10_000_000)).toBe(true);
  });
});
