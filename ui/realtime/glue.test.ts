import 'fake-indexeddb/auto';
import { openDB } from 'idb';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthLostError, type SessionRecord } from '../net/session';
import type { LifecycleAdapter } from './adapters/types';
import {
  configureGlue,
  emitCallMedia,
  emitMessageDelete,
  getRealtimeClient,
  renewForSocket,
  socketDbName,
  socketEmit,
  socketSendMessage,
  startRealtime,
  stopRealtime,
  type GlueCallbacks,
} from './glue';
import { setLogSink } from './log';
import { fakeSocketFactory, type FakeSocket } from './testing/fakeSocket';
import { StaticNetwork } from './testing/network';

beforeAll(() => setLogSink(() => undefined));

// Records the configuration each client is built with.
const configs = vi.hoisted(() => [] as Record<string, unknown>[]);
vi.mock('./socketClient', async (load) => {
  const real = await load<typeof import('./socketClient')>();
  class RecordedClient extends real.SocketClient {
    constructor(options: ConstructorParameters<typeof real.SocketClient>[0]) {
      configs.push(options.config as unknown as Record<string, unknown>);
      super(options);
    }
  }
  return { ...real, SocketClient: RecordedClient };
});

const NOW = 1_800_000_000_000;
const session: SessionRecord = {
  slug: 'acme',
  host: 'acme.velmora.test',
  deviceId: 'dev-ada',
  refreshToken: 'r',
  accessToken: 'a',
  accessExpiresAt: NOW + 900_000,
};
const lifecycle: LifecycleAdapter = {
  bindsActivity: false,
  getCurrentState: () => 'active',
  onStateChange: () => () => undefined,
};

let f: ReturnType<typeof fakeSocketFactory>;
let deleted: string[];
let profile: { user: unknown } | null;
let pages: Record<string, { items: unknown[]; hasMore: boolean }>;
let refreshSession: ReturnType<typeof vi.fn>;

function callbacks(heads = [{ id: 'c1', lastSeq: 3 }]) {
  const names = [
    'onStatus',
    'onMessages',
    'onMessageUpdate',
    'onReaction',
    'onReceipt',
    'onReadSync',
    'onTyping',
    'onPresence',
    'onPresenceSnapshot',
    'onConvMeta',
    'onSettingsSync',
    'onSyncSettled',
    'onSyncHint',
    'onSyncedConversationsNeeded',
    'onCallEvent',
    'onPstnEvent',
    'onCallMedia',
    'onRtc',
    'onAccountDisabled',
    'onSessionRevoked',
    'onTenantSuspended',
    'onPoliciesUpdated',
    'onDirectoryChanged',
    'onActivityUpdate',
    'onMessageAck',
    'onMessageFailed',
    'onProtocolUnsupported',
  ] as const;
  const cb = Object.fromEntries(names.map((n) => [n, vi.fn()])) as unknown as Record<
    (typeof names)[number],
    ReturnType<typeof vi.fn>
  >;
  return Object.assign(cb, {
    getActiveConversationIds: async () => heads.map((h) => h.id),
    getConversationHeads: () => heads,
  });
}
type Cb = ReturnType<typeof callbacks>;

beforeEach(() => {
  vi.useFakeTimers({
    now: NOW,
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
  });
  f = fakeSocketFactory();
  deleted = [];
  profile = { user: { id: 'u-ada' } };
  pages = {};
  refreshSession = vi.fn(async () => ({
    ...session,
    accessToken: 'fresh',
    accessExpiresAt: Date.now() + 60_000,
  }));
  configureGlue({
    readSession: async () => session,
    loadProfile: () => profile as never,
    getAccessToken: async () => 'tok',
    refreshSession: refreshSession as never,
    fetchMessages: async (convId, afterSeq) => {
      const page = pages[convId] ?? { items: [], hasMore: false };
      return { ...page, items: page.items.filter((m) => (m as { seq: number }).seq > afterSeq) };
    },
    deleteDatabase: (name) => deleted.push(name),
    network: () => new StaticNetwork(),
    lifecycle: () => lifecycle,
    socketFactory: f.factory,
  });
});

afterEach(async () => {
  await stopRealtime();
  configureGlue(null);
  vi.useRealTimers();
});

