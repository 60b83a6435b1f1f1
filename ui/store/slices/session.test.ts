import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../resources/i18n', () => import('../../resources/presenters/testI18n'));

const { createHarness } = await import('../../testing/storeHarness');
const { deps } = await import('../deps');
const { msgdbState, msgdbStats } = await import('../msgdb');
const { moduleState } = await import('../module');

type H = ReturnType<typeof createHarness>;
let h: H;

beforeEach(() => {
  vi.useFakeTimers();
  h = createHarness();
  h.fake.seed('c1', 3);
});
afterEach(() => vi.useRealTimers());

const boot = async () => {
  await h.store.getState().bootstrap();
  await vi.advanceTimersByTimeAsync(0);
};

describe('bootstrap', () => {
  it('without a session ends the splash and signs nothing in', async () => {
    h = createHarness({ signedIn: false });
    await boot();
    expect(h.store.getState()).toMatchObject({ authed: false, splash: false, booting: false });
    expect(deps.realtime.startRealtime).not.toHaveBeenCalled();
  });

  it('run twice opens one realtime connection and one cache, and fills the list', async () => {
    await Promise.all([h.store.getState().bootstrap(), h.store.getState().bootstrap()]);
    await h.store.getState().bootstrap();
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.realtime.startRealtime).toHaveBeenCalledTimes(1);
    expect(h.hub.callsOf('msgdb_open')).toHaveLength(1);
    const s = h.store.getState();
    expect([s.authed, s.booting, s.chats.map((c) => c.id), s.me?.userId]).toEqual([
      true,
      false,
      ['c1'],
      'u-me',
    ]);
    expect(msgdbState().open).toBe(true);
  });

  it('starts the backfill 2.5 s after the lists settled, and not when signed out before', async () => {
    await boot();
    await vi.advanceTimersByTimeAsync(2400);
    expect(h.hub.callsOf('msgdb_conv_stats')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(200);
    expect(h.hub.callsOf('msgdb_conv_stats')).toHaveLength(1);

    h = createHarness();
    h.fake.seed('c1', 3);
    await boot();
    await vi.advanceTimersByTimeAsync(1000);
    await h.store.getState().logout();
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.hub.callsOf('msgdb_conv_stats')).toHaveLength(0);
  });

  it('opens the legal dialog when the accepted version is behind the current one', async () => {
    h.fake.me.kvkk = { currentVersion: '2026-02', acceptedVersion: '2026-01', texts: [] };
    await boot();
    expect(h.store.getState().dialog).toBe('kvkk');
  });

  it('a failing profile fetch keeps the cached profile and still loads the lists', async () => {
    h.fake.fail('me');
    await boot();
    expect(h.store.getState()).toMatchObject({
      me: { userId: 'u-me' },
      statusMessage: 'Müsait',
      booting: false,
    });
  });

  it('retries a failed list refresh after a confirmed connection 2, 8 and 30 s apart, then gives up', async () => {
    await boot();
    const callbacks = vi.mocked(deps.realtime.startRealtime).mock.calls[0][0];
    const before = h.fake.callsOf('conversations').length;
    h.fake.fail('conversations', undefined, 10);
    callbacks.onSyncedConversationsNeeded();
    const runs = () => h.fake.callsOf('conversations').length - before;
    const counts: number[] = [];
    // Just before and just after each of the three delays.
    for (const delay of [5, 1990, 20, 7980, 20, 29980, 20, 120000]) {
      await vi.advanceTimersByTimeAsync(delay);
      counts.push(runs());
    }
    expect(counts).toEqual([1, 1, 2, 2, 3, 3, 4, 4]);
  });

  it('shows "flash" for 1.5 s after a confirmed connection', async () => {
    await boot();
    const callbacks = vi.mocked(deps.realtime.startRealtime).mock.calls[0][0];
    callbacks.onStatus('connected');
    expect(h.store.getState().conn).toBe('flash');
    await vi.advanceTimersByTimeAsync(1499);
    expect(h.store.getState().conn).toBe('flash');
    await vi.advanceTimersByTimeAsync(1);
    expect(h.store.getState().conn).toBe('connected');
    callbacks.onStatus('offline');
    expect(h.store.getState().conn).toBe('offline');
  });

  it.each([
    [{ sound: false }, false, false],
    [{ sound: false }, true, true],
    [{ pstnEnabled: true }, false, true],
    [{ pstnEnabled: false }, true, false],
  ])(
    'a settings push %j with the line enabled %s refreshes the line status: %s',
    async (push, enabled, refreshed) => {
      await boot();
      const refreshPstnStatus = vi.fn(async () => {});
      h.store.setState({ refreshPstnStatus, me: { userId: 'u-me', pstnEnabled: enabled } });
      vi.mocked(deps.realtime.startRealtime).mock.calls[0][0].onSettingsSync(push);
      await vi.advanceTimersByTimeAsync(0);
      expect(refreshPstnStatus).toHaveBeenCalledTimes(refreshed ? 1 : 0);
      expect(h.events.at(-1)?.name).toBe('settings:changed');
    },
  );

  it('batches new-message notifications for 2 s and flushes them at the end of a list refresh', async () => {
    const { scheduleUnreadBatch } = await import('../notify');
    const notified: string[] = [];
    deps.notifications.notifyUnreadBatch = async (id) => void notified.push(id);
    scheduleUnreadBatch('c1');
    scheduleUnreadBatch('c2');
    scheduleUnreadBatch('c1');
    await vi.advanceTimersByTimeAsync(1999);
    expect(notified).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(notified).toEqual(['c1', 'c2']);
    scheduleUnreadBatch('c3');
    h.store.setState({ me: { userId: 'u-me' } });
    await h.store.getState().refreshConversations();
    expect(notified).toEqual(['c1', 'c2', 'c3']);
  });

  it('a policies push that turns tasks off leaves the tasks tab and empties the task lists', async () => {
    await boot();
    h.store.setState({ tab: 'tasks', myTasks: [{ id: 't1' }], tasksOpen: { c1: [{ id: 't1' }] } });
    h.fake.me.tenant = { slug: 'acme', policies: { tasksEnabled: false } };
    vi.mocked(deps.realtime.startRealtime).mock.calls[0][0].onPoliciesUpdated();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.store.getState()).toMatchObject({ tab: 'chats', myTasks: null, tasksOpen: {} });
  });
});

