import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLogSink } from './log';
import type { QueueEntry } from './messageQueue';
import { SocketClient, type SocketClientConfig } from './socketClient';
import { fakeSocketFactory, type FakeSocket } from './testing/fakeSocket';
import { MemoryStorage } from './testing/memoryStorage';
import { StaticNetwork } from './testing/network';
import { runtimeWithRandom } from './testing/runtime';

beforeAll(() => setLogSink(() => undefined));
beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

async function setup(config: Partial<SocketClientConfig> = {}) {
  const f = fakeSocketFactory();
  const storage = new MemoryStorage();
  const network = new StaticNetwork();
  const getToken = vi.fn(async (opts?: { forceFresh: true }): Promise<string | null> =>
    opts?.forceFresh ? 'fresh' : 'tok',
  );
  const refreshToken = vi.fn(async () => ({ success: true, accessToken: 'fresh', expiresInMs: 3600000 }));
  const onAuthFailure = vi.fn();
  const statuses: string[] = [];
  const client = new SocketClient({
    config: {
      url: 'https://acme.velmora.test',
      deviceType: 'desktop',
      deviceId: 'dev-1',
      getToken,
      refreshToken,
      onAuthFailure,
      onStatusChange: (s) => statuses.push(s),
      ...config,
    },
    storageAdapter: storage,
    networkAdapter: network,
    socketFactory: f.factory,
    runtime: runtimeWithRandom([0.5]),
  });
  await client.initialize();
  const open = async (transport = 'websocket'): Promise<FakeSocket> => {
    await vi.advanceTimersByTimeAsync(0);
    const s = f.last();
    s.serverConnect(transport);
    return s;
  };
  const ready = (s: FakeSocket, extra: Record<string, unknown> = {}) =>
    s.serverEmit('conn:ready', { sessionId: 's1', protocol: 1, heartbeatMs: 25000, ...extra });
  const confirm = async (transport = 'websocket') => {
    const s = await open(transport);
    ready(s);
    return s;
  };
  return {
    client,
    f,
    storage,
    network,
    getToken,
    refreshToken,
    onAuthFailure,
    statuses,
    open,
    ready,
    confirm,
  };
}

describe('SocketClient sockets', () => {
  it.each([
    ['auto', { transports: ['websocket', 'polling'], upgrade: true, tryAllTransports: true }],
    ['websocket-only', { transports: ['websocket'], upgrade: false, tryAllTransports: false }],
    ['polling-only', { transports: ['polling'], upgrade: false, tryAllTransports: false }],
  ] as const)(
    'opens a %s socket with the handshake data and its own reconnection off',
    async (strategy, transport) => {
      const t = await setup({ transportStrategy: strategy });
      await t.client.connect();
      await vi.advanceTimersByTimeAsync(0);
      expect(t.f.last().url).toBe('https://acme.velmora.test');
      expect(t.f.last().options).toEqual({
        auth: { token: 'tok', device: { type: 'desktop', id: 'dev-1' }, protocol: 1 },
        ...transport,
        rememberUpgrade: false,
        reconnection: false,
        timeout: 20000,
        forceNew: true,
      });
    },
  );

  it('conn:ready confirms, then heartbeat, queue and subscriptions survive a new socket', async () => {
    const t = await setup();
    const seen: unknown[] = [];
    t.client.on('msg:new', (m) => seen.push(m));
    await t.client.connect();
    const s1 = await t.confirm();
    expect(t.client.getState()).toMatchObject({ state: 'confirmed', sessionId: 's1' });
    expect(s1.sentOf('hb')).toHaveLength(1);
    s1.serverEmit('msg:new', { id: 1 });
    s1.drop('transport close');
    await vi.advanceTimersByTimeAsync(1000);
    const s2 = await t.confirm();
    expect(s2).not.toBe(s1);
    s2.serverEmit('msg:new', { id: 2 });
    expect(seen).toEqual([{ id: 1 }, { id: 2 }]);
    expect(s1.listenerCount('msg:new')).toBe(0);
  });

  it('a conn:ready after the confirmation time-out still confirms; the pending retry then does nothing', async () => {
    const t = await setup();
    await t.client.connect();
    const s = await t.open();
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.client.getState().state).toBe('reconnecting');
    t.ready(s);
    expect(t.client.isConnected()).toBe(true);
    await vi.advanceTimersByTimeAsync(30000);
    expect(t.f.sockets).toHaveLength(1);
  });

  it('calls onStatusChange only when the derived status changes', async () => {
    const t = await setup({ emitConnectingState: true });
    await t.client.connect();
    const s = await t.open();
    t.ready(s);
    s.drop('transport close');
    await vi.advanceTimersByTimeAsync(1000);
    await t.open();
    expect(t.statuses).toEqual(['connecting', 'connected', 'reconnecting']);
  });
});