/** Starts, opens the socket and confirms it with conn:ready. */
async function started(cb: Cb = callbacks()): Promise<{ cb: Cb; s: FakeSocket }> {
  await startRealtime(cb as unknown as GlueCallbacks);
  await vi.advanceTimersByTimeAsync(0);
  const s = f.last();
  s.serverConnect('websocket');
  s.serverEmit('conn:ready', { sessionId: 's1', protocol: 1, heartbeatMs: 25000 });
  await vi.advanceTimersByTimeAsync(0);
  return { cb, s };
}

const record = (seq: number, over: Record<string, unknown> = {}) => ({
  id: `m${seq}`,
  convId: 'c1',
  seq,
  senderId: 'u-can',
  type: 'text',
  body: `b${seq}`,
  createdAt: '2026-01-01T00:00:00.000Z',
  extraData: {},
  ...over,
});

describe('startRealtime and stopRealtime', () => {
  it.each([
    ['a cached profile', { user: { id: 'u-ada' } }, 'u-ada'],
    ['no cached profile', null, 'nouser'],
  ])(
    'with %s opens the database named after host, slug and user, deleting the older two',
    async (_, p, user) => {
      profile = p;
      await started();
      expect(socketDbName(session.host, session.slug, user)).toBe(
        `velmora-socket-core-acme.velmora.test-acme-${user}`,
      );
      expect(deleted).toEqual(['velmora-socket-core', `velmora-socket-core-acme-${user}`]);
      const names = (await indexedDB.databases()).map((d) => d.name);
      expect(names).toContain(`velmora-socket-core-acme.velmora.test-acme-${user}`);
    },
  );

  it('builds the client with exactly its configuration keys', async () => {
    configs.length = 0;
    await started();
    expect(Object.keys(configs[0]).sort()).toEqual(
      [
        'url',
        'deviceType',
        'deviceId',
        'getToken',
        'refreshToken',
        'onAuthFailure',
        'onTerminalError',
        'onPresenceSnapshot',
        'onStatusChange',
      ].sort(),
    );
    expect(configs[0]).toMatchObject({
      url: 'https://acme.velmora.test',
      deviceType: 'desktop',
      deviceId: 'dev-ada',
    });
  });

  it('stop keeps the database with both object stores emptied', async () => {
    await started();
    const name = socketDbName(session.host, session.slug, 'u-ada');
    await stopRealtime();
    expect(getRealtimeClient()).toBeNull();
    const db = await openDB(name);
    expect([...db.objectStoreNames].sort()).toEqual(['messages', 'syncCursors']);
    expect(await db.count('syncCursors')).toBe(0);
    expect(await db.count('messages')).toBe(0);
    db.close();
  });

  it('seeds the cursor of a conversation head, so the first push after it is delivered in order', async () => {
    const { cb, s } = await started();
    s.serverEmit('msg:new', record(4));
    expect(cb.onMessages).toHaveBeenCalledWith('c1', [expect.objectContaining({ seq: 4 })], false);
  });

  it('a stop while the session is read leaves no client behind', async () => {
    let release!: (v: SessionRecord) => void;
    configureGlue({ readSession: () => new Promise((r) => (release = r)) });
    const starting = startRealtime(callbacks() as unknown as GlueCallbacks);
    await stopRealtime();
    release(session);
    await starting;
    await vi.advanceTimersByTimeAsync(0);
    expect(getRealtimeClient()).toBeNull();
    expect(f.sockets).toHaveLength(0);
  });

  it('a client that fails to start leaves no client behind, so the next start builds one', async () => {
    const broken = new StaticNetwork();
    broken.onStatusChange = () => {
      throw new Error('no network watch');
    };
    configureGlue({ network: () => broken });
    await expect(startRealtime(callbacks() as unknown as GlueCallbacks)).rejects.toThrow('no network watch');
    expect(getRealtimeClient()).toBeNull();
    configureGlue({ network: () => new StaticNetwork() });
    await started();
    expect(getRealtimeClient()?.isConnected()).toBe(true);
  });

  it('without a session rejects with its text and a second start while started does nothing', async () => {
    configureGlue({ readSession: async () => null });
    await expect(startRealtime(callbacks() as unknown as GlueCallbacks)).rejects.toThrow(
      'startRealtime: oturum yok',
    );
    configureGlue({ readSession: async () => session });
    await started();
    const client = getRealtimeClient();
    await startRealtime(callbacks() as unknown as GlueCallbacks);
    expect(getRealtimeClient()).toBe(client);
  });
});

