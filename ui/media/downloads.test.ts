import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as session from '../net/session';
import { createFakeHub, setTransport, type FakeHub } from '../shell';
import {
  addToHistory,
  cancelDownload,
  DOWNLOAD_HISTORY_KEY,
  readDownloadHistory,
  resetDownloads,
  revealInFolder,
  setDownloadDoneHandler,
  startDownload,
  subscribeDownloadHistory,
  useDownload,
} from './downloads';

let hub: FakeHub;
let finishes: Map<string, (path: string | null | Error) => void>;

beforeEach(() => {
  localStorage.clear();
  resetDownloads();
  finishes = new Map();
  hub = createFakeHub();
  setTransport(hub.window('main'));
  vi.spyOn(session, 'readSession').mockResolvedValue({ slug: 'acme', host: 'acme.velmora.test' } as never);
  vi.spyOn(session, 'getAccessToken').mockResolvedValue('tok');
  hub.handle(
    'download_to_file',
    (args) =>
      new Promise((resolve, reject) => {
        finishes.set((args as { id: string }).id, (p) =>
          p instanceof Error ? reject(p.message) : resolve(p),
        );
      }),
  );
  hub.handle('download_cancel', (args) => {
    finishes.get((args as { id: string }).id)?.(null);
    return null;
  });
});

afterEach(() => vi.useRealTimers());

const turns = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};
const idOf = (n = 0) => (hub.callsOf('download_to_file')[n].args as { id: string }).id;

describe('startDownload', () => {
  it('saves with progress, records the history, tells the handler and lingers as done', async () => {
    const done = vi.fn();
    setDownloadDoneHandler(done);
    const { result } = renderHook(() => useDownload('f1'));
    const p = startDownload('f1', 'report.pdf');
    await vi.waitFor(() => expect(hub.callsOf('download_to_file')).toHaveLength(1));
    const args = hub.callsOf('download_to_file')[0].args as Record<string, unknown>;
    expect(args).toMatchObject({ name: 'report.pdf', headers: { Authorization: 'Bearer tok' } });
    expect(args.url).toMatch(/\/files\/f1\/download$/);
    await act(async () => {
      hub.emit('download:progress', { id: idOf(), loaded: 50, total: 200 });
      hub.emit('download:progress', { id: 'someone-else', loaded: 199, total: 200 });
      await turns();
    });
    expect(result.current).toMatchObject({ active: true, pct: 25 });
    await act(async () => {
      hub.emit('download:progress', { id: idOf(), loaded: 50, total: null });
      await turns();
    });
    expect(result.current.pct).toBeNull();
    vi.useFakeTimers();
    finishes.get(idOf())!('/home/me/Downloads/report (1).pdf');
    await act(async () => void (await p));
    expect(await p).toBe('/home/me/Downloads/report (1).pdf');
    expect(result.current).toMatchObject({ done: true, active: false, pct: null });
    expect(done).toHaveBeenCalledWith({
      fileId: 'f1',
      name: 'report (1).pdf',
      path: '/home/me/Downloads/report (1).pdf',
    });
    expect(readDownloadHistory()[0]).toMatchObject({ fileId: 'f1', name: 'report (1).pdf' });
    await act(async () => void vi.advanceTimersByTime(2500));
    expect(result.current.entry).toBeUndefined();
  });

  it('a second start while running answers none and invokes nothing', async () => {
    const first = startDownload('f1', 'a');
    await vi.waitFor(() => expect(hub.callsOf('download_to_file')).toHaveLength(1));
    expect(await startDownload('f1', 'a')).toBeNull();
    expect(hub.callsOf('download_to_file')).toHaveLength(1);
    expect(hub.callsOf('plugin:event|listen')).toHaveLength(1);
    finishes.get(idOf())!('/d/a');
    expect(await first).toBe('/d/a');
  });

  it('a cancel before the request is built ends it without the native download', async () => {
    let release!: () => void;
    vi.mocked(session.getAccessToken).mockImplementation(
      () => new Promise((r) => (release = () => r('tok'))),
    );
    const p = startDownload('f2', 'b');
    await vi.waitFor(() => expect(release).toBeDefined());
    cancelDownload('f2');
    release();
    expect(await p).toBeNull();
    expect(hub.callsOf('download_to_file')).toHaveLength(0);
    expect(hub.callsOf('download_cancel')).toHaveLength(1);
    expect(readDownloadHistory()).toEqual([]);
  });

  it('a cancel while saving answers none; a failure rejects with the native text and frees the file', async () => {
    const p = startDownload('f3', 'c');
    await vi.waitFor(() => expect(hub.callsOf('download_to_file')).toHaveLength(1));
    cancelDownload('f3');
    expect(await p).toBeNull();
    const q = startDownload('f3', 'c');
    await vi.waitFor(() => expect(hub.callsOf('download_to_file')).toHaveLength(2));
    finishes.get(idOf(1))!(new Error('HTTP 500'));
    await expect(q).rejects.toBe('HTTP 500');
    const again = startDownload('f3', 'c');
    await vi.waitFor(() => expect(hub.callsOf('download_to_file')).toHaveLength(3));
    finishes.get(idOf(2))!('/d/c');
    expect(await again).toBe('/d/c');
    expect(hub.callsOf('plugin:event|unlisten')).toHaveLength(3);
  });

  it('without a session it rejects before any native call', async () => {
    vi.mocked(session.readSession).mockResolvedValue(null);
    await expect(startDownload('f4', 'd')).rejects.toMatchObject({ code: 'NO_SESSION' });
    expect(hub.callsOf('download_to_file')).toHaveLength(0);
  });
});