describe('SocketClient emit policies', () => {
  it('refuses unknown events and msg:send; emitIfSupported answers unsupported', async () => {
    const t = await setup();
    await t.client.connect();
    const s = await t.confirm();
    await expect(t.client.emit('msg:unknown', {})).rejects.toMatchObject({
      name: 'UnsupportedEventError',
      message:
        "Cannot emit 'msg:unknown': not a supported C2S event (capability gate). Use client.supports('msg:unknown') / emitIfSupported() to gate a forward-compatible emit.",
    });
    await expect(t.client.emitIfSupported('msg:unknown', {})).resolves.toEqual({
      ok: false,
      unsupported: true,
      event: 'msg:unknown',
    });
    await expect(t.client.emit('msg:send', {})).rejects.toThrow(
      "Use sendMessage() for 'msg:send' (queue policy), not emit()",
    );
    expect(s.sent.filter((x) => x.event !== 'hb')).toEqual([]);
  });

  it('while reconnecting: fail-fast rejects, msg:read 10 then 7 is sent once with 10, typing:start once', async () => {
    const t = await setup();
    await t.client.connect();
    const s1 = await t.confirm();
    s1.drop('transport close');
    await expect(t.client.emit('msg:react', { convId: 'c1' })).rejects.toMatchObject({
      name: 'NotConnectedError',
      message: "Cannot emit 'msg:react': not connected (fail-fast policy)",
    });
    await expect(t.client.emit('msg:read', { convId: 'c1', upToSeq: 10 })).resolves.toEqual({
      ok: true,
      deferred: true,
    });
    await expect(t.client.emit('msg:read', { convId: 'c1', upToSeq: 7 })).resolves.toEqual({
      ok: true,
      deferred: true,
    });
    await t.client.emit('msg:read', { convId: 'c2', upToSeq: 3 });
    await t.client.emit('typing:start', { convId: 'c1' });
    await vi.advanceTimersByTimeAsync(1000);
    const s2 = await t.confirm();
    expect(s2.sent.filter((x) => x.event !== 'hb').map((x) => [x.event, x.payload])).toEqual([
      ['msg:read', { convId: 'c1', upToSeq: 10 }],
      ['msg:read', { convId: 'c2', upToSeq: 3 }],
      ['typing:start', { convId: 'c1' }],
    ]);
    expect(s2.sentOf('typing:start')[0].ack).toBeUndefined();
  });

  it('while reconnecting: the reports of two calls are both kept, a repeated one once', async () => {
    const t = await setup();
    await t.client.connect();
    const s1 = await t.confirm();
    s1.drop('transport close');
    await t.client.emit('call:report', { callId: 'k1', endedBy: 'local' });
    await t.client.emit('call:report', { callId: 'k2', endedBy: 'remote' });
    await t.client.emit('call:report', { callId: 'k1', endedBy: 'server' });
    await vi.advanceTimersByTimeAsync(1000);
    const s2 = await t.confirm();
    expect(s2.sentOf('call:report').map((x) => x.payload)).toEqual([
      { callId: 'k1', endedBy: 'server' },
      { callId: 'k2', endedBy: 'remote' },
    ]);
  });

  it('acknowledgement time-out: fail-fast rejects with ACK_TIMEOUT, latest-wins is deferred and kept', async () => {
    const t = await setup();
    await t.client.connect();
    const s1 = await t.confirm();
    const react = t.client.emit('msg:react', { convId: 'c1' }).catch((e: Error) => e.message);
    const read = t.client.emit('msg:read', { convId: 'c1', upToSeq: 4 });
    await vi.advanceTimersByTimeAsync(15000);
    await expect(react).resolves.toBe('ACK_TIMEOUT:msg:react');
    await expect(read).resolves.toEqual({ ok: true, deferred: true });
    s1.drop('transport close');
    await vi.advanceTimersByTimeAsync(1000);
    const s2 = await t.confirm();
    expect(s2.sentOf('msg:read').map((x) => x.payload)).toEqual([{ convId: 'c1', upToSeq: 4 }]);
  });

  it('an acknowledgement with SESSION_EXPIRED is returned and starts refresh and reconnect', async () => {
    const t = await setup();
    await t.client.connect();
    const s1 = await t.confirm();
    const p = t.client.emit('conv:join', { convId: 'c1' });
    s1.sentOf('conv:join')[0].ack!({ ok: false, code: 'SESSION_EXPIRED' });
    await expect(p).resolves.toEqual({ ok: false, code: 'SESSION_EXPIRED' });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.refreshToken).toHaveBeenCalledTimes(1);
    expect(t.f.sockets).toHaveLength(2);
    expect(t.f.last().options.auth.token).toBe('fresh');
    expect(s1.disconnectCalls).toBe(1);
  });

  it('the presence roster is sent once per connection and re-sent after a reconnect', async () => {
    const onPresenceSnapshot = vi.fn();
    const t = await setup({ onPresenceSnapshot });
    await t.client.connect();
    const s1 = await t.confirm();
    const p = t.client.subscribePresence(['b', 'a', 'a', '', 7]);
    s1.sentOf('presence:sub')[0].ack!({ ok: true, data: { presence: [{ userId: 'a' }] } });
    await p;
    expect(onPresenceSnapshot).toHaveBeenCalledWith([{ userId: 'a' }]);
    await expect(t.client.subscribePresence(['a', 'b'])).resolves.toEqual({ ok: true, deferred: true });
    expect(s1.sentOf('presence:sub').map((x) => x.payload)).toEqual([{ userIds: ['b', 'a'] }]);
    s1.drop('transport close');
    await vi.advanceTimersByTimeAsync(1000);
    const s2 = await t.confirm();
    // The last presence emit was about a second ago: the resubscribe waits out the 2 s spacing.
    expect(s2.sentOf('presence:sub')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(s2.sentOf('presence:sub').map((x) => x.payload)).toEqual([{ userIds: ['a', 'b'] }]);
    t.client.unsubscribePresence();
    expect(t.client.getPresenceSubscription()).toBeNull();
  });

  it('typing:update callbacks skip the own user', async () => {
    const t = await setup({ selfUserId: 'me' });
    const seen: unknown[] = [];
    const off = t.client.on('typing:update', (p) => seen.push(p));
    await t.client.connect();
    const s = await t.confirm();
    s.serverEmit('typing:update', { userId: 'me' });
    s.serverEmit('typing:update', { userId: 'you' });
    off();
    s.serverEmit('typing:update', { userId: 'you' });
    expect(seen).toEqual([{ userId: 'you' }]);
  });
});

