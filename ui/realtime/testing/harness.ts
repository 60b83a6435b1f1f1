// Test helpers: a local realtime server on an ephemeral port and a socket client wired to it.
import { createServer, type Server as HttpServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import {
  attachRealtime,
  createMessageStore,
  createRestHandler,
  createTokenRegistry,
  type MessageStore,
  type RealtimeServer,
  type TokenRegistry,
} from '../../../tests/workspace/realtime/index.mjs';
import { WebStorageAdapter } from '../adapters/webStorage';
import type { DeltaSyncApi, MessagePage } from '../deltaSync';
import type { OrderedMessage } from '../orderManager';
import { SocketClient, type SocketClientConfig } from '../socketClient';
import { StaticNetwork } from './network';

export interface Workspace {
  http: HttpServer;
  rt: RealtimeServer;
  store: MessageStore;
  tokens: TokenRegistry;
  port: number;
  url: string;
  close(): Promise<void>;
}

export async function startWorkspace(
  port = 0,
  shared?: { store: MessageStore; tokens: TokenRegistry },
): Promise<Workspace> {
  const store = shared?.store ?? createMessageStore();
  const tokens = shared?.tokens ?? createTokenRegistry();
  const verifyToken = (t: string | null | undefined) => tokens.verify(t);
  const rest = createRestHandler({ store, verifyToken });
  const http = createServer((req, res) => {
    if (!rest(req, res)) {
      res.writeHead(404);
      res.end();
    }
  });
  const rt = attachRealtime(http, { store, tokens, verifyToken });
  await new Promise<void>((resolve) => http.listen(port, '127.0.0.1', resolve));
  const actual = (http.address() as AddressInfo).port;
  return {
    http,
    rt,
    store,
    tokens,
    port: actual,
    url: `http://127.0.0.1:${actual}`,
    close: async () => {
      for (const s of rt.sockets()) s.disconnect(true);
      await rt.close();
    },
  };
}

/** A port that nothing listens on (taken from the kernel, then released). */
export async function freePort(): Promise<number> {
  const s = createServer();
  await new Promise<void>((r) => s.listen(0, '127.0.0.1', r));
  const port = (s.address() as AddressInfo).port;
  await new Promise<void>((r) => s.close(() => r()));
  return port;
}

export function makeClient(
  url: string,
  token: () => string | null,
  dbName: string,
  config: Partial<SocketClientConfig> = {},
): { client: SocketClient; storage: WebStorageAdapter; network: StaticNetwork } {
  const storage = new WebStorageAdapter(dbName);
  const network = new StaticNetwork();
  const client = new SocketClient({
    config: {
      url,
      deviceType: 'desktop',
      deviceId: 'dev-1',
      getToken: async () => token(),
      refreshToken: async () => ({ success: true, accessToken: token() ?? '', expiresInMs: 3600000 }),
      onAuthFailure: () => undefined,
      ...config,
    },
    storageAdapter: storage,
    networkAdapter: network,
  });
  return { client, storage, network };
}

/** The REST page call of the core, as a plain fetch against the workspace. */
export function fetchApi<M extends OrderedMessage>(base: string, token: () => string): DeltaSyncApi<M> {
  return {
    async fetchMessagesAfterSeq(convId, afterSeq, limit): Promise<MessagePage<M>> {
      const res = await fetch(
        `${base}/api/v1/conversations/${encodeURIComponent(convId)}/messages?afterSeq=${afterSeq}&limit=${limit}`,
        { headers: { authorization: `Bearer ${token()}` } },
      );
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      return (await res.json()) as MessagePage<M>;
    },
  };
}

export async function waitFor(cond: () => boolean, timeoutMs = 8000, what = 'condition'): Promise<void> {
  const start = Date.now();
  while (!cond()) {
    if (Date.now() - start > timeoutMs) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}