describe('download history', () => {
  it('keeps the newest 100, replaces the same path and tells subscribers', () => {
    const heard = vi.fn();
    const off = subscribeDownloadHistory(heard);
    for (let i = 0; i < 101; i++) addToHistory({ fileId: `f${i}`, name: `n${i}`, path: `/d/n${i}`, at: 'x' });
    const list = readDownloadHistory();
    expect(list).toHaveLength(100);
    expect(list[0].fileId).toBe('f100');
    expect(list.some((e) => e.fileId === 'f0')).toBe(false);
    addToHistory({ fileId: 'again', name: 'n5', path: '/d/n5', at: 'y' });
    expect(readDownloadHistory().filter((e) => e.path === '/d/n5')).toEqual([
      { fileId: 'again', name: 'n5', path: '/d/n5', at: 'y' },
    ]);
    expect(heard).toHaveBeenCalledTimes(102);
    off();
  });

  it.each([
    ['not JSON', '{oops', []],
    ['not a list', '{"a":1}', []],
    [
      'entries without name or path are skipped',
      JSON.stringify([{ path: '/a' }, { name: 'b', path: '/b', fileId: 'f', at: 't', missing: true }, 7]),
      [{ name: 'b', path: '/b', fileId: 'f', at: 't', missing: true }],
    ],
  ])('a stored value %s', (_n, raw, want) => {
    localStorage.setItem(DOWNLOAD_HISTORY_KEY, raw);
    expect(readDownloadHistory()).toEqual(want);
  });
});

describe('revealInFolder', () => {
  it.each([
    [null, 'ok', undefined],
    ['NOT_FOUND: gone', 'missing', true],
    ['OUT_OF_SCOPE', 'error', undefined],
  ])('native %s answers %s', async (error, answer, missing) => {
    addToHistory({ fileId: 'f', name: 'a', path: '/d/a', at: 't' });
    hub.handle('reveal_in_folder', () => {
      if (error) throw error;
      return null;
    });
    expect(await revealInFolder('/d/a')).toBe(answer);
    expect(readDownloadHistory()[0].missing).toBe(missing);
  });
});
