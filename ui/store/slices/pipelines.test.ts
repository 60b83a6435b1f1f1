// The incoming pipeline and the read state on a real store, fed by the real glue over the fake
// socket, with the fake shell's message cache and notification commands.
import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../resources/i18n', () => import('../../resources/presenters/testI18n'));

const { createHarness, sessionFor, HOST } = await import('../../testing/storeHarness');
const { configureStore } = await import('../deps');
const { pipelineDeps, realtimeDeps } = await import('./pipelines');
const glue = await import('../../realtime/glue');
const { realtimeCallbacks } = await import('../realtimeWiring');
const { realtimeHandlers } = await import('./realtime');
const { msgdbOpen } = await import('../msgdb');
const { moduleState } = await import('../module');
const { deletedMsgs } = await import('../localKeys');
const { fakeSocketFactory } = await import('../../realtime/testing/fakeSocket');
const { StaticNetwork } = await import('../../realtime/testing/network');
const { setLogSink } = await import('../../realtime/log');
const { serverMessages } = await import('../testing/serverMessages');

import type { ChatItem, MessageRecord, MessageView } from '../../resources/presenters';
import type { FakeSocket } from '../../realtime/testing/fakeSocket';

setLogSink(() => undefined);

type H = ReturnType<typeof createHarness>;
let h: H;
let s: FakeSocket;
let notifyMessage: ReturnType<typeof vi.fn<(chat: ChatItem, message: MessageView) => Promise<void>>>;
let dismissUpTo: ReturnType<typeof vi.fn<(convId: string, seq: number) => void>>;
const state = () => h.store.getState();
const chatOf = (id: string) => state().chats.find((c) => c.id === id) as ChatItem;
const sent = (event: string) => s.sentOf(event).map((e) => e.payload);
const lifecycle = {
  bindsActivity: false,
  getCurrentState: () => 'active' as const,
  onStateChange: () => () => undefined,
};

const record = (
  convId: string,
  seq: number,
  senderId: string,
  over: Partial<MessageRecord> = {},
): MessageRecord => ({
  id: `${convId}-m${seq}`,
  convId,
  seq,
  senderId,
  type: 'text',
  body: `message ${seq}`,
  createdAt: new Date(Date.UTC(2026, 0, 1, 0, seq)).toISOString(),
  extraData: { senderName: senderId === 'u-ada' ? 'Ada Yılmaz' : 'Can Demir' },
  ...over,
});

/** A signed-in store as `me`, its chat list from the fake workspace, and the glue connected. */
async function setup(me: string, seed: (h: H) => void) {
  h = createHarness({ userId: me });
  seed(h);
  notifyMessage = vi.fn(async (_chat: ChatItem, _message: MessageView) => {});
  dismissUpTo = vi.fn((_convId: string, _seq: number) => {});
  configureStore({
    pipelines: pipelineDeps,
    realtime: realtimeDeps,
    notifications: { notifyMessage, dismissNotificationsUpTo: dismissUpTo },
  });
  await msgdbOpen(me, 'acme', HOST);
  h.store.setState({ me: { userId: me, name: me }, authed: true, windowFocused: false });
  await state().refreshConversations();
  const f = fakeSocketFactory();
  glue.configureGlue({
    readSession: async () => sessionFor(me),
    loadProfile: () => ({ user: { id: me }, tenant: {}, settings: {}, kvkk: {}, host: HOST }),
    getAccessToken: async () => 'tok',
    fetchMessages: (convId, afterSeq, limit) =>
      h.fake.api.messages(convId as never, { afterSeq, limit } as never) as never,
    deleteDatabase: () => {},
    network: () => new StaticNetwork(),
    lifecycle: () => lifecycle,
    socketFactory: f.factory,
  });
  await glue.startRealtime(realtimeCallbacks(h.store.setState, h.store.getState));
  await vi.advanceTimersByTimeAsync(0);
  s = f.last();
  s.serverConnect('websocket');
  s.serverEmit('conn:ready', { sessionId: 's', protocol: 1, heartbeatMs: 25000 });
  // The first catch-up of every conversation runs against IndexedDB on real ticks.
  await vi.waitFor(() => expect(glue.getRealtimeClient()?.isConnected()).toBe(true));
  await settle();
  s.sent.length = 0;
  h.hub.calls.length = 0;
}