describe('SocketClient handshake refusals and server events', () => {
  it('UNAUTHORIZED refreshes once with a fresh token; a second refusal backs off and keeps the session', async () => {
    const t = await setup();
    await t.client.connect();
    await vi.advanceTimersByTimeAsync(0);
    t.f.last().connectError('unauthorized', { code: 'UNAUTHORIZED' });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.refreshToken).toHaveBeenCalledTimes(1);
    expect(t.f.sockets).toHaveLength(2);
    expect(t.getToken).toHaveBeenLastCalledWith({ forceFresh: true });
    t.f.last().connectError('unauthorized', { code: 'UNAUTHORIZED' });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.refreshToken).toHaveBeenCalledTimes(1);
    expect(t.client.getCircuitStats().failedRequests).toBe(1);
    expect(t.client.getState().state).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.f.sockets).toHaveLength(3);
    expect(t.onAuthFailure).not.toHaveBeenCalled();
  });

  it('ACCOUNT_DISABLED halts: onTerminalError, and a network return does not reconnect', async () => {
    const onTerminalError = vi.fn();
    const t = await setup({ onTerminalError });
    await t.client.connect();
    await vi.advanceTimersByTimeAsync(0);
    t.f.last().connectError('account disabled', { code: 'ACCOUNT_DISABLED', reason: 'admin' });
    expect(onTerminalError).toHaveBeenCalledWith({
      code: 'ACCOUNT_DISABLED',
      reason: 'admin',
      message: 'account disabled',
    });
    expect(t.onAuthFailure).not.toHaveBeenCalled();
    t.network.report({ online: false });
    t.network.report({ online: true });
    await vi.advanceTimersByTimeAsync(60000);
    expect(t.f.sockets).toHaveLength(1);
    expect(t.client.isTerminallyHalted()).toBe(true);
    await t.client.connect();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.f.sockets).toHaveLength(2);
  });

  it('sys:session_revoked for another device changes nothing; without did it halts', async () => {
    const t = await setup();
    await t.client.connect();
    const s = await t.confirm();
    s.serverEmit('sys:session_revoked', { did: 'dev-2' });
    expect(t.client.isConnected()).toBe(true);
    s.serverEmit('sys:session_revoked', {});
    expect(t.onAuthFailure).toHaveBeenCalledTimes(1);
    expect(t.client.getState().state).toBe('disconnected');
  });

  it('sys:reauth_required refreshes the token and reconnects with a fresh one', async () => {
    const t = await setup();
    await t.client.connect();
    const s = await t.confirm();
    s.serverEmit('sys:reauth_required', { graceMs: 30000 });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.refreshToken).toHaveBeenCalledTimes(1);
    expect(t.f.sockets.map((x) => x.options.auth.token)).toEqual(['tok', 'fresh']);
  });

  it('beats carry the activity state once known; hb:ack tokenTtl reschedules the renewal', async () => {
    const t = await setup();
    await t.client.connect();
    const s = await t.confirm();
    t.client.setActivityState('idle');
    expect(s.sentOf('hb').map((x) => x.payload)).toEqual([{ ts: 1_000_000 }, { ts: 1_000_000, act: 'idle' }]);
    await vi.advanceTimersByTimeAsync(10);
    s.serverEmit('hb:ack', { ts: Date.now(), tokenTtl: 200 });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.refreshToken).toHaveBeenCalledTimes(1);
  });

  it('sys:shutdown makes the next attempt wait the server-directed delay', async () => {
    const t = await setup();
    await t.client.connect();
    const s = await t.confirm();
    s.serverEmit('sys:shutdown', { reconnectDelayMs: 10000 });
    s.drop('io server disconnect');
    await vi.advanceTimersByTimeAsync(12499);
    expect(t.f.sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.f.sockets).toHaveLength(2);
  });

  it('a missing heartbeat answer is a lost connection', async () => {
    const t = await setup();
    await t.client.connect();
    const s = await t.open();
    s.autoPong = false;
    t.ready(s);
    await vi.advanceTimersByTimeAsync(19999);
    expect(t.client.isConnected()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.sentOf('hb').length).toBeGreaterThan(1);
    expect(t.client.getState().state).toBe('reconnecting');
  });
});

