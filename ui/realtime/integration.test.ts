// @vitest-environment node
// The socket core against the workspace server's real Socket.IO over loopback.
import 'fake-indexeddb/auto';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setLogSink } from './log';
import type { QueueEntry } from './messageQueue';
import { DeltaSync } from './deltaSync';
import { MessageOrderManager, type OrderedMessage } from './orderManager';
import { SyncCursorStore } from './syncCursors';
import type { SocketClient } from './socketClient';
import { fetchApi, freePort, makeClient, startWorkspace, waitFor, type Workspace } from './testing/harness';

beforeAll(() => setLogSink(() => undefined));

let dbSeq = 0;
const newDb = () => `velmora-socket-core-it-${++dbSeq}`;
const cleanup: Array<() => unknown> = [];
afterEach(async () => {
  while (cleanup.length) await cleanup.pop()!();
});

async function workspace(port = 0): Promise<Workspace> {
  const ws = await startWorkspace(port);
  cleanup.push(() => ws.close());
  return ws;
}

function client(ws: Workspace | string, token: () => string | null, db = newDb(), config = {}) {
  const url = typeof ws === 'string' ? ws : ws.url;
  const made = makeClient(url, token, db, config);
  cleanup.push(() => {
    made.client.destroy();
    made.storage.close();
  });
  return made;
}

const received = (ws: Workspace, event: string) =>
  ws.rt.received.filter((r: { event: string }) => r.event === event);

describe('handshake and acknowledgements', () => {
  it('sends the handshake auth data, confirms on conn:ready and answers acknowledged emits', async () => {
    const ws = await workspace();
    const token = ws.tokens.issue('u1');
    const { client: c } = client(ws, () => token);
    await c.initialize();
    await c.connect();
    await waitFor(() => c.isConnected(), 8000, 'confirmation');
    expect(ws.rt.handshakes[0].auth).toEqual({
      token: '<present>',
      device: { type: 'desktop', id: 'dev-1' },
      protocol: 1,
    });
    expect(c.getState().sessionId).toBe(ws.rt.sockets()[0].data.sessionId);
    await expect(c.emit('msg:react', { convId: 'c1', messageId: 'm1', emoji: 'x' })).resolves.toEqual({
      ok: true,
    });
    await expect(c.emit('nope:event', {})).rejects.toMatchObject({ name: 'UnsupportedEventError' });
  });

  it('a message queued while the server is down is sent once, in creation order, after a page restart', async () => {
    const port = await freePort();
    const db = newDb();
    // The page first runs against a host that does not answer.
    const first = makeClient(`http://127.0.0.1:${port}`, () => 'any', db);
    await first.client.initialize();
    await first.client.connect();
    const a = await first.client.sendMessage({ conversationId: 'c1', body: 'first' });
    const b = await first.client.sendMessage({ conversationId: 'c1', body: 'second' });
    const stored = await first.storage.getQueuedMessages();
    expect(stored.map((e) => [e.id, e.status])).toEqual([
      [a.id, 'pending'],
      [b.id, 'pending'],
    ]);
    first.client.destroy();
    first.storage.close();

    const ws = await workspace(port);
    const token = ws.tokens.issue('u1');
    const { client: c, storage } = client(ws, () => token, db);
    const sent: QueueEntry[] = [];
    c.onMessageSent((e) => sent.push(e));
    await c.initialize();
    await c.connect();
    await waitFor(() => sent.length === 2, 8000, 'both sends');
    expect(sent.map((e) => [e.body, e.serverSeq])).toEqual([
      ['first', 1],
      ['second', 2],
    ]);
    expect(sent.every((e) => typeof e.serverMessageId === 'string')).toBe(true);
    expect(ws.store.conversations.get('c1')!.messages.map((m: { body: string }) => m.body)).toEqual([
      'first',
      'second',
    ]);
    expect(await storage.getQueuedMessages()).toEqual([]);
  });

  it('three dropped acknowledgements fail the message; a resend with its client id is a duplicate', async () => {
    const ws = await workspace();
    const token = ws.tokens.issue('u1');
    const { client: c } = client(ws, () => token, newDb(), {
      messageAckTimeout: 200,
      messageQueue: { retryDelay: 20 },
    });
    const failed: QueueEntry[] = [];
    const sent: QueueEntry[] = [];
    c.onMessageFailed((e) => failed.push(e));
    c.onMessageSent((e) => sent.push(e));
    await c.initialize();
    await c.connect();
    await waitFor(() => c.isConnected());
    ws.rt.dropAcks({ events: ['msg:send'], times: 3 });
    const entry = await c.sendMessage({ conversationId: 'c1', body: 'hi', clientMessageId: 'cm-1' });
    await waitFor(() => failed.length === 1, 5000, 'failure');
    expect(failed[0]).toMatchObject({ id: entry.id, status: 'failed', retryCount: 3 });
    expect(received(ws, 'msg:send')).toHaveLength(3);
    // The user's retry enqueues anew with the same client id; the server already has the message.
    await c.sendMessage({ conversationId: 'c1', body: 'hi', clientMessageId: 'cm-1' });
    await waitFor(() => sent.length === 1, 5000, 'retry ack');
    expect(sent[0]).toMatchObject({ status: 'duplicate', serverSeq: 1 });
    expect(ws.store.conversations.get('c1')!.messages).toHaveLength(1);
    expect(c.getPendingMessageCount()).toBe(0);
  });

  it('RATE_LIMITED is retried after 5 s; SESSION_EXPIRED refreshes, reconnects and resends', async () => {
    const ws = await workspace();
    let token = ws.tokens.issue('u1');
    let refreshes = 0;
    const { client: c } = client(ws, () => token, newDb(), {
      refreshToken: async () => {
        refreshes++;
        token = ws.tokens.issue('u1');
        return { success: true, accessToken: token, expiresInMs: 3600000 };
      },
    });
    const sent: QueueEntry[] = [];
    c.onMessageSent((e) => sent.push(e));
    await c.initialize();
    await c.connect();
    await waitFor(() => c.isConnected());

    ws.rt.ackWithCode('SESSION_EXPIRED', { events: ['msg:send'], times: 1 });
    await c.sendMessage({ conversationId: 'c1', body: 'one' });
    await waitFor(() => sent.length === 1, 8000, 'send after reauth');
    expect(refreshes).toBe(1);
    expect(ws.rt.handshakes).toHaveLength(2);
    expect(sent[0].retryCount).toBe(1);

    ws.rt.ackWithCode('RATE_LIMITED', { events: ['msg:send'], times: 1 });
    const t0 = Date.now();
    await c.sendMessage({ conversationId: 'c1', body: 'two' });
    await waitFor(() => sent.length === 2, 9000, 'rate-limited retry');
    expect(Date.now() - t0).toBeGreaterThanOrEqual(4900);
    expect(sent[1]).toMatchObject({ body: 'two', retryCount: 2, serverSeq: 2 });
  }, 15000);
});

