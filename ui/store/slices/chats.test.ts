import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../resources/i18n', () => import('../../resources/presenters/testI18n'));

const { createHarness } = await import('../../testing/storeHarness');
const { ApiError } = await import('../../net/api');
const { hiddenChats, keptNewChats } = await import('../localKeys');
const { isConversationMuted } = await import('../model/derived');
const { deps } = await import('../deps');

type H = ReturnType<typeof createHarness>;
let h: H;
const state = () => h.store.getState();
const chatOf = (id: string) => state().chats.find((c) => c.id === id);

beforeEach(async () => {
  vi.useFakeTimers({ now: new Date('2026-03-01T10:00:00Z') });
  h = createHarness();
  h.fake.seed('c1', 3);
  h.fake.seed('c2', 5);
  h.store.setState({ me: { userId: 'u-me' }, authed: true });
  await state().refreshConversations();
});
afterEach(() => vi.useRealTimers());

describe('refreshConversations', () => {
  it('keeps the open conversation listed when the server drops it', async () => {
    state().selectChat('c1');
    h.fake.convs = h.fake.convs.filter((c) => c.id !== 'c1');
    await state().refreshConversations();
    expect(
      state()
        .chats.map((c) => c.id)
        .sort(),
    ).toEqual(['c1', 'c2']);
  });

  it('brings back a hidden chat with unread messages and forgets that it was hidden', async () => {
    hiddenChats.add('c1');
    hiddenChats.add('c2');
    h.fake.convs[0].unreadCount = 1;
    await state().refreshConversations();
    expect(state().chats.map((c) => [c.id, c.unread])).toEqual([['c1', 1]]);
    expect(hiddenChats.read()).toEqual(['c2']);
  });

  it('releases kept new chats the server lists and fetches those nobody has', async () => {
    const hydrate = vi.fn(async () => {});
    deps.pipelines.hydrateConversations = hydrate;
    keptNewChats.add('c1');
    keptNewChats.add('k9');
    await state().refreshConversations();
    expect(keptNewChats.read()).toEqual(['k9']);
    expect(hydrate).toHaveBeenCalledWith(['k9'], expect.any(Function), expect.any(Function));
  });

  it('rejects and leaves the list when the request fails', async () => {
    const before = state().chats;
    h.fake.fail('conversations');
    await expect(state().refreshConversations()).rejects.toBeInstanceOf(ApiError);
    expect(state().chats).toBe(before);
  });
});

describe('flags', () => {
  it.each([
    ['togglePin', () => state().togglePin('c1'), { pinned: true }, { pinned: true }, null],
    ['toggleMute', () => state().toggleMute('c1'), { muted: true }, { muted: true }, null],
    [
      'toggleFavorite',
      () => state().toggleFavorite('c1'),
      { favorite: true },
      { favorite: true },
      'errors:favoriteAddOffline',
    ],
    [
      'markUnread',
      () => state().markUnread('c1'),
      { markedUnread: true },
      { markedUnread: true },
      'errors:offlineMarkFailed',
    ],
    [
      'setArchived',
      () => state().setArchived('c1', true),
      { archived: true },
      { archived: true },
      'chat:toast.archiveFailedOffline',
    ],
    [
      'mute off',
      () => state().setMuteDuration('c1', 'off'),
      { muted: false, mutedUntil: null },
      {},
      'errors:offlineMuteFailed',
    ],
    [
      'mute forever',
      () => state().setMuteDuration('c1', 'forever'),
      { muted: true },
      { muted: true },
      'errors:offlineMuteFailed',
    ],
  ])(
    '%s sends its body, keeps the change on success and restores it with its toast on failure',
    async (_, run, body, after, toast) => {
      const before = chatOf('c1');
      await run();
      expect(h.fake.callsOf('patchConversation').at(-1)).toEqual(['c1', body]);
      expect(chatOf('c1')).toMatchObject(after);
      h.store.setState({ chats: state().chats.map((c) => (c.id === 'c1' ? before! : c)) });
      h.fake.fail('patchConversation');
      await run();
      expect(chatOf('c1')).toEqual(before);
      expect(state().toast).toBe(toast);
    },
  );

  it('never stores a false flag', async () => {
    await state().togglePin('c1');
    await state().togglePin('c1');
    expect(chatOf('c1')).not.toHaveProperty('pinned');
  });

  it('mutes for a week with an end seven days ahead that later expires', async () => {
    await state().setMuteDuration('c1', '1w');
    const c = chatOf('c1')!;
    expect(c.mutedUntil).toBe('2026-03-08T10:00:00.000Z');
    expect(c.muted).toBeUndefined();
    expect(isConversationMuted(c)).toBe(true);
    expect(isConversationMuted(c, Date.parse('2026-03-08T10:00:01Z'))).toBe(false);
  });

  it('archiving the open conversation closes it and its details panel', async () => {
    state().selectChat('c1');
    h.store.setState({ detailOpen: true });
    await state().setArchived('c1', true);
    expect(state()).toMatchObject({ sel: null, detailOpen: false });
  });

  it('deleting a chat hides it for good, with a toast when the server was not reached', async () => {
    h.fake.fail('deleteConversation');
    await state().deleteChat('c2');
    expect([chatOf('c2'), hiddenChats.read(), state().toast]).toEqual([
      undefined,
      ['c2'],
      'errors:chatDeleteUnsynced',
    ]);
    await state().refreshConversations();
    expect(chatOf('c2')).toBeUndefined();
  });
});

