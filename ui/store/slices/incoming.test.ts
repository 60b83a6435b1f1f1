import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MessageRecord, MessageView, ReactionEntry } from '../../resources/presenters';

vi.mock('../../resources/i18n', () => import('../../resources/presenters/testI18n'));

const { createHarness } = await import('../../testing/storeHarness');
const { configureStore } = await import('../deps');
const { ApiError } = await import('../../net/api');
const { pipelineDeps } = await import('./pipelines');
const { moduleState } = await import('../module');
const { hiddenChats, syncCursor } = await import('../localKeys');
const incoming = await import('./incoming');
const membership = await import('./membership');
const handlers = await import('./realtime');
const { onTyping } = await import('./typing');

type H = ReturnType<typeof createHarness>;
let h: H;
const state = () => h.store.getState();
const chatOf = (id: string) => state().chats.find((c) => c.id === id);

beforeEach(async () => {
  vi.useFakeTimers({ now: new Date('2026-03-01T10:00:00Z') });
  h = createHarness({ userId: 'u-can' });
  configureStore({ pipelines: pipelineDeps });
  h.fake.seed('c1', 3, { peer: { userId: 'u-ada', name: 'Ada' } });
  h.store.setState({ me: { userId: 'u-can' }, authed: true });
  await state().refreshConversations();
  pipelineDeps.resetModuleState();
});
afterEach(() => vi.useRealTimers());

describe('reactions', () => {
  const e = (emoji: string, count: number, mine: boolean): ReactionEntry => ({ emoji, count, mine });
  it.each<[string, ReactionEntry[] | undefined, string, boolean, boolean, ReactionEntry[] | null]>([
    ['my add of an emoji I already reacted with changes nothing', [e('👍', 2, true)], '👍', true, true, null],
    ['an add by someone else counts up', [e('👍', 2, true)], '👍', true, false, [e('👍', 3, true)]],
    [
      'my add of a new emoji appends it as mine',
      [e('👍', 1, false)],
      '🎉',
      true,
      true,
      [e('👍', 1, false), e('🎉', 1, true)],
    ],
    ['removing the last count removes the entry', [e('🎉', 1, true)], '🎉', false, true, []],
    ['my removal of one I did not make changes nothing', [e('🎉', 2, false)], '🎉', false, true, null],
    ['my removal clears mine and counts down', [e('🎉', 2, true)], '🎉', false, true, [e('🎉', 1, false)]],
    ['removing an emoji nobody used changes nothing', undefined, '🎉', false, false, null],
  ])('%s', (_, before, emoji, add, mine, after) => {
    expect(incoming.nextReactions(before, emoji, add, mine)).toEqual(after);
  });

  it('an emptied list leaves the message without reactions and cues my message in another chat', () => {
    h.store.setState({
      sel: null,
      msgs: {
        c1: [{ id: 'm1', seq: 1, senderId: 'u-can', in: false, time: '', reactions: [e('🎉', 1, false)] }],
      },
    });
    incoming.applyReactionEvent(
      { convId: 'c1', messageId: 'm1', userId: 'u-ada', emoji: '👍', op: 'add' },
      h.store.setState,
      h.store.getState,
    );
    expect(state().reactionCues.c1).toMatchObject({ count: 1, emoji: '👍' });
    incoming.applyReactionEvent(
      { convId: 'c1', messageId: 'm1', userId: 'u-x', emoji: '🎉', op: 'remove' },
      h.store.setState,
      h.store.getState,
    );
    incoming.applyReactionEvent(
      { convId: 'c1', messageId: 'm1', userId: 'u-ada', emoji: '👍', op: 'remove' },
      h.store.setState,
      h.store.getState,
    );
    expect(state().msgs.c1[0]).not.toHaveProperty('reactions');
  });
});

