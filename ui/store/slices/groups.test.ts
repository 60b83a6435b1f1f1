import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MessageView } from '../../resources/presenters';

vi.mock('../../resources/i18n', () => import('../../resources/presenters/testI18n'));

const { createHarness } = await import('../../testing/storeHarness');
const { ApiError } = await import('../../net/api');
const { offline } = await import('../testing/fakeApi');
const { configureStore, deps } = await import('../deps');
const { keptNewChats } = await import('../localKeys');
const { msgdbOpen } = await import('../msgdb');
const { recomputeTicks } = await import('./receipts');
const { groupHistoryDefault, isMissedCallEntry } = await import('./groups');

type H = ReturnType<typeof createHarness>;
let h: H;
const state = () => h.store.getState();
const ids = () => state().chats.map((c) => c.id);
const members = (...list: [string, string][]) => ({
  members: list.map(([userId, role]) => ({ userId, name: userId, role })),
});
let syncs: number;

beforeEach(async () => {
  vi.useFakeTimers({ now: new Date('2026-03-01T10:00:00Z') });
  h = createHarness();
  h.fake.seed('d1', 2);
  h.fake.seed('g1', 4, { type: 'group', group: { name: 'Team', memberCount: 3, myRole: 'admin' } } as never);
  h.store.setState({ me: { userId: 'u-me', name: 'Ada' }, authed: true });
  await state().refreshConversations();
  await msgdbOpen('u-me', 'acme', 'acme.velmora.test');
  syncs = 0;
  deps.api.sync = async () => {
    syncs += 1;
    return { removedConversationIds: [], syncCursor: 1 };
  };
});
afterEach(() => vi.useRealTimers());

const rest = (status: number, code: string, message: string) => new ApiError(status, code, message);

describe('direct chats and the notebook', () => {
  it('a first chat with a person appears at the top at once and is kept until the server lists it', async () => {
    deps.api.createDirect = async (peer: string) =>
      ({ id: 'd9', type: 'direct', peer: { userId: peer, name: 'Can Demir' }, lastSeq: 0 }) as never;
    h.store.setState({
      presence: { 'u-can': { online: true, status: 'busy', lastSeen: null, statusMessage: null } },
    });
    expect(await state().ensureChatWithPerson('u-can')).toBe('d9');
    expect(ids()[0]).toBe('d9');
    expect(state().chats[0]).toMatchObject({ online: true, status: 'busy' });
    expect(keptNewChats.read()).toEqual(['d9']);
    await state().refreshConversations();
    expect(ids()).toContain('d9');
    // A second call finds the listed chat without asking the server.
    deps.api.createDirect = async () => {
      throw new Error('must not be called');
    };
    expect(await state().ensureChatWithPerson('u-can')).toBe('d9');
  });

  it.each([
    ['a REST error', rest(403, 'FORBIDDEN', 'Yasak'), 'Sohbet açılamadı — Yasak'],
    ['no connection', offline(), 'Sohbet açılamadı — bağlantınızı denetleyip yeniden deneyin'],
  ])('ensureChatWithPerson with %s shows its toast and gives null', async (_n, err, text) => {
    deps.api.createDirect = async () => {
      throw err;
    };
    expect(await state().ensureChatWithPerson('u-x')).toBeNull();
    expect(state().toast).toBe(text);
  });

  it.each([
    ['SELF_DM', rest(403, 'SELF_DM', 'off'), null, true],
    ['another REST error', rest(500, 'INTERNAL', 'Sunucu hatası'), 'Açılamadı — Sunucu hatası', false],
    ['no connection', offline(), 'Açılamadı — bağlantınızı denetleyin', false],
  ])('openSelfChat with %s', async (_n, err, toast, unavailable) => {
    deps.api.createDirect = async () => {
      throw err;
    };
    await state().openSelfChat();
    expect(state().toast).toBe(toast);
    expect(state().selfDmUnavailable).toBe(unavailable);
  });

  it('opens the notebook, creating it once', async () => {
    const created: string[] = [];
    deps.api.createDirect = async (peer: string) => {
      created.push(peer);
      return { id: 'self', type: 'direct', peer: { userId: peer, name: 'Ada' } } as never;
    };
    h.store.setState({ dialog: 'newchat' });
    await state().openSelfChat();
    await state().openSelfChat();
    expect(created).toEqual(['u-me']);
    expect(state()).toMatchObject({ sel: 'self', dialog: null });
  });
});

