// fetch-shaped access to the workspace through the native HTTPS bridge (api_fetch); an abort
// signal becomes api_fetch_cancel.
import { v4 as uuidv4 } from 'uuid';

import { invoke } from '../shell';
import { parseApiFrame, type ApiFrame } from './frame';

export interface ApiFetchOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
  /** "manual" asks not to follow redirects; anything else follows them (GET only). */
  redirect?: string;
}

export interface BridgeHeaders {
  get(name: string): string | null;
}

export interface BridgeResponse {
  readonly status: number;
  readonly statusText: string;
  readonly url: string;
  readonly type: 'basic';
  readonly ok: boolean;
  readonly headers: BridgeHeaders;
  arrayBuffer(): Promise<ArrayBuffer>;
  text(): Promise<string>;
  json(): Promise<unknown>;
  blob(): Promise<Blob>;
}

function abortError(): DOMException {
  return new DOMException('istek iptal edildi', 'AbortError');
}

function toResponse({ meta, body }: ApiFrame): BridgeResponse {
  const map = new Map<string, string>();
  for (const [name, value] of meta.headers) map.set(name.toLowerCase(), value);
  const copy = (): ArrayBuffer => body.slice().buffer as ArrayBuffer;
  const text = (): string => new TextDecoder().decode(body);
  return {
    status: meta.status,
    statusText: meta.statusText,
    url: meta.url,
    type: 'basic',
    ok: meta.status >= 200 && meta.status < 300,
    headers: { get: (name: string) => map.get(name.toLowerCase()) ?? null },
    arrayBuffer: async () => copy(),
    text: async () => text(),
    json: async () => JSON.parse(text()) as unknown,
    blob: async () => {
      const type = map.get('content-type');
      return type === undefined ? new Blob([copy()]) : new Blob([copy()], { type });
    },
  };
}

export async function apiFetch(url: string, options: ApiFetchOptions = {}): Promise<BridgeResponse> {
  const { signal } = options;
  if (signal?.aborted) throw abortError();
  const cancelId = signal ? uuidv4() : null;
  const args: Record<string, unknown> = {
    method: (options.method ?? 'GET').toUpperCase(),
    url,
    headers: options.headers ?? {},
    followRedirects: options.redirect !== 'manual',
    cancelId,
  };
  if (options.body !== undefined) args.body = options.body;
  const call = invoke<ArrayBuffer | Uint8Array>('api_fetch', args);
  if (!signal) return toResponse(parseApiFrame(await call));

  // After a cancel the native side answers "istek iptal edildi"; nobody waits for it.
  call.catch(() => {});
  let onAbort: (() => void) | undefined;
  const aborted = new Promise<never>((_, reject) => {
    onAbort = () => {
      invoke('api_fetch_cancel', { cancelId }).catch(() => {});
      reject(abortError());
    };
    signal.addEventListener('abort', onAbort, { once: true });
  });
  try {
    const frame = await Promise.race([call, aborted]);
    // An abort that came while the answer was on its way still wins.
    if (signal.aborted) {
      throw abortError();
    }
    return toResponse(parseApiFrame(frame));
  } finally {
    if (onAbort) signal.removeEventListener('abort', onAbort);
  }
}