describe('refusal texts', () => {
  it.each([
    ['RATE_LIMITED', 'chat:reactErr.rateLimited', 'chat:reactErr.rateLimited'],
    ['NOT_REACTABLE', 'chat:reactErr.notReactable', 'chat:toast.editSendFailed'],
    ['MESSAGE_NOT_FOUND', 'chat:reactErr.messageNotFound', 'chat:reactErr.messageNotFound'],
    ['EDIT_WINDOW_EXPIRED', 'chat:toast.reactSendFailed', 'chat:editErr.windowExpired'],
    ['NOT_OWN_MESSAGE', 'chat:toast.reactSendFailed', 'chat:editErr.notOwn'],
    ['NOT_EDITABLE', 'chat:toast.reactSendFailed', 'chat:editErr.notEditable'],
    ['toString', 'chat:toast.reactSendFailed', 'chat:toast.editSendFailed'],
    [undefined, 'chat:toast.reactSendFailed', 'chat:toast.editSendFailed'],
  ])('%s', (code, react, edit) => {
    expect(incoming.reactionErrorKey(code)).toBe(react);
    expect(incoming.editErrorKey(code)).toBe(edit);
  });
});

describe('a batch of new messages in a loaded list', () => {
  const view = (id: string, seq?: number, over: Partial<MessageView> = {}): MessageView => ({
    id,
    ...(seq === undefined ? {} : { seq }),
    senderId: 'u-ada',
    in: true,
    time: '',
    ...over,
  });
  const rec = (id: string, seq: number, over: Partial<MessageRecord> = {}): MessageRecord => ({
    id,
    convId: 'c1',
    seq,
    senderId: 'u-ada',
    type: 'text',
    body: id,
    createdAt: '2026-03-01T09:00:00.000Z',
    ...over,
  });
  it.each<[string, MessageView[], MessageRecord[], string[]]>([
    ['records out of order land in seq order', [view('a', 1)], [rec('c', 3), rec('b', 2)], ['a', 'b', 'c']],
    ['a new one of an equal seq goes after the loaded one', [view('x', 2)], [rec('y', 2)], ['x', 'y']],
    [
      'my message still sending stays last',
      [view('a', 1), view('tmp', undefined, { in: false, senderId: 'u-can', cmid: 'k9', state: 'sending' })],
      [rec('b', 2), rec('c', 3)],
      ['a', 'b', 'c', 'tmp'],
    ],
    [
      'a record twice in one batch is one message, the later copy winning',
      [],
      [rec('a', 1), rec('a', 1, { body: 'edited' })],
      ['a:edited'],
    ],
    [
      'my message found by its client id, then by its server id in the same batch',
      [view('tmp', undefined, { in: false, senderId: 'u-can', cmid: 'k1', state: 'sending' }), view('a', 1)],
      [
        rec('s1', 2, { senderId: 'u-can', clientMessageId: 'k1' }),
        rec('s1', 2, { senderId: 'u-can', body: 'again' }),
      ],
      ['a', 's1:again'],
    ],
  ])('%s', (_, loaded, records, want) => {
    h.store.setState({ msgs: { c1: loaded } });
    incoming.applyIncomingMessages('c1', records, h.store.setState, h.store.getState);
    expect(state().msgs.c1.map((m) => (m.text && m.text !== m.id ? `${m.id}:${m.text}` : m.id))).toEqual(
      want,
    );
  });
});