describe('groups', () => {
  it('createGroup selects the new group first in the list with its members and joins it', async () => {
    deps.api.createGroup = async (name: string) =>
      ({
        id: 'g2',
        type: 'group',
        group: { name, memberCount: 2, myRole: 'admin' },
        ...members(['u-me', 'admin'], ['u-can', 'member']),
      }) as never;
    h.store.setState({ dialog: 'newchat', tab: 'directory' });
    await state().createGroup('New', ['u-can']);
    expect(state()).toMatchObject({ dialog: null, tab: 'chats', sel: 'g2' });
    expect(ids()[0]).toBe('g2');
    expect(state().groupMembers.g2.map((m) => m.userId)).toEqual(['u-me', 'u-can']);
    await vi.waitFor(() => expect(h.emits).toContainEqual({ event: 'conv:join', payload: { convId: 'g2' } }));
  });

  it('a failed createGroup or addGroupMembers rejects and changes nothing', async () => {
    deps.api.createGroup = async () => {
      throw rest(400, 'BAD', 'Ad gerekli');
    };
    deps.api.addMembers = async () => {
      throw offline();
    };
    h.store.setState({ dialog: 'addmembers' });
    const before = state().chats;
    await expect(state().createGroup('', [])).rejects.toThrow('Ad gerekli');
    await expect(state().addGroupMembers('g1', ['u-x'])).rejects.toBeTruthy();
    expect(state().chats).toBe(before);
    expect(state().dialog).toBe('addmembers');
  });

  it('member actions store the returned list and count', async () => {
    deps.api.addMembers = async () =>
      members(['u-me', 'admin'], ['u-a', 'member'], ['u-b', 'member'], ['u-c', 'member']);
    deps.api.removeMember = async () => members(['u-me', 'admin'], ['u-a', 'member']);
    await state().addGroupMembers('g1', ['u-c'], 'days30');
    expect(state().chats.find((c) => c.id === 'g1')!.members).toBe(4);
    await state().removeGroupMember('g1', 'u-b');
    expect(state().groupMembers.g1.map((m) => m.userId)).toEqual(['u-me', 'u-a']);
    expect(state().chats.find((c) => c.id === 'g1')!.members).toBe(2);
  });

  it.each([
    [
      'removeGroupMember',
      'removeMember',
      rest(403, 'FORBIDDEN', 'Yetki yok'),
      'Üye çıkarılamadı — Yetki yok',
    ],
    ['removeGroupMember', 'removeMember', offline(), 'Üye çıkarılamadı — bağlantınızı denetleyin'],
    ['makeGroupAdmin', 'grantAdmin', rest(404, 'NOT_FOUND', 'Üye yok'), 'Yönetici yapılamadı — Üye yok'],
    ['makeGroupAdmin', 'grantAdmin', offline(), 'Yönetici yapılamadı — bağlantınızı denetleyin'],
    [
      'demoteGroupAdmin',
      'revokeAdmin',
      rest(409, 'LAST_ADMIN', 'last'),
      'Grup yöneticisiz kalamaz — önce başka bir yönetici atayın',
    ],
    [
      'demoteGroupAdmin',
      'revokeAdmin',
      rest(403, 'FORBIDDEN', 'Yetki yok'),
      'Yöneticilik alınamadı — Yetki yok',
    ],
    ['demoteGroupAdmin', 'revokeAdmin', offline(), 'Yöneticilik alınamadı — bağlantınızı denetleyin'],
  ] as const)('%s failing (%s) shows its toast and keeps the members', async (action, method, err, text) => {
    h.store.setState({ groupMembers: members(['u-me', 'admin'], ['u-a', 'member']) as never });
    const before = state().groupMembers;
    (deps.api as Record<string, unknown>)[method] = async () => {
      throw err;
    };
    await state()[action]('g1', 'u-a');
    expect(state().toast).toBe(text);
    expect(state().groupMembers).toBe(before);
  });

  it('renameGroup takes the server name and its initials; a failure rejects', async () => {
    deps.api.patchConversation = async () => ({ group: { name: 'Ekip Bir' } }) as never;
    await state().renameGroup('g1', 'ekip bir');
    expect(state().chats.find((c) => c.id === 'g1')).toMatchObject({ name: 'Ekip Bir', initials: 'EB' });
    deps.api.patchConversation = async () => {
      throw offline();
    };
    await expect(state().renameGroup('g1', 'x')).rejects.toBeTruthy();
    expect(state().chats.find((c) => c.id === 'g1')!.name).toBe('Ekip Bir');
  });

  it('fetchMembers stores the group watermarks and re-derives the ticks of my messages', async () => {
    configureStore({ pipelines: { recomputeTicks } });
    const mine = (seq: number): MessageView => ({
      id: `m${seq}`,
      seq,
      senderId: 'u-me',
      in: false,
      time: '',
      state: 'sent',
    });
    h.store.setState({ msgs: { g1: [mine(3), mine(4)] } });
    deps.api.conversation = async () =>
      ({
        id: 'g1',
        type: 'group',
        group: { name: 'Team', myRole: 'member' },
        minDeliveredSeq: 4,
        minReadSeq: 3,
        ...members(['u-me', 'member'], ['u-a', 'admin']),
      }) as never;
    await state().fetchMembers('g1');
    expect(state().chats.find((c) => c.id === 'g1')).toMatchObject({
      members: 2,
      myRole: 'member',
      minDeliveredSeq: 4,
      minReadSeq: 3,
    });
    expect(state().msgs.g1.map((m) => m.state)).toEqual(['read', 'delivered']);
  });
});

