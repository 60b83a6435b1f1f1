// Saving attachments into the Downloads folder through the native downloader: live progress per
// file with a cancel, a history of finished downloads, and revealing a saved file.
import { useEffect, useState } from 'react';
import { fileDownloadRequest } from '../net/api';
import { invoke, listen } from '../shell';

export const DOWNLOAD_HISTORY_KEY = 'velmora.downloads.v1';
export const DOWNLOAD_HISTORY_SIZE = 100;
export const DONE_LINGER_MS = 2500;

export interface DownloadHistoryEntry {
  fileId: string;
  name: string;
  path: string;
  at: string;
  missing?: true;
}

export interface LiveDownload {
  id: string;
  loaded: number;
  total: number | null;
  phase: 'active' | 'done';
  path?: string;
  cancelRequested?: boolean;
}

export const downloadDeps = {
  newId: () => crypto.randomUUID(),
  now: () => Date.now(),
};

// ---- history ----

let historyCopy: DownloadHistoryEntry[] | null = null;
const historyListeners = new Set<() => void>();

function readStored(): DownloadHistoryEntry[] {
  try {
    const raw = localStorage.getItem(DOWNLOAD_HISTORY_KEY);
    const parsed: unknown = raw ? JSON.parse(raw) : [];
    if (!Array.isArray(parsed)) return [];
    return parsed.flatMap((e): DownloadHistoryEntry[] => {
      if (!e || typeof e !== 'object') return [];
      const r = e as Record<string, unknown>;
      if (typeof r.path !== 'string' || typeof r.name !== 'string') return [];
      return [
        {
          fileId: typeof r.fileId === 'string' ? r.fileId : '',
          name: r.name,
          path: r.path,
          at: typeof r.at === 'string' ? r.at : '',
          ...(r.missing === true ? { missing: true as const } : {}),
        },
      ];
    });
  } catch {
    return [];
  }
}

export function readDownloadHistory(): DownloadHistoryEntry[] {
  historyCopy ??= readStored();
  return historyCopy;
}

function writeHistory(entries: DownloadHistoryEntry[]): void {
  try {
    localStorage.setItem(DOWNLOAD_HISTORY_KEY, JSON.stringify(entries));
  } catch {
    // A full or unavailable storage only costs the history.
  }
  historyCopy = null;
  for (const fn of [...historyListeners]) fn();
}

/** Sign-out empties local storage behind the history's back: the memory copy must go too. */
export function forgetDownloadHistoryCopy(): void {
  historyCopy = null;
  for (const fn of [...historyListeners]) fn();
}

export function subscribeDownloadHistory(listener: () => void): () => void {
  historyListeners.add(listener);
  return () => historyListeners.delete(listener);
}

export function addToHistory(entry: DownloadHistoryEntry): void {
  const rest = readDownloadHistory().filter((e) => e.path !== entry.path);
  writeHistory([entry, ...rest].slice(0, DOWNLOAD_HISTORY_SIZE));
}

function markMissing(path: string): void {
  writeHistory(readDownloadHistory().map((e) => (e.path === path ? { ...e, missing: true as const } : e)));
}

// ---- live downloads ----

const live = new Map<string, LiveDownload>();
const liveListeners = new Set<() => void>();

function notify(): void {
  for (const fn of [...liveListeners]) fn();
}

export function liveDownload(fileId: string): LiveDownload | undefined {
  return live.get(fileId);
}

function setLive(fileId: string, entry: LiveDownload): void {
  live.set(fileId, entry);
  notify();
}

function dropLive(fileId: string, id: string): void {
  if (live.get(fileId)?.id !== id) return;
  live.delete(fileId);
  notify();
}

export interface DownloadDone {
  fileId: string;
  name: string;
  path: string;
}

let doneHandler: ((d: DownloadDone) => void) | null = null;

export function setDownloadDoneHandler(handler: ((d: DownloadDone) => void) | null): void {
  doneHandler = handler;
}

interface ProgressEvent {
  id?: string;
  loaded?: number;
  total?: number | null;
}

/** Answers the saved path, or none when this file is already downloading or it was cancelled. */
export async function startDownload(fileId: string, name: string): Promise<string | null> {
  if (live.get(fileId)?.phase === 'active') return null;
  const id = downloadDeps.newId();
  setLive(fileId, { id, loaded: 0, total: null, phase: 'active' });
  let unlisten: (() => Promise<void>) | null = null;
  try {
    unlisten = await listen<ProgressEvent>('download:progress', (ev) => {
      const p = ev.payload;
      const cur = live.get(fileId);
      if (!p || p.id !== id || cur?.id !== id) return;
      setLive(fileId, {
        ...cur,
        loaded: typeof p.loaded === 'number' ? p.loaded : cur.loaded,
        total: typeof p.total === 'number' ? p.total : null,
      });
    });
    const req = await fileDownloadRequest(fileId);
    if (live.get(fileId)?.id !== id || live.get(fileId)?.cancelRequested) {
      dropLive(fileId, id);
      return null;
    }
    const path = await invoke<string | null>('download_to_file', {
      id,
      url: req.url,
      name,
      headers: req.headers,
    });
    if (path === null || path === undefined) {
      dropLive(fileId, id);
      return null;
    }
    setLive(fileId, { id, loaded: 0, total: null, phase: 'done', path });
    setTimeout(() => dropLive(fileId, id), DONE_LINGER_MS);
    const saved = path.split(/[/\\]/).pop() || path;
    addToHistory({ fileId, name: saved, path, at: new Date(downloadDeps.now()).toISOString() });
    doneHandler?.({ fileId, name: saved, path });
    return path;
  } catch (e) {
    dropLive(fileId, id);
    throw e;
  } finally {
    if (unlisten) void unlisten().catch(() => {});
  }
}

export function cancelDownload(fileId: string): void {
  const cur = live.get(fileId);
  if (cur?.phase !== 'active') return;
  live.set(fileId, { ...cur, cancelRequested: true });
  invoke('download_cancel', { id: cur.id }).catch(() => {});
}

export function downloadPercent(entry: LiveDownload | undefined): number | null {
  if (!entry || entry.total === null || !(entry.total > 0)) return null;
  return Math.min(100, Math.round((entry.loaded / entry.total) * 100));
}

export function useDownload(fileId: string): {
  entry?: LiveDownload;
  pct: number | null;
  active: boolean;
  done: boolean;
  cancel: () => void;
} {
  const [entry, setEntry] = useState<LiveDownload | undefined>(() => live.get(fileId));
  useEffect(() => {
    const update = () => setEntry(live.get(fileId));
    update();
    liveListeners.add(update);
    return () => {
      liveListeners.delete(update);
    };
  }, [fileId]);
  const active = entry?.phase === 'active';
  return {
    entry,
    pct: active ? downloadPercent(entry) : null,
    active,
    done: entry?.phase === 'done',
    cancel: () => cancelDownload(fileId),
  };
}

export async function revealInFolder(path: string): Promise<'ok' | 'missing' | 'error'> {
  try {
    await invoke('reveal_in_folder', { path });
    return 'ok';
  } catch (e) {
    if (String(e instanceof Error ? e.message : e).includes('NOT_FOUND')) {
      markMissing(path);
      return 'missing';
    }
    return 'error';
  }
}

/** Forgets the live downloads and the history copy (tests). */
export function resetDownloads(): void {
  live.clear();
  historyCopy = null;
  doneHandler = null;
}