describe('store handlers', () => {
  it('typing holds 6 s after the latest report; my own is ignored', async () => {
    const set = h.store.setState;
    const get = h.store.getState;
    onTyping({ convId: 'c1', userId: 'u-ada', isTyping: true }, set, get);
    await vi.advanceTimersByTimeAsync(4000);
    onTyping({ convId: 'c1', userId: 'u-ada', isTyping: true }, set, get);
    onTyping({ convId: 'c1', userId: 'u-can', isTyping: true }, set, get);
    await vi.advanceTimersByTimeAsync(5999);
    expect(state().typing.c1).toEqual(['u-ada']);
    await vi.advanceTimersByTimeAsync(1);
    expect(state().typing.c1).toEqual([]);
  });

  it('presence keeps a missing status, updates the chat of the peer, and "Müsait" for my empty message', () => {
    const set = h.store.setState;
    handlers.onPresence({ userId: 'u-ada', online: true, status: 'busy' }, set);
    handlers.onPresence({ userId: 'u-ada', online: false, lastSeen: 'L' }, set);
    expect(state().presence['u-ada']).toEqual({
      online: false,
      lastSeen: 'L',
      status: 'busy',
      statusMessage: null,
    });
    expect(chatOf('c1')).toMatchObject({ online: false, status: 'busy' });
    handlers.onPresenceSnapshot(
      [
        { userId: 'u-can', online: true, status: 'dnd', statusMessage: 'x' },
        { userId: 'u-can', online: true, status: 'dnd', statusMessage: '' },
      ],
      set,
    );
    expect(state()).toMatchObject({ myStatus: 'dnd', statusMessage: 'Müsait' });
  });

  it.each([
    [
      'deletedSeq 0 updates the flags only',
      { pinned: true, muted: false, favorite: true, deletedSeq: 0 },
      true,
    ],
    ['deletedSeq 5 removes and hides the conversation', { deletedSeq: 5 }, false],
  ])('conv:meta: %s', (_, meta, listed) => {
    h.store.setState({ sel: 'c1', detailOpen: true });
    handlers.onConvMeta({ convId: 'c1', ...meta }, h.store.setState);
    if (listed) {
      expect(chatOf('c1')).toMatchObject({ pinned: true, favorite: true });
      expect(chatOf('c1')).not.toHaveProperty('muted');
    } else {
      expect(chatOf('c1')).toBeUndefined();
      expect(hiddenChats.read()).toEqual(['c1']);
      expect(state()).toMatchObject({ sel: null, detailOpen: false });
    }
  });

  it('an acknowledgement of an unknown client id changes nothing; a failure marks the message', () => {
    const before = state().msgs;
    handlers.onMessageAck({ clientMessageId: 'old', serverSeq: 9 }, h.store.setState, h.store.getState);
    expect(state().msgs).toBe(before);
    h.store.setState({
      msgs: { c1: [{ id: 't', senderId: 'u-can', in: false, time: '', cmid: 'k', state: 'sending' }] },
    });
    handlers.onMessageFailed({ conversationId: 'c1', clientMessageId: 'k' }, h.store.setState);
    expect(state().msgs.c1[0].state).toBe('failed');
  });
});

describe('delivered catch-up and removed conversations', () => {
  it.each([
    ['an ok answer raises the watermark', { ok: true }, 4],
    ['a deferred answer leaves it', { ok: true, deferred: true }, undefined],
    ['a refusal leaves it', { ok: false }, undefined],
  ])('%s', async (_, ack, watermark) => {
    const emits: unknown[] = [];
    configureStore({
      realtime: { socketEmit: async (event, payload) => (emits.push([event, payload]), ack) },
    });
    const chat = { ...chatOf('c1')!, lastSeq: 4, myLastReadSeq: 3 };
    await incoming.sendDeliveredCatchUp([chat, { ...chat, id: 'read', myLastReadSeq: 4 }]);
    expect(emits).toEqual([['msg:delivered', { convId: 'c1', upToSeq: 4 }]]);
    expect(moduleState.deliveredUpTo.get('c1')).toBe(watermark);
  });

  it('runs the removed sync once per 400 ms, from the stored position, and stores the next', async () => {
    const sync = vi.fn(async () => ({ removedConversationIds: ['c1'], syncCursor: 7 }));
    configureStore({ api: { sync } as never });
    syncCursor.write(3);
    membership.scheduleRemovedSync(h.store.setState, h.store.getState);
    membership.scheduleRemovedSync(h.store.setState, h.store.getState);
    await vi.advanceTimersByTimeAsync(400);
    expect(sync.mock.calls).toEqual([[3]]);
    expect(chatOf('c1')).toBeUndefined();
    expect(localStorage.getItem('velmora.syncCursor')).toBe('7');
  });

  it('a removal during a live call there waits for the call to end', async () => {
    h.store.setState({ call: { phase: 'active', convId: 'c1' } });
    membership.removeConversationLocally('c1', h.store.setState, h.store.getState);
    await vi.advanceTimersByTimeAsync(2000);
    expect(chatOf('c1')).toBeDefined();
    h.store.setState({ call: { phase: 'ended', convId: 'c1' } });
    await vi.advanceTimersByTimeAsync(2000);
    expect(chatOf('c1')).toBeUndefined();
  });

  it.each([
    ['a 404', new ApiError(404, 'NOT_FOUND', 'x'), 'Sohbet bulunamadı ya da erişiminiz yok'],
    [
      'any other failure',
      new ApiError(0, 'NETWORK', 'x'),
      'Sohbet açılamadı — bağlantınızı denetleyip yeniden deneyin',
    ],
  ])('opening a conversation by id that fails with %s shows its toast', async (_, error, toast) => {
    h.fake.fail('conversation', error);
    await membership.openConversationById('c1', h.store.setState, h.store.getState);
    expect(state().toast).toBe(toast);
  });
});