async function settle() {
  await h.hub.flush();
  for (let i = 0; i < 5; i++) {
    await new Promise((r) => setImmediate(r));
    await vi.advanceTimersByTimeAsync(0);
  }
}

/** Can's direct chat with Ada (c1) holding seqs 1..3, all read. */
const directWithAda = (peer: string) => (x: H) => {
  x.fake.seed('c1', 3, { peer: { userId: peer, name: peer } });
  x.fake.messages.c1 = serverMessages('c1', 3, peer);
};

beforeEach(() => {
  vi.useFakeTimers({
    now: new Date('2026-03-01T10:00:00Z'),
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
  });
});
afterEach(async () => {
  // Cursor writes still on their way would otherwise land after the stop's clearing.
  await settle();
  await glue.stopRealtime();
  glue.configureGlue(null);
  vi.useRealTimers();
});

describe('new messages', () => {
  it('unfocused: a message raises unread, notifies, is cached and acknowledged once; opening the chat reads it', async () => {
    await setup('u-can', directWithAda('u-ada'));
    await state().loadMessages('c1');
    await settle();
    s.serverEmit('msg:new', record('c1', 4, 'u-ada'));
    expect(chatOf('c1')).toMatchObject({ unread: 1, lastSeq: 4, myLastReadSeq: 3 });
    expect(state().unreadMarker.c1).toBe(3);
    expect(notifyMessage).toHaveBeenCalledTimes(1);
    expect(notifyMessage.mock.calls[0][1]).toMatchObject({ seq: 4, in: true });
    expect(sent('msg:delivered')).toEqual([{ convId: 'c1', upToSeq: 4 }]);
    expect(sent('msg:read')).toEqual([]);
    await settle();
    expect(h.db.seqsOf('c1')).toContain(4);

    state().setWindowFocused(true);
    state().selectChat('c1');
    expect(chatOf('c1')).toMatchObject({ unread: 0, myLastReadSeq: 4 });
    expect(sent('msg:read')).toEqual([{ convId: 'c1', upToSeq: 4 }]);
    expect(dismissUpTo).toHaveBeenCalledWith('c1', 4);
  });

  it.each([
    ['one pushed message', [4], false],
    ['three messages caught up after a hole in one batch', [6], true],
  ])(
    'open and focused, %s: unread stays 0, one msg:delivered and one msg:read up to the last seq',
    async (_, pushed, viaCatchUp) => {
      await setup('u-can', directWithAda('u-ada'));
      state().setWindowFocused(true);
      state().selectChat('c1');
      await settle();
      s.sent.length = 0;
      h.fake.messages.c1 = serverMessages('c1', 6, 'u-ada');
      for (const seq of pushed) s.serverEmit('msg:new', record('c1', seq, 'u-ada'));
      if (viaCatchUp) await vi.waitFor(() => expect(chatOf('c1').lastSeq).toBe(6));
      const last = pushed.at(-1)!;
      expect(chatOf('c1')).toMatchObject({ unread: 0, lastSeq: last, myLastReadSeq: last });
      expect(sent('msg:delivered')).toEqual([{ convId: 'c1', upToSeq: last }]);
      expect(sent('msg:read')).toEqual([{ convId: 'c1', upToSeq: last }]);
    },
  );

  it('a catch-up batch neither raises unread nor notifies, and reads the read state again 1 s later', async () => {
    await setup('u-can', directWithAda('u-ada'));
    h.fake.messages.c1 = serverMessages('c1', 6, 'u-ada');
    s.serverEmit('msg:new', record('c1', 6, 'u-ada'));
    await vi.waitFor(() => expect(chatOf('c1').lastSeq).toBe(6));
    expect(chatOf('c1').unread).toBe(0);
    expect(notifyMessage).not.toHaveBeenCalled();
    expect(h.fake.callsOf('conversation')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.fake.callsOf('conversation')).toEqual([['c1']]);
  });

  it('a background conversation of 400 loaded messages drops to its last 150 on the next one', async () => {
    await setup('u-can', directWithAda('u-ada'));
    const loaded: MessageView[] = Array.from({ length: 400 }, (_, i) => ({
      id: `old${i}`,
      seq: i - 400,
      senderId: 'u-ada',
      in: true,
      time: '',
    }));
    h.store.setState({ msgs: { c1: loaded }, historyDone: { c1: true } });
    s.serverEmit('msg:new', record('c1', 4, 'u-ada'));
    expect(state().msgs.c1).toHaveLength(150);
    expect(state().msgs.c1.at(-1)?.seq).toBe(4);
    expect(state().historyDone.c1).toBe(false);
  });

  it('my own message arriving before its acknowledgement turns "sending" into "sent", one copy', async () => {
    await setup('u-ada', directWithAda('u-can'));
    const optimistic: MessageView = {
      id: 'tmp',
      senderId: 'u-ada',
      in: false,
      time: '',
      text: 'hi',
      cmid: 'cm-1',
      state: 'sending',
    };
    moduleState.pendingAcks.set('cm-1', 'c1');
    h.store.setState({ msgs: { c1: [...(state().msgs.c1 ?? []), optimistic] } });
    s.serverEmit('msg:new', record('c1', 4, 'u-ada', { clientMessageId: 'cm-1', body: 'hi' }));
    const copies = () => state().msgs.c1.filter((m) => m.cmid === 'cm-1');
    expect(copies()).toEqual([expect.objectContaining({ id: 'c1-m4', seq: 4, state: 'sent' })]);
    realtimeHandlers(h.store.setState, h.store.getState).onMessageAck!({
      clientMessageId: 'cm-1',
      serverMessageId: 'c1-m4',
      serverSeq: 4,
      status: 'delivered',
    });
    expect(copies()).toHaveLength(1);
    expect(chatOf('c1').lastSeq).toBe(4);
    expect(sent('msg:delivered')).toEqual([]);
  });

  it('a batch whose only record I deleted for myself changes nothing but is still cached', async () => {
    await setup('u-can', directWithAda('u-ada'));
    deletedMsgs.add('c1-m4');
    const before = state().chats;
    s.serverEmit('msg:new', record('c1', 4, 'u-ada'));
    expect(state().chats).toBe(before);
    await settle();
    expect(h.db.seqsOf('c1')).toContain(4);
  });
});