describe('workspace REST routes', () => {
  it('answers message pages from the shared store, checks the token and probes health', async () => {
    const ws = await workspace();
    const token = ws.tokens.issue('u1');
    for (let i = 1; i <= 5; i++) ws.store.append('c 1', { body: `m${i}` });
    const get = (path: string, t: string | null = token) =>
      fetch(`${ws.url}${path}`, { headers: t ? { authorization: `Bearer ${t}` } : {} });
    const page = await (await get('/api/v1/conversations/c%201/messages?afterSeq=2&limit=2')).json();
    expect(page.items.map((m: { seq: number }) => m.seq)).toEqual([3, 4]);
    expect(page.hasMore).toBe(true);
    expect((await get('/api/v1/conversations/c%201/messages?afterSeq=2', null)).status).toBe(401);
    expect((await get('/api/v1/conversations/c%201/messages?afterSeq=-1')).status).toBe(400);
    expect((await get('/api/v1/conversations/c%201/messages?limit=abc')).status).toBe(400);
    expect((await fetch(`${ws.url}/api/v1/health`, { method: 'HEAD' })).status).toBe(200);
    expect((await fetch(`${ws.url}/api/v1/health`, { method: 'POST' })).status).toBe(405);
  });
});

describe('late acknowledgements', () => {
  it('an acknowledgement later than the wait is ignored; the resend is answered as a duplicate', async () => {
    const ws = await workspace();
    const token = ws.tokens.issue('u1');
    const { client: c } = client(ws, () => token, newDb(), {
      messageAckTimeout: 150,
      messageQueue: { retryDelay: 20 },
    });
    const sent: QueueEntry[] = [];
    c.onMessageSent((e) => sent.push(e));
    await c.initialize();
    await c.connect();
    await waitFor(() => c.isConnected());
    ws.rt.delayAcks(400, { events: ['msg:send'], times: 1 });
    await c.sendMessage({ conversationId: 'c1', body: 'late' });
    await waitFor(() => sent.length === 1, 5000, 'ack of the resend');
    await new Promise((r) => setTimeout(r, 500));
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ status: 'duplicate', retryCount: 2, serverSeq: 1 });
    expect(ws.store.conversations.get('c1')!.messages).toHaveLength(1);
  });
});