describe('marking read', () => {
  it.each([
    ['the server clears the flag', null, undefined],
    ['a failure puts the flag back', new ApiError(0, 'NETWORK', 'x'), true],
  ])('nothing unread but marked unread: no msg:read, %s', async (_, failure, after) => {
    const { markReadIfFocused } = await import('./receipts');
    const emits: unknown[] = [];
    configureStore({ realtime: { socketEmit: async (event) => (emits.push(event), { ok: true }) } });
    if (failure) h.fake.fail('patchConversation', failure);
    h.store.setState((s) => ({
      windowFocused: true,
      chats: s.chats.map((c) => (c.id === 'c1' ? { ...c, markedUnread: true as const } : c)),
    }));
    markReadIfFocused('c1', h.store.setState, h.store.getState);
    expect(chatOf('c1')).not.toHaveProperty('markedUnread');
    await vi.advanceTimersByTimeAsync(0);
    expect(emits).toEqual([]);
    expect(h.fake.callsOf('patchConversation')).toEqual([['c1', { markedUnread: false }]]);
    expect(chatOf('c1')?.markedUnread).toBe(after);
  });

  it('does nothing while the app is locked or the window unfocused', async () => {
    const { markReadIfFocused } = await import('./receipts');
    const emits: unknown[] = [];
    configureStore({ realtime: { socketEmit: async (event) => (emits.push(event), { ok: true }) } });
    h.store.setState((s) => ({ chats: s.chats.map((c) => ({ ...c, lastSeq: 5 })) }));
    for (const flags of [{ windowFocused: false }, { windowFocused: true, osLocked: true }]) {
      h.store.setState(flags);
      markReadIfFocused('c1', h.store.setState, h.store.getState);
    }
    expect(emits).toEqual([]);
    expect(chatOf('c1')?.myLastReadSeq).toBe(3);
  });
});

describe('group events in new messages', () => {
  const system = (seq: number, kind: string, params: Record<string, unknown>) => ({
    id: `g1-m${seq}`,
    convId: 'g1',
    seq,
    senderId: 'u-ada',
    type: 'system',
    body: '',
    createdAt: '2026-03-01T09:00:00.000Z',
    extraData: { system: { kind, params } },
  });

  beforeEach(async () => {
    h.fake.seed('g1', 3, {
      type: 'group',
      peer: null,
      group: { name: 'Ekip', avatarUrl: 'https://x/a.png' },
    });
    await state().refreshConversations();
  });

  it.each<[string, ReturnType<typeof system>, (c: ReturnType<typeof chatOf>) => void, string[]]>([
    [
      'a rename gives the new name and initials',
      system(4, 'group_renamed', { name: 'Depo Ekibi' }),
      (c) => expect(c).toMatchObject({ name: 'Depo Ekibi', initials: 'DE' }),
      [],
    ],
    [
      'a removed avatar is cleared at once',
      system(4, 'group_avatar_changed', { action: 'removed' }),
      (c) => expect(c).not.toHaveProperty('avatarUrl'),
      [],
    ],
    [
      'a new avatar reads the group again',
      system(4, 'group_avatar_changed', { action: 'set' }),
      () => {},
      ['conversation'],
    ],
  ])('%s', async (_, rec, check, calls) => {
    h.fake.calls.length = 0;
    incoming.applyIncomingMessages('g1', [rec], h.store.setState, h.store.getState);
    check(chatOf('g1'));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.fake.calls.map((c) => c.method).filter((m) => m === 'conversation')).toEqual(calls);
  });

  it('a mention of me marks the chat; a member leaving runs the removed sync once', async () => {
    const sync = vi.fn(async () => ({ removedConversationIds: [], syncCursor: 2 }));
    configureStore({ api: { sync } as never });
    const mention = {
      ...system(4, 'x', {}),
      type: 'text',
      body: '@Can',
      extraData: { mentions: [{ userId: 'u-can', offset: 0, length: 4 }] },
    };
    incoming.applyIncomingMessages(
      'g1',
      [mention, system(5, 'member_left', {})],
      h.store.setState,
      h.store.getState,
    );
    expect(chatOf('g1')).toMatchObject({ unread: 1, unreadMention: true, lastSeq: 5 });
    await vi.advanceTimersByTimeAsync(400);
    expect(sync).toHaveBeenCalledTimes(1);
  });
});