describe('selection and read marks', () => {
  it('leaving a conversation with 401 loaded messages keeps its last 150 and lets older history load again', async () => {
    const many = Array.from({ length: 401 }, (_, i) => ({
      id: `m${i}`,
      seq: i + 1,
      in: true,
      senderId: 'x',
      time: '',
    }));
    h.store.setState({ sel: 'c1', msgs: { c1: many }, historyDone: { c1: true } });
    state().selectChat('c2');
    expect([state().msgs.c1.length, state().msgs.c1[0].seq, state().historyDone.c1]).toEqual([
      150,
      252,
      false,
    ]);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.emits).toContainEqual({ event: 'conv:leave', payload: { convId: 'c1' } });
  });

  it('selects the next unread chat circularly, the open one last, and nothing without unread', () => {
    h.store.setState({ chats: state().chats.map((c) => ({ ...c, unread: c.id === 'c2' ? 2 : 0 })) });
    state().selectChat('c2');
    state().selectNextUnread();
    expect(state().sel).toBe('c2');
    h.store.setState({ chats: state().chats.map((c) => ({ ...c, unread: 0 })), sel: 'c1' });
    state().selectNextUnread();
    expect(state().sel).toBe('c1');
  });

  it('marks read with msg:read when there is news, and clears only the mark through the server otherwise', async () => {
    h.store.setState({
      chats: state().chats.map((c) =>
        c.id === 'c1' ? { ...c, lastSeq: 9, myLastReadSeq: 3, unread: 6 } : c,
      ),
      reactionCues: { c1: { count: 1 } },
    });
    state().markChatRead('c1');
    expect(chatOf('c1')).toMatchObject({ unread: 0, myLastReadSeq: 9 });
    expect(state().reactionCues).toEqual({});
    await vi.advanceTimersByTimeAsync(0);
    expect(h.emits).toContainEqual({ event: 'msg:read', payload: { convId: 'c1', upToSeq: 9 } });
    await state().markUnread('c1');
    h.fake.fail('patchConversation');
    state().markChatRead('c1');
    expect(chatOf('c1')?.markedUnread).toBeUndefined();
    await vi.advanceTimersByTimeAsync(0);
    expect(chatOf('c1')?.markedUnread).toBe(true);
  });
});

describe('hidden chats to the archive', () => {
  it.each([
    ['a 500', new ApiError(500, 'INTERNAL', 'x'), true],
    ['status 0', new ApiError(0, 'NETWORK', 'x'), true],
    ['a bridge failure', 'URL kapsam dışı', true],
    ['a 404', new ApiError(404, 'NOT_FOUND', 'x'), false],
  ])('with one conversation answering %s is deferred: %s', async (_, error, deferred) => {
    hiddenChats.add('c1');
    hiddenChats.add('c2');
    h.fake.fail('patchConversation', error);
    const out = await state().migrateHiddenToArchive();
    expect(out).toEqual({ migrated: 1, deferred });
    expect(hiddenChats.read()).toEqual(deferred ? ['c1', 'c2'] : []);
    expect(localStorage.getItem('velmora.hiddenMigrationDone')).toBe(deferred ? null : '1');
    expect(state().archiveNotice).toBe(deferred ? 0 : 1);
  });
});