describe('SocketClient transport fallback', () => {
  async function dropTwice(t: Awaited<ReturnType<typeof setup>>, reason = 'transport close') {
    await t.client.connect();
    for (let i = 0; i < 2; i++) {
      const s = await t.confirm('websocket');
      s.drop(reason);
      await vi.advanceTimersByTimeAsync(1500);
    }
  }

  it('two transport-close drops make the next socket polling-only; three polling failures bring websocket back', async () => {
    const t = await setup();
    await dropTwice(t);
    expect(t.f.last().options.transports).toEqual(['polling']);
    expect(t.client.getTransportState()).toMatchObject({ demotedToPolling: true, consecutiveWsDrops: 2 });
    for (let i = 0; i < 3; i++) {
      expect(t.f.last().options.transports).toEqual(['polling']);
      t.f.last().connectError('xhr poll error');
      await vi.advanceTimersByTimeAsync(5000);
    }
    expect(t.f.last().options.transports).toEqual(['websocket', 'polling']);
    expect(t.client.getTransportState()).toMatchObject({
      demotedToPolling: false,
      consecutiveWsDrops: 0,
      consecutivePollingFailures: 0,
    });
  });

  it.each(['io server disconnect', 'io client disconnect'])('a %s drop does not count', async (reason) => {
    const t = await setup();
    await dropTwice(t, reason);
    expect(t.client.getTransportState().consecutiveWsDrops).toBe(0);
  });

  it('a websocket connection confirmed for 60 s clears the drop streak; an online edge resets the demotion', async () => {
    const t = await setup();
    await t.client.connect();
    const s = await t.confirm('websocket');
    s.drop('transport error');
    await vi.advanceTimersByTimeAsync(1500);
    await t.confirm('websocket');
    expect(t.client.getTransportState().consecutiveWsDrops).toBe(1);
    await vi.advanceTimersByTimeAsync(60000);
    expect(t.client.getTransportState().consecutiveWsDrops).toBe(0);

    const u = await setup();
    await dropTwice(u);
    u.network.report({ online: false });
    u.network.report({ online: true });
    expect(u.client.getTransportState().demotedToPolling).toBe(false);
  });

  it('follows an upgrade of the transport', async () => {
    const t = await setup();
    await t.client.connect();
    const s = await t.confirm('polling');
    s.upgrade('websocket');
    expect(t.client.getTransportState().activeTransport).toBe('websocket');
  });
});