describe('sign-out', () => {
  beforeEach(async () => {
    localStorage.setItem('velmora.lastWorkspace', 'acme.velmora.test');
    localStorage.setItem('velmora.deviceId', 'dev-1');
    await boot();
    localStorage.setItem('velmora.drafts', '{"c1":"half"}');
  });

  it('with the server unreachable still wipes in order and hands over to the login window', async () => {
    h.fake.fail('logout');
    await h.store.getState().logout();
    expect(h.log.filter((l) => l !== 'startRealtime')).toEqual([
      'stopRealtime',
      'clearSession',
      'wipeLocalStorage',
      'show login',
      'hide main',
    ]);
    expect(localStorage.getItem('velmora.lastWorkspace')).toBe('acme.velmora.test');
    expect(localStorage.getItem('velmora.deviceId')).toBe('dev-1');
    expect(localStorage.getItem('velmora.drafts')).toBeNull();
    expect(await msgdbStats()).toMatchObject({ open: false, keyExists: false });
    expect(h.events).toContainEqual({ name: 'auth:changed', payload: { authed: false } });
    expect(moduleState.bootstrapStarted).toBe(false);
  });

  it('resets the listed fields, the pending confirmation included, and keeps the shell state', async () => {
    const onConfirm = vi.fn();
    h.store.setState({
      confirm: { title: 'Leave group?', body: '', actionLabel: 'Leave', onConfirm },
      sel: 'c1',
      tab: 'directory',
      switcherOpen: true,
      toast: 'kept',
      splash: false,
      locked: true,
      drafts: { c1: 'half' },
    });
    await h.store.getState().logout({ skipApi: true });
    const s = h.store.getState();
    expect(h.fake.callsOf('logout')).toHaveLength(0);
    expect(s).toMatchObject({
      authed: false,
      chats: [],
      msgs: {},
      me: null,
      sel: null,
      tab: 'chats',
      conn: 'reconnecting',
    });
    expect(s).toMatchObject({ confirm: null, drafts: {}, tasksSeenAt: null, callsSeenAt: 0 });
    expect(s).toMatchObject({ splash: false, switcherOpen: true, toast: 'kept', locked: true });
  });

  it.each([
    ['incoming', 'call:decline', { callId: 'k1', deviceId: 'dev-u-me', reason: 'auto' }],
    ['outgoing', 'call:cancel', { callId: 'k1', deviceId: 'dev-u-me' }],
    ['active', 'call:end', { callId: 'k1' }],
  ])('during an %s call sends %s and hides the call windows', async (phase, event, payload) => {
    h.store.setState({ call: { phase, callId: 'k1' } });
    await h.store.getState().logout();
    expect(h.emits).toContainEqual({ event, payload });
    expect(h.log).toEqual(
      expect.arrayContaining(['hide call-toast', 'hide call-compact', 'hide call-video']),
    );
    expect(h.store.getState().call).toEqual({ phase: 'idle' });
  });

  it('clearing the message cache reopens it for the same user and restarts the backfill', async () => {
    await h.store.getState().clearMsgCache();
    expect(h.hub.callsOf('msgdb_wipe')).toHaveLength(1);
    expect(msgdbState()).toMatchObject({ open: true, owner: 'acme.velmora.test|acme:u-me' });
    expect(h.store.getState().toast).toBe('notifications:toast.localCacheCleared');
  });
});