describe('session renewal for the socket', () => {
  it.each([
    [
      'success',
      async () => ({ ...session, accessToken: 'n', accessExpiresAt: NOW + 60_000 }),
      { success: true, accessToken: 'n', expiresInMs: 60_000 },
    ],
    [
      'a lost session',
      async () => Promise.reject(new AuthLostError('REFRESH_INVALID')),
      { success: false, error: 'auth lost: REFRESH_INVALID', retryable: false },
    ],
    [
      'a network failure',
      async () => Promise.reject(new Error('offline')),
      { success: false, error: 'offline', retryable: true },
    ],
  ])('%s', async (_, refresh, expected) => {
    configureGlue({ refreshSession: refresh as never });
    await expect(renewForSocket()).resolves.toEqual(expected);
  });
});

describe('routing of server events', () => {
  it.each<[string, unknown, keyof Cb, unknown[]]>([
    ['msg:update', { ...record(2), updatedSeq: 7 }, 'onMessageUpdate', [{ ...record(2), updatedSeq: 7 }]],
    [
      'msg:reaction',
      { convId: 'c1', messageId: 'm1', emoji: '👍' },
      'onReaction',
      [{ convId: 'c1', messageId: 'm1', emoji: '👍' }],
    ],
    [
      'msg:receipt',
      { convId: 'c1', groupMin: true, minReadSeq: 2 },
      'onReceipt',
      [{ convId: 'c1', groupMin: true, minReadSeq: 2 }],
    ],
    ['msg:read_sync', { convId: 'c1', upToSeq: 3 }, 'onReadSync', [{ convId: 'c1', upToSeq: 3 }]],
    [
      'typing:update',
      { convId: 'c1', userId: 'u-can', isTyping: true },
      'onTyping',
      [{ convId: 'c1', userId: 'u-can', isTyping: true }],
    ],
    ['presence:update', { userId: 'u-can', online: true }, 'onPresence', [{ userId: 'u-can', online: true }]],
    ['conv:meta', { convId: 'c1', pinned: true }, 'onConvMeta', [{ convId: 'c1', pinned: true }]],
    ['sys:account_disabled', { reason: 'x' }, 'onAccountDisabled', ['x']],
    ['sys:tenant_suspended', { reason: 'y' }, 'onTenantSuspended', ['y']],
    ['sys:policies_updated', undefined, 'onPoliciesUpdated', [undefined]],
    ['sys:directory_changed', undefined, 'onDirectoryChanged', []],
    ['activity:update', { id: 'a1' }, 'onActivityUpdate', [{ id: 'a1' }]],
    ['settings:sync', undefined, 'onSettingsSync', [{}]],
    ['call:invite', undefined, 'onCallEvent', ['call:invite', {}]],
    ['call:missed', { callId: 'k' }, 'onCallEvent', ['call:missed', { callId: 'k' }]],
    ['call:pstn_update', undefined, 'onPstnEvent', ['call:pstn_update', {}]],
    ['rtc:ice', { callId: 'k', candidate: 'c' }, 'onRtc', ['ice', { callId: 'k', candidate: 'c' }]],
    ['call:media', undefined, 'onCallMedia', [{}]],
  ])('%s goes to its callback', async (event, payload, target, args) => {
    const { cb, s } = await started();
    s.serverEmit(event, payload);
    expect(cb[target]).toHaveBeenCalledWith(...args);
  });

  it.each([
    ['without a device id', {}, 1],
    ['with our device id', { did: 'dev-ada' }, 1],
    ['with another device id', { did: 'dev-other' }, 0],
  ])('sys:session_revoked %s', async (_, payload, calls) => {
    const { cb, s } = await started();
    s.serverEmit('sys:session_revoked', payload);
    expect(cb.onSessionRevoked).toHaveBeenCalledTimes(calls);
    expect(getRealtimeClient()?.isTerminallyHalted()).toBe(calls === 1);
  });

  it('conn:ready asks for the conversations, then catches every one up as a catch-up batch', async () => {
    pages.c1 = {
      items: [4, 5].map((seq) => ({
        id: `m${seq}`,
        conversationId: 'c1',
        seq,
        senderId: 'u-can',
        type: 'text',
        text: 't',
      })),
      hasMore: false,
    };
    const { cb } = await started();
    expect(cb.onSyncedConversationsNeeded).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(cb.onSyncSettled).toHaveBeenCalledWith('c1'));
    expect(cb.onMessages).toHaveBeenCalledWith(
      'c1',
      [expect.objectContaining({ seq: 4, body: 't' }), expect.objectContaining({ seq: 5 })],
      true,
    );
  });

  it('a push after a hole starts a catch-up of that conversation and delivers in order', async () => {
    const { cb, s } = await started();
    cb.onMessages.mockClear();
    pages.c1 = {
      items: [4, 5].map((seq) => ({
        id: `m${seq}`,
        conversationId: 'c1',
        seq,
        senderId: 'u-can',
        type: 'text',
      })),
      hasMore: false,
    };
    s.serverEmit('msg:new', record(6));
    await vi.waitFor(() => expect(cb.onMessages.mock.calls.length).toBeGreaterThan(0));
    const delivered = cb.onMessages.mock.calls.flatMap((c) => (c[1] as { seq: number }[]).map((m) => m.seq));
    expect(delivered).toEqual([4, 5, 6]);
    expect(cb.onMessages.mock.calls.every((c) => c[2] === true)).toBe(true);
  });

  it('a sync hint for one conversation syncs it and reaches the store after', async () => {
    const { cb, s } = await started();
    pages.c1 = {
      items: [{ id: 'm4', conversationId: 'c1', seq: 4, senderId: 'u-can', type: 'text' }],
      hasMore: false,
    };
    s.serverEmit('sync:hint', { reason: 'r', convId: 'c1' });
    expect(cb.onSyncHint).toHaveBeenCalledWith({ reason: 'r', convId: 'c1' });
    await vi.waitFor(() =>
      expect(cb.onMessages).toHaveBeenCalledWith('c1', [expect.objectContaining({ seq: 4 })], true),
    );
  });
});