describe('leaveGroup', () => {
  beforeEach(() => {
    h.store.setState({
      sel: 'g1',
      detailOpen: true,
      msgs: { g1: [] },
      groupMembers: members(['u-me', 'admin']) as never,
    });
    h.db.rows.set('g1-m1', { id: 'g1-m1', convId: 'g1' } as never);
  });

  it.each([
    ['accepted', async () => undefined],
    [
      'already gone (404)',
      async () => {
        throw rest(404, 'NOT_FOUND', 'yok');
      },
    ],
  ])(
    '%s: the group goes from the list, the messages and the cache; the removal sync follows',
    async (_n, answer) => {
      deps.api.leaveConversation = answer as never;
      await state().leaveGroup('g1');
      expect(ids()).toEqual(['d1']);
      expect(state()).toMatchObject({ sel: null, detailOpen: false });
      expect(state().msgs.g1).toBeUndefined();
      expect(state().groupMembers.g1).toBeUndefined();
      expect([...h.db.rows.values()].some((r) => r.convId === 'g1')).toBe(false);
      await vi.advanceTimersByTimeAsync(400);
      expect(syncs).toBe(1);
      expect(state().toast).toBeNull();
    },
  );

  it.each([
    ['a server error', rest(500, 'INTERNAL', 'Sunucu hatası'), 'Gruptan ayrılınamadı — Sunucu hatası'],
    ['no connection', offline(), 'Gruptan ayrılınamadı — bağlantınızı denetleyin'],
  ])('%s keeps the group and says so', async (_n, err, text) => {
    deps.api.leaveConversation = async () => {
      throw err;
    };
    await state().leaveGroup('g1');
    expect(ids()).toContain('g1');
    expect(state()).toMatchObject({ sel: 'g1', toast: text });
    expect(h.db.rows.has('g1-m1')).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(syncs).toBe(0);
  });
});

describe('pure helpers', () => {
  it.each([
    [{ groupHistoryDefault: 'none' }, 'none'],
    [{ groupHistoryDefault: 'days30' }, 'days30'],
    [{}, 'all'],
    [{ groupHistoryDefault: 'forever' }, 'all'],
    [undefined, 'all'],
  ])('groupHistoryDefault(%j) is %s', (policies, expected) => {
    expect(groupHistoryDefault(policies)).toBe(expected);
  });

  it.each([
    [{ direction: 'missed' }, true],
    [{ direction: 'out', outcome: 'no_answer' }, true],
    [{ direction: 'out', outcome: 'answered' }, false],
    [{ direction: 'in', outcome: 'no_answer' }, false],
  ])('isMissedCallEntry(%j) is %s', (entry, expected) => {
    expect(isMissedCallEntry(entry)).toBe(expected);
  });
});
