import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../resources/i18n', () => import('../../resources/presenters/testI18n'));
const install = vi.hoisted(() => ({ run: null as null | ((report: (p?: number) => void) => Promise<void>) }));
vi.mock('../../app/updater', () => ({
  runPendingUpdate: (report: (p?: number) => void) => install.run!(report),
}));

const { createHarness } = await import('../../testing/storeHarness');
const { offline } = await import('../testing/fakeApi');
const { deps } = await import('../deps');
const { resetProfileState, UPDATE_FAILED } = await import('./profile');

type H = ReturnType<typeof createHarness>;
let h: H;
const state = () => h.store.getState();
let calls: { method: string; args: unknown[] }[];
const callsOf = (m: string) => calls.filter((c) => c.method === m).map((c) => c.args);
const record =
  (method: string, answer: () => unknown = () => undefined) =>
  async (...args: unknown[]) => {
    calls.push({ method, args });
    return answer();
  };

beforeEach(async () => {
  vi.useFakeTimers({ now: new Date('2026-03-01T10:00:00Z') });
  resetProfileState();
  h = createHarness();
  h.fake.seed('c1', 2);
  h.fake.seed('g1', 2, { type: 'group', group: { name: 'Team', memberCount: 2 } } as never);
  h.store.setState({ me: { userId: 'u-me' }, authed: true });
  await state().refreshConversations();
  calls = [];
});
afterEach(() => vi.useRealTimers());

describe('status and settings', () => {
  it('sends a status only when it changes and takes it into my presence', async () => {
    deps.api.patchStatus = record('patchStatus') as never;
    await state().setStatus('available');
    expect(callsOf('patchStatus')).toEqual([]);
    await state().setStatus('busy');
    expect(callsOf('patchStatus')).toEqual([['busy']]);
    expect(state().myStatus).toBe('busy');
    expect(state().presence['u-me']).toEqual({
      online: true,
      status: 'busy',
      lastSeen: null,
      statusMessage: null,
    });
  });

  it('a failed status goes back and says so', async () => {
    deps.api.patchStatus = async () => {
      throw offline();
    };
    await state().setStatus('dnd');
    expect(state()).toMatchObject({ myStatus: 'available', toast: 'errors:statusUpdateFailed' });
  });

  it('a status text is told to the other windows, and a failure brings the old one back silently', async () => {
    deps.api.patchStatusMessage = record('patchStatusMessage') as never;
    await state().setStatusMessage('Toplantıda', '1h');
    expect(callsOf('patchStatusMessage')).toEqual([['Toplantıda', '1h']]);
    expect(h.events).toContainEqual({ name: 'status:message', payload: { text: 'Toplantıda' } });
    deps.api.patchStatusMessage = async () => {
      throw offline();
    };
    await state().setStatusMessage('Yolda');
    expect(state()).toMatchObject({ statusMessage: 'Toplantıda', toast: null });
  });

  it('appearing offline stores showOnline false, tells the windows and sends the server form once', async () => {
    deps.api.putSettings = record('putSettings') as never;
    await state().setAppearOffline(true);
    await state().setAppearOffline(true);
    expect(state().prefs.showOnline).toBe(false);
    expect(h.events.filter((e) => e.name === 'settings:changed')).toEqual([
      { name: 'settings:changed', payload: { showOnline: false } },
    ]);
    const sent = callsOf('putSettings');
    expect(sent).toHaveLength(1);
    expect(sent[0][0]).toMatchObject({ showOnline: false });
    expect(Object.keys(sent[0][0] as object).sort()).toEqual(
      ['notifSound', 'readReceipts', 'showMessagePreview', 'showOnline'].sort(),
    );
  });
});

describe('navigation and panels', () => {
  it.each([
    [{ tasksEnabled: false }, 'chats'],
    [{ tasksEnabled: true }, 'tasks'],
  ])('setTab("tasks") with policies %j leaves the tab at %s', (policies, tab) => {
    h.store.setState({ tenant: { slug: 'acme', policies }, detailOpen: true });
    state().setTab('tasks');
    expect(state().tab).toBe(tab);
  });

  it('opening the details panel of a group fetches its members; closing clears the initial tab', async () => {
    deps.api.conversation = record('conversation', () => ({ id: 'g1', type: 'group', members: [] })) as never;
    h.store.setState({ sel: 'c1' });
    state().setDetail(true);
    h.store.setState({ sel: 'g1', detailOpen: false, detailInitialTab: 'media' });
    state().toggleDetail();
    expect(callsOf('conversation')).toEqual([['g1']]);
    state().toggleDetail();
    expect(state()).toMatchObject({ detailOpen: false, detailInitialTab: null });
  });
});

