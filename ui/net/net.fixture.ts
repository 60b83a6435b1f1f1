// Test doubles for the session store and the REST client: a secret store behind a fake
// `invoke`, bridge responses, and a scripted workspace that answers `apiFetch` calls.
import type { BridgeResponse } from './apiFetch';

export function response(
  status: number,
  body: unknown = undefined,
  { statusText = '', headers = {} as Record<string, string> } = {},
): BridgeResponse {
  const text = body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body);
  const lower = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
  return {
    status,
    statusText,
    url: '',
    type: 'basic',
    ok: status >= 200 && status < 300,
    headers: { get: (name: string) => lower[name.toLowerCase()] ?? null },
    arrayBuffer: async () => new TextEncoder().encode(text).buffer as ArrayBuffer,
    text: async () => text,
    json: async () => JSON.parse(text) as unknown,
    blob: async () => new Blob([text], lower['content-type'] ? { type: lower['content-type'] } : {}),
  };
}

export interface SecretStore {
  values: Map<string, string>;
  // Number of upcoming calls of each command that fail.
  failing: { secret_get: number; secret_set: number; secret_delete: number };
  invoke: (cmd: string, args?: unknown) => Promise<unknown>;
}

export function createSecretStore(): SecretStore {
  const store: SecretStore = {
    values: new Map(),
    failing: { secret_get: 0, secret_set: 0, secret_delete: 0 },
    invoke: async (cmd, args) => {
      const a = (args ?? {}) as { key?: string; value?: string };
      if (cmd === 'secret_get' || cmd === 'secret_set' || cmd === 'secret_delete') {
        if (store.failing[cmd] > 0) {
          store.failing[cmd] -= 1;
          throw `${cmd}: keyring kilitli`;
        }
      }
      switch (cmd) {
        case 'secret_get':
          return store.values.get(a.key ?? '') ?? null;
        case 'secret_set':
          store.values.set(a.key ?? '', a.value ?? '');
          return null;
        case 'secret_delete':
          store.values.delete(a.key ?? '');
          return null;
        default:
          return null;
      }
    },
  };
  return store;
}

export interface FetchCall {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
}

export const BASE_DOMAIN = 'velmora.test';
export const apiBaseOf = (host: string) => `https://${host}/api/v1`;

// A session record as the store keeps it, expiring `validMs` from now.
export function sessionRecord(validMs: number, over: Record<string, unknown> = {}) {
  return {
    slug: 'acme',
    host: 'acme.velmora.test',
    deviceId: 'dev-1',
    refreshToken: 'R0',
    accessToken: 'A0',
    accessExpiresAt: Date.now() + validMs,
    ...over,
  };
}

// Pending forever unless the signal aborts it, like a server that never answers.
export function stalledFetch(call: FetchCall, cancelled: string[]): Promise<BridgeResponse> {
  return new Promise((_, reject) => {
    call.signal?.addEventListener('abort', () => {
      cancelled.push(call.url);
      reject(new DOMException('istek iptal edildi', 'AbortError'));
    });
  });
}