describe('coalescing while reconnecting', () => {
  it('two msg:read for one conversation resolve deferred and one with the higher mark reaches the server', async () => {
    const ws = await workspace();
    const token = ws.tokens.issue('u1');
    const { client: c } = client(ws, () => token);
    await c.initialize();
    await c.connect();
    await waitFor(() => c.isConnected());
    ws.rt.killTransport();
    await waitFor(() => c.getState().state === 'reconnecting', 3000, 'reconnecting');
    await expect(c.emit('msg:read', { convId: 'c1', upToSeq: 10 })).resolves.toEqual({
      ok: true,
      deferred: true,
    });
    await expect(c.emit('msg:read', { convId: 'c1', upToSeq: 7 })).resolves.toEqual({
      ok: true,
      deferred: true,
    });
    await expect(c.emit('msg:react', { convId: 'c1' })).rejects.toMatchObject({ name: 'NotConnectedError' });
    await waitFor(() => c.isConnected(), 8000, 'reconfirmation');
    await waitFor(() => received(ws, 'msg:read').length > 0, 3000, 'msg:read');
    await new Promise((r) => setTimeout(r, 100));
    expect(received(ws, 'msg:read').map((r: { payload: unknown }) => r.payload)).toEqual([
      { convId: 'c1', upToSeq: 10 },
    ]);
  });
});

describe('transports', () => {
  const lastTransport = (ws: Workspace) => ws.rt.handshakes.at(-1)?.transport;

  it('two transport-close drops demote to polling; three polling failures bring websocket back', async () => {
    const ws = await workspace();
    const token = ws.tokens.issue('u1');
    const { client: c } = client(ws, () => token, newDb(), {
      reconnectionDelay: 20,
      reconnectionDelayMax: 50,
    });
    await c.initialize();
    await c.connect();
    await waitFor(() => c.isConnected());
    expect(c.getTransportState().activeTransport).toBe('websocket');
    for (let i = 1; i <= 2; i++) {
      const before = ws.rt.handshakes.length;
      ws.rt.killTransport();
      await waitFor(() => ws.rt.handshakes.length > before && c.isConnected(), 8000, `reconnect ${i}`);
    }
    expect(c.getTransportState()).toMatchObject({ demotedToPolling: true, activeTransport: 'polling' });
    expect(lastTransport(ws)).toBe('polling');
    expect(ws.rt.sockets()[0].data.transports).toEqual(['polling']);

    // Three failed polling attempts (transient refusals) and the next socket is websocket-first.
    ws.rt.refuseHandshake('SERVER_BUSY', { times: 3 });
    const before = ws.rt.handshakes.length;
    ws.rt.killTransport();
    await waitFor(() => ws.rt.handshakes.length >= before + 4 && c.isConnected(), 8000, 'websocket again');
    expect(ws.rt.handshakes.slice(before, before + 3).map((h: { transport: string }) => h.transport)).toEqual(
      ['polling', 'polling', 'polling'],
    );
    expect(lastTransport(ws)).toBe('websocket');
    expect(c.getTransportState()).toMatchObject({ demotedToPolling: false, activeTransport: 'websocket' });
  });

  it('falls through to polling when the server refuses websocket', async () => {
    const ws = await workspace();
    ws.rt.pollingOnly(true);
    const token = ws.tokens.issue('u1');
    const { client: c } = client(ws, () => token);
    await c.initialize();
    await c.connect();
    await waitFor(() => c.isConnected(), 8000);
    expect(c.getTransportState().activeTransport).toBe('polling');
  });

  it('the polling-only strategy never opens a websocket', async () => {
    const ws = await workspace();
    const token = ws.tokens.issue('u1');
    const { client: c } = client(ws, () => token, newDb(), { transportStrategy: 'polling-only' });
    await c.initialize();
    await c.connect();
    await waitFor(() => c.isConnected());
    await new Promise((r) => setTimeout(r, 300));
    expect(ws.rt.sockets()[0].data.transports).toEqual(['polling']);
  });
});