describe('SocketClient network and background', () => {
  it('an online edge during the token fetch voids it and starts a new attempt at once', async () => {
    const t = await setup();
    const resolvers: ((v: string) => void)[] = [];
    t.getToken.mockImplementation(() => new Promise<string>((r) => resolvers.push(r)));
    t.network.report({ online: false });
    await t.client.connect();
    t.network.report({ online: true });
    expect(resolvers).toHaveLength(2);
    resolvers[0]('old');
    resolvers[1]('new');
    await vi.advanceTimersByTimeAsync(0);
    expect(t.f.sockets.map((s) => s.options.auth.token)).toEqual(['new']);
  });

  it('leaving a long background waits up to 3 s, then reconnects when not connected', async () => {
    const t = await setup({ reconnectionDelay: 200000, reconnectionDelayMax: 200000 });
    await t.client.connect();
    const s = await t.confirm();
    s.drop('transport close');
    await t.client.setBackgroundMode(true);
    await vi.advanceTimersByTimeAsync(121000);
    expect(t.f.sockets).toHaveLength(1);
    void t.client.setBackgroundMode(false);
    await vi.advanceTimersByTimeAsync(1499);
    expect(t.f.sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.f.sockets).toHaveLength(2);
  });
});

describe('SocketClient queue integration', () => {
  it('sends msg:send with the wire fields and maps the acknowledgement into the queue', async () => {
    const t = await setup();
    const sent: QueueEntry[] = [];
    const acks: unknown[] = [];
    t.client.onMessageSent((e) => sent.push(e));
    t.client.onMessageAck((a) => acks.push(a));
    await t.client.connect();
    const s = await t.confirm();
    await t.client.sendMessage({
      conversationId: 'c1',
      body: 'hi',
      clientMessageId: 'cm',
      replyTo: 'm0',
      mentions: [],
    });
    await vi.advanceTimersByTimeAsync(0);
    const [emit] = s.sentOf('msg:send');
    expect(emit.payload).toEqual({
      convId: 'c1',
      clientMessageId: 'cm',
      type: 'text',
      body: 'hi',
      replyTo: 'm0',
      mentions: [],
    });
    emit.ack!({ ok: true, data: { message: { id: 'srv', seq: 5, createdAt: 't' }, status: 'delivered' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent[0]).toMatchObject({ status: 'sent', serverMessageId: 'srv', serverSeq: 5 });
    expect(acks).toEqual([
      { clientMessageId: 'cm', serverMessageId: 'srv', serverSeq: 5, status: 'delivered', timestamp: 't' },
    ]);
    expect(t.client.getPendingMessageCount()).toBe(0);
  });

  it.each([
    [{ ok: false, code: 'FORBIDDEN', retryable: false }, 'failed', 'FORBIDDEN'],
    [{ ok: false, code: 'RATE_LIMITED' }, 'pending', 'Rate limited'],
    [{ ok: false, code: 'INTERNAL' }, 'pending', 'INTERNAL'],
    [{ ok: false }, 'pending', 'Unknown error'],
  ])('a refusal %j leaves the entry %s with reason %s', async (ack, status, reason) => {
    const t = await setup();
    await t.client.connect();
    const s = await t.confirm();
    await t.client.sendMessage({ conversationId: 'c1', body: 'x' });
    await vi.advanceTimersByTimeAsync(0);
    s.sentOf('msg:send')[0].ack!(ack);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.storage.messages.size).toBe(1);
    expect([...t.storage.messages.values()][0]).toMatchObject({ status, error: reason });
  });

  it('while disconnected a message stays pending and leaves after conn:ready', async () => {
    const t = await setup();
    await t.client.connect();
    await t.client.sendMessage({ conversationId: 'c1', body: 'x' });
    expect(t.client.hasPendingMessage([...t.storage.messages.values()][0].clientMessageId)).toBe(true);
    const s = await t.confirm();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.sentOf('msg:send')).toHaveLength(1);
  });

  it('destroy stops everything and connect then rejects', async () => {
    const t = await setup();
    await t.client.connect();
    const s = await t.confirm();
    t.client.destroy();
    expect(s.disconnectCalls).toBe(1);
    await expect(t.client.connect()).rejects.toThrow('SocketClient is destroyed');
    await vi.advanceTimersByTimeAsync(120000);
    expect(t.f.sockets).toHaveLength(1);
  });
});