describe('authentication recovery', () => {
  it('retries a terminal "TENANT_NOT_FOUND" 15, 30, 60 … 300 s apart while the session stays valid', async () => {
    await started();
    const opened: number[] = [];
    const refuse = () => f.last().connectError('tenant', { code: 'TENANT_NOT_FOUND' });
    f.last().drop('transport close');
    await vi.advanceTimersByTimeAsync(0);
    const before = f.sockets.length;
    refuse();
    for (let i = 0; i < 8; i++) {
      const n = f.sockets.length;
      while (f.sockets.length === n) await vi.advanceTimersByTimeAsync(1000);
      opened.push(Date.now());
      refuse();
    }
    const gaps = opened.map((t, i) => (i === 0 ? null : t - opened[i - 1])).slice(1);
    expect(before).toBeGreaterThan(0);
    expect(gaps.map((g) => Math.round((g ?? 0) / 1000))).toEqual([30, 60, 120, 240, 300, 300, 300]);
    expect(refreshSession).toHaveBeenCalledTimes(9);
  });

  it('stops when the session is lost', async () => {
    await started();
    refreshSession.mockRejectedValue(new AuthLostError('REFRESH_INVALID'));
    f.last().drop('transport close');
    await vi.advanceTimersByTimeAsync(0);
    const n = f.sockets.length;
    f.last().connectError('tenant', { code: 'TENANT_NOT_FOUND' });
    await vi.advanceTimersByTimeAsync(400_000);
    expect(f.sockets.length).toBe(n);
  });
});

describe('emit functions', () => {
  it('without a client each answers as documented', async () => {
    await expect(
      socketSendMessage({ conversationId: 'c1', clientMessageId: 'x', type: 'text', body: 'b' }),
    ).rejects.toThrow('realtime kapalı');
    await expect(socketEmit('msg:read', { convId: 'c1', upToSeq: 1 })).rejects.toMatchObject({
      name: 'NotConnectedError',
    });
    await expect(emitCallMedia({ muted: true })).resolves.toEqual({ ok: false });
    await expect(emitMessageDelete('c1', 'm1')).resolves.toEqual({ ok: false, code: 'NOT_CONNECTED' });
  });

  it('msg:delete answers the server acknowledgement, or FAILED when the emit fails otherwise', async () => {
    const { s } = await started();
    const answer = emitMessageDelete('c1', 'm1');
    const sent = s.sentOf('msg:delete')[0];
    expect(sent.payload).toEqual({ convId: 'c1', messageId: 'm1' });
    sent.ack?.({ ok: true, data: { deletedAt: 'z' } });
    await expect(answer).resolves.toEqual({ ok: true, code: undefined, data: { deletedAt: 'z' } });
    const failing = emitMessageDelete('c1', 'm2');
    s.drop('transport close');
    await expect(failing).resolves.toEqual({ ok: false, code: 'FAILED' });
  });
});