describe('reconnects and handshake refusals', () => {
  it('ACCOUNT_DISABLED is terminal', async () => {
    const ws = await workspace();
    ws.rt.refuseHandshake('ACCOUNT_DISABLED', { reason: 'disabled by admin' });
    const token = ws.tokens.issue('u1');
    const terminal: unknown[] = [];
    let authFailures = 0;
    const { client: c } = client(ws, () => token, newDb(), {
      onTerminalError: (info: unknown) => terminal.push(info),
      onAuthFailure: () => authFailures++,
      reconnectionDelay: 20,
    });
    await c.initialize();
    await c.connect();
    await waitFor(() => terminal.length === 1);
    await new Promise((r) => setTimeout(r, 300));
    expect(terminal).toEqual([
      { code: 'ACCOUNT_DISABLED', reason: 'disabled by admin', message: 'refused: ACCOUNT_DISABLED' },
    ]);
    expect(authFailures).toBe(0);
    expect(ws.rt.handshakes).toHaveLength(1);
    expect(c.isTerminallyHalted()).toBe(true);
    expect(c.getState().state).toBe('disconnected');
  });

  it('UNAUTHORIZED refreshes the token once and reconnects with a fresh one', async () => {
    const ws = await workspace();
    let token = 'stale-token';
    const calls: unknown[] = [];
    let refreshes = 0;
    const { client: c } = client(ws, () => token, newDb(), {
      getToken: async (opts?: unknown) => {
        calls.push(opts);
        return token;
      },
      refreshToken: async () => {
        refreshes++;
        token = ws.tokens.issue('u1');
        return { success: true, accessToken: token, expiresInMs: 3600000 };
      },
    });
    await c.initialize();
    await c.connect();
    await waitFor(() => c.isConnected());
    expect(refreshes).toBe(1);
    expect(calls).toEqual([undefined, { forceFresh: true }]);
  });

  it('a second UNAUTHORIZED in one cycle keeps the session and backs off', async () => {
    const ws = await workspace();
    const token = ws.tokens.issue('u1');
    ws.rt.refuseHandshake('UNAUTHORIZED', { times: 2 });
    let refreshes = 0;
    let authFailures = 0;
    const { client: c } = client(ws, () => token, newDb(), {
      refreshToken: async () => {
        refreshes++;
        return { success: true, accessToken: token, expiresInMs: 3600000 };
      },
      onAuthFailure: () => authFailures++,
    });
    await c.initialize();
    await c.connect();
    await waitFor(() => c.isConnected(), 8000);
    expect(refreshes).toBe(1);
    expect(authFailures).toBe(0);
    expect(ws.rt.handshakes).toHaveLength(3);
    expect(c.getCircuitStats().failedRequests).toBe(1);
  });

  it('sys:session_revoked for this device halts the client', async () => {
    const ws = await workspace();
    const token = ws.tokens.issue('u1');
    let authFailures = 0;
    const { client: c } = client(ws, () => token, newDb(), { onAuthFailure: () => authFailures++ });
    await c.initialize();
    await c.connect();
    await waitFor(() => c.isConnected());
    ws.rt.injectSys('sys:session_revoked', { did: 'other-device' });
    await new Promise((r) => setTimeout(r, 100));
    expect(c.isConnected()).toBe(true);
    ws.rt.injectSys('sys:session_revoked', { did: 'dev-1' });
    await waitFor(() => authFailures === 1);
    expect(c.getState().state).toBe('disconnected');
  });
});

describe('catch-up', () => {
  it('position 10, pushed 12 then 11: the gap is fetched over REST and 11, 12 are delivered once, in order', async () => {
    const ws = await workspace();
    const token = ws.tokens.issue('u1');
    for (let i = 1; i <= 12; i++) ws.store.append('c1', { body: `m${i}` });
    const { client: c, storage } = client(ws, () => token);
    await c.initialize();
    await c.noteCursor('c1', 10);
    const order = new MessageOrderManager();
    const delivered: number[] = [];
    order.onMessage((_, list) => delivered.push(...list.map((m) => m.seq)));
    const cursors = new SyncCursorStore(storage);
    await cursors.seedOrderManager(order, ['c1']);
    const sync = new DeltaSync({ cursors, orderManager: order, api: fetchApi(ws.url, () => token) });
    order.onGap((conv) => void sync.syncConversation(conv));
    c.on('msg:new', (m: OrderedMessage) => order.handleRealtimeMessage(m));
    await c.connect();
    await waitFor(() => c.isConnected());
    const msgs = ws.store.conversations.get('c1')!.messages;
    ws.rt.emitToAll('msg:new', msgs[11]);
    ws.rt.emitToAll('msg:new', msgs[10]);
    await waitFor(() => delivered.length >= 2 && !order.isSyncing('c1'), 5000, 'delivery');
    await new Promise((r) => setTimeout(r, 100));
    expect(delivered).toEqual([11, 12]);
    expect(await c.getCursor('c1')).toBe(12);
    destroyAll(c, order);
  });
});

function destroyAll(c: SocketClient, order: MessageOrderManager): void {
  order.destroy();
  c.disconnect();
}