describe('toasts', () => {
  it.each([
    ['without an action', undefined, 4000],
    ['with an action', { label: 'Geri al', run: () => {} }, 6000],
  ])('a toast %s clears after %i ms', async (_n, action, ms) => {
    state().showToast('Merhaba', { action, kind: 'ok' });
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(state().toastKind).toBe('ok');
    await vi.advanceTimersByTimeAsync(1);
    expect(state()).toMatchObject({ toast: null, toastAction: null, toastKind: 'error' });
  });

  it('a second toast replaces the first and restarts the timer', async () => {
    state().showToast('one');
    await vi.advanceTimersByTimeAsync(3000);
    state().showToast('two');
    await vi.advanceTimersByTimeAsync(3000);
    expect(state().toast).toBe('two');
    await vi.advanceTimersByTimeAsync(1000);
    expect(state().toast).toBeNull();
  });
});

describe('focus and lock', () => {
  const reads = () => h.emits.filter((e) => e.event === 'msg:read');
  beforeEach(() => {
    h.store.setState({ sel: 'c1', chats: state().chats.map((c) => ({ ...c, myLastReadSeq: 0, unread: 2 })) });
    deps.pipelines.markReadIfFocused = (convId, set, get) => {
      const s = get();
      if (s.windowFocused && !s.locked && !s.osLocked) void deps.realtime.socketEmit('msg:read', { convId });
    };
  });

  it('focusing marks the open conversation read', () => {
    state().setWindowFocused(false);
    expect(reads()).toHaveLength(0);
    state().setWindowFocused(true);
    expect(reads()).toHaveLength(1);
  });

  it('unlocking marks it read; the OS unlocking does not while my lock screen is up', () => {
    h.store.setState({ locked: true, osLocked: true });
    state().setOsLocked(false);
    expect(reads()).toHaveLength(0);
    state().setLocked(false);
    expect(reads()).toHaveLength(1);
  });
});

describe('attachments', () => {
  const files = (n: number, tag = 'f') => Array.from({ length: n }, (_, i) => `${tag}${i}`);

  it('keeps at most 20 files and reports the rest', () => {
    h.store.setState({ sel: 'c1' });
    state().queueAttach(files(25));
    expect(state().pendingAttach).toEqual({ files: files(20), convId: 'c1' });
    expect(state().toast).toBe('errors:attachLimit{"limit":20,"count":5}');
  });

  it("adds to the open conversation's pending files and replaces another conversation's", () => {
    h.store.setState({ sel: 'c1', pendingAttach: { files: ['old'], convId: 'g1' } });
    state().queueAttach(['a']);
    state().queueAttach(['b']);
    expect(state().pendingAttach).toEqual({ files: ['a', 'b'], convId: 'c1' });
    state().removeAttach(0);
    state().removeAttach(0);
    expect(state().pendingAttach).toBeNull();
  });

  it('refuses files for a conversation that is no longer open', () => {
    h.store.setState({ sel: 'c1' });
    state().queueAttach(['a'], 'g1');
    expect(state()).toMatchObject({ pendingAttach: null, toast: 'errors:chatChangedNoAttach' });
  });

  it('confirming hands the files on with the trimmed caption on the first one only', () => {
    const sendFiles = vi.fn(() => ['up1', 'up2']);
    h.store.setState({ sendFiles, pendingAttach: { files: ['a', 'b'], convId: 'c1' } });
    expect(state().confirmAttach('  caption ')).toEqual(['up1', 'up2']);
    expect(sendFiles).toHaveBeenCalledWith(['a', 'b'], 'c1', ['caption', undefined], undefined);
    expect(state().pendingAttach).toBeNull();
    expect(state().confirmAttach('x')).toEqual([]);
  });
});

describe('pictures and updates', () => {
  it.each([
    ['removeMyAvatar', 'removeAvatar', 'errors:photoRemoveFailed'],
    ['removeGroupAvatar', 'removeConversationAvatar', 'errors:groupPhotoRemoveFailed'],
  ] as const)('%s failing shows its text', async (action, method, text) => {
    (deps.api as Record<string, unknown>)[method] = async () => {
      throw offline();
    };
    await state()[action]('g1');
    expect(state().toast).toBe(text);
  });

  it('removing my picture clears it on me', async () => {
    h.store.setState({ me: { userId: 'u-me', avatarUrl: '/a.png', avatarFileId: 'f1' } });
    deps.api.removeAvatar = async () => ({ avatarUrl: null, avatarFileId: null });
    await state().removeMyAvatar();
    expect(state().me).toMatchObject({ avatarUrl: null, avatarFileId: null });
  });

  it('an update install runs once, reports progress, and a failure leaves a toast that stays', async () => {
    let runs = 0;
    let fail!: (e: Error) => void;
    install.run = (report) => {
      runs += 1;
      report(0.5);
      return new Promise((_, reject) => (fail = reject));
    };
    void state().startUpdate();
    await vi.advanceTimersByTimeAsync(0);
    void state().startUpdate();
    await vi.advanceTimersByTimeAsync(0);
    expect(runs).toBe(1);
    expect(state()).toMatchObject({ update: 'forced', updateProgress: 0.5 });
    state().showToast('pending clear');
    fail(new Error('signature'));
    await vi.advanceTimersByTimeAsync(0);
    expect(state()).toMatchObject({ update: 'optional', updateProgress: null, toast: UPDATE_FAILED });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(state().toast).toBe(UPDATE_FAILED);
  });
});