describe('message updates', () => {
  it('a deletion of the last message changes its view and the preview, is cached and dismisses its notification', async () => {
    await setup('u-can', directWithAda('u-ada'));
    await state().loadMessages('c1');
    await settle();
    h.hub.calls.length = 0;
    s.serverEmit('msg:update', {
      ...record('c1', 3, 'u-ada'),
      deletedAt: '2026-03-01T10:00:00Z',
      updatedSeq: 7,
    });
    expect(state().msgs.c1.find((m) => m.seq === 3)?.deletedAt).toBe('2026-03-01T10:00:00Z');
    expect(chatOf('c1').last).toBe('chat:msg.deleted');
    await settle();
    expect(h.hub.callsOf('notif_remove').map((c) => c.args)).toEqual([{ ids: ['velmora:msg:c1:3'] }]);
    expect(h.hub.callsOf('msgdb_upsert')).toHaveLength(1);
    expect(await glue.getUpdateCursor('c1')).toBe(7);
  });
});

describe('receipts', () => {
  it('a peer receiving and reading moves my ticks "sent" → "delivered" → "read" with readAt', async () => {
    await setup('u-ada', directWithAda('u-can'));
    const mine: MessageView = { id: 'c1-m4', seq: 4, senderId: 'u-ada', in: false, time: '', state: 'sent' };
    h.store.setState({ msgs: { c1: [mine] } });
    s.serverEmit('msg:receipt', { convId: 'c1', userId: 'u-can', upToSeq: 4, at: 'D', kind: 'delivered' });
    expect(state().msgs.c1[0]).toMatchObject({ state: 'delivered', deliveredAt: 'D' });
    s.serverEmit('msg:receipt', { convId: 'c1', userId: 'u-can', upToSeq: 4, at: 'R', kind: 'read' });
    expect(state().msgs.c1[0]).toMatchObject({ state: 'read', readAt: 'R' });
    expect(chatOf('c1')).toMatchObject({ minDeliveredSeq: 4, minReadSeq: 4 });
  });

  it('a group takes only the summary; a receipt of an unlisted conversation applies after the refresh lists it', async () => {
    await setup('u-ada', (x) => {
      x.fake.seed('g1', 5, {
        type: 'group',
        group: { name: 'Ekip' },
        peer: null,
        minDeliveredSeq: 2,
        minReadSeq: 1,
      });
    });
    const before = chatOf('g1');
    s.serverEmit('msg:receipt', { convId: 'g1', userId: 'u-can', upToSeq: 5, at: 'R', kind: 'read' });
    expect(chatOf('g1')).toBe(before);
    s.serverEmit('msg:receipt', { convId: 'g1', groupMin: true, minReadSeq: 3 });
    expect(chatOf('g1')).toMatchObject({ minDeliveredSeq: 2, minReadSeq: 3 });

    s.serverEmit('msg:receipt', { convId: 'c9', userId: 'u-can', upToSeq: 2, at: 'R', kind: 'read' });
    h.fake.seed('c9', 2, { peer: { userId: 'u-can', name: 'Can' }, minReadSeq: 0, minDeliveredSeq: 0 });
    await state().refreshConversations();
    expect(chatOf('c9')).toMatchObject({ minDeliveredSeq: 2, minReadSeq: 2 });
  });
});

