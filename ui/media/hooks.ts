// View bindings of the media URLs. Each effect run owns its result: one that finishes after the
// file id changed or the view went away is dropped.
import { useCallback, useEffect, useState } from 'react';
import { fileDownloadRequest } from '../net/api';
import { invoke, mediaStreamUrl } from '../shell';
import {
  cachedUrl,
  getFileUrl,
  getOfficePdfUrl,
  getThumbnailUrl,
  officeFailureState,
  officeKey,
  thumbKey,
} from './urls';

// A URL with the file it belongs to. While the file id differs from the one held, a view gets the
// new file's cached URL or nothing, never the previous file's picture under the new name.
interface HeldUrl {
  fileId: string | undefined;
  url: string | undefined;
}

function urlFor(held: HeldUrl, fileId: string | undefined, key: (id: string) => string): string | undefined {
  if (held.fileId === fileId) return held.url;
  return fileId ? cachedUrl(key(fileId)) : undefined;
}

export function useMediaUrl(fileId: string | undefined): {
  url?: string;
  failed: boolean;
  retry: () => void;
} {
  const [attempt, setAttempt] = useState(0);
  const [held, setHeld] = useState<HeldUrl>(() => ({
    fileId,
    url: fileId ? cachedUrl(thumbKey(fileId)) : undefined,
  }));
  const [failed, setFailed] = useState<string | undefined>(undefined);
  useEffect(() => {
    let live = true;
    setFailed(undefined);
    if (!fileId) return;
    getThumbnailUrl(fileId).then(
      (url) => live && setHeld({ fileId, url }),
      () => live && setFailed(fileId),
    );
    return () => {
      live = false;
    };
  }, [fileId, attempt]);
  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  // A failure belongs to its file too: the next file does not start out failed.
  return { url: urlFor(held, fileId, thumbKey), failed: fileId !== undefined && failed === fileId, retry };
}

export function useFileUrl(fileId: string | undefined, mime?: string): string | undefined {
  const [held, setHeld] = useState<HeldUrl>(() => ({ fileId, url: fileId ? cachedUrl(fileId) : undefined }));
  useEffect(() => {
    if (!fileId) return;
    let live = true;
    getFileUrl(fileId, mime).then(
      (url) => live && setHeld({ fileId, url }),
      () => live && setHeld({ fileId, url: undefined }),
    );
    return () => {
      live = false;
    };
  }, [fileId, mime]);
  return urlFor(held, fileId, (id) => id);
}

export type OfficePdfState = 'loading' | 'ready' | 'unavailable' | 'error';

export function useOfficePdf(
  fileId: string | undefined,
  enabled: boolean,
): { url?: string; state: OfficePdfState } {
  const [result, setResult] = useState<{ url?: string; state: OfficePdfState }>({ state: 'loading' });
  useEffect(() => {
    if (!fileId || !enabled) return;
    let live = true;
    const hit = cachedUrl(officeKey(fileId));
    if (hit !== undefined) {
      setResult({ url: hit, state: 'ready' });
      return;
    }
    setResult({ state: 'loading' });
    getOfficePdfUrl(fileId).then(
      (url) => live && setResult({ url, state: 'ready' }),
      (e: unknown) => live && setResult({ state: officeFailureState(e) }),
    );
    return () => {
      live = false;
    };
  }, [fileId, enabled]);
  return result;
}

/** Registers the file's stream natively and plays it from the shell's stream URL. */
export async function registerVideoStream(fileId: string, mime?: string): Promise<string> {
  const req = await fileDownloadRequest(fileId);
  await invoke('media_stream_register', {
    fileId,
    url: req.url,
    auth: req.headers.Authorization ?? '',
    mime: mime ?? '',
  });
  return mediaStreamUrl(fileId);
}

export function useVideoStream(fileId: string | undefined, mime?: string): { url?: string; failed: boolean } {
  const [state, setState] = useState<{ url?: string; failed: boolean }>({ failed: false });
  useEffect(() => {
    let live = true;
    setState({ failed: false });
    if (!fileId) return;
    registerVideoStream(fileId, mime).then(
      (url) => live && setState({ url, failed: false }),
      () => live && setState({ failed: true }),
    );
    return () => {
      live = false;
    };
  }, [fileId, mime]);
  return state;
}