describe('read position from another device', () => {
  it('into a range not all loaded keeps unread and reads the conversation once, 1 s after the last sync', async () => {
    await setup('u-can', (x) => {
      x.fake.seed('c1', 10, { peer: { userId: 'u-ada', name: 'Ada' }, myLastReadSeq: 3, unreadCount: 7 });
    });
    const loaded = [8, 9, 10].map((seq) => ({ id: `m${seq}`, seq, senderId: 'u-ada', in: true, time: '' }));
    h.store.setState({ msgs: { c1: loaded } });
    s.serverEmit('msg:read_sync', { convId: 'c1', upToSeq: 5 });
    await vi.advanceTimersByTimeAsync(500);
    s.serverEmit('msg:read_sync', { convId: 'c1', upToSeq: 6 });
    expect(chatOf('c1')).toMatchObject({ unread: 7, myLastReadSeq: 6 });
    await vi.advanceTimersByTimeAsync(999);
    expect(h.fake.callsOf('conversation')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.fake.callsOf('conversation')).toEqual([['c1']]);
    expect(dismissUpTo).toHaveBeenCalledWith('c1', 6);
  });

  it.each<[string, number, Partial<ChatItem>, Record<string, unknown>]>([
    ['up to lastSeq clears everything', 10, { unreadMention: true, markedUnread: true }, { unread: 0 }],
    [
      'into a loaded range counts what is left',
      8,
      { unreadMention: true },
      { unread: 2, unreadMention: true },
    ],
  ])('%s', async (_, upTo, flags, expected) => {
    await setup('u-can', (x) => {
      x.fake.seed('c1', 10, { peer: { userId: 'u-ada', name: 'Ada' }, myLastReadSeq: 3, unreadCount: 7 });
    });
    const loaded = [4, 5, 6, 7, 8, 9, 10].map((seq) => ({
      id: `m${seq}`,
      seq,
      senderId: 'u-ada',
      in: true,
      time: '',
    }));
    h.store.setState((st) => ({
      msgs: { c1: loaded },
      unreadMarker: { c1: 3 },
      chats: st.chats.map((c) => (c.id === 'c1' ? { ...c, ...flags } : c)),
    }));
    s.serverEmit('msg:read_sync', { convId: 'c1', upToSeq: upTo });
    expect(chatOf('c1')).toMatchObject({ ...expected, myLastReadSeq: upTo });
    if (upTo === 10) expect(chatOf('c1')).not.toHaveProperty('markedUnread');
    if (upTo === 10) expect(chatOf('c1')).not.toHaveProperty('unreadMention');
    expect(state().unreadMarker.c1).toBe(upTo === 10 ? undefined : upTo);
  });
});
