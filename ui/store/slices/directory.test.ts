import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ActivityRow } from '../../resources/presenters';

vi.mock('../../resources/i18n', () => import('../../resources/presenters/testI18n'));

const { createHarness } = await import('../../testing/storeHarness');
const { offline } = await import('../testing/fakeApi');
const { deps } = await import('../deps');
const { mergePresence } = await import('./directory');

type H = ReturnType<typeof createHarness>;
let h: H;
const state = () => h.store.getState();

// A directory of people u1..uN with me among them, paged by the cursor the route gives.
function seedDirectory(count: number) {
  const people = Array.from({ length: count }, (_, i) => ({ userId: `u${i + 1}`, name: `Person ${i + 1}` }));
  people.splice(7, 0, { userId: 'u-me', name: 'Me Myself' });
  const asked: (string | null | undefined)[] = [];
  deps.api.directory = async (_q?: string, cursor?: string | null, limit = 200) => {
    asked.push(cursor);
    const start = cursor ? Number(cursor) : 0;
    const items = people.slice(start, start + limit);
    const next = start + limit < people.length ? String(start + limit) : null;
    return { items, nextCursor: next } as never;
  };
  return asked;
}

const row = (id: string, eventAt: string, over: Partial<ActivityRow> = {}): ActivityRow => ({
  id,
  verb: 'mention',
  actorIds: ['u1'],
  actorNames: [],
  actorCount: 1,
  eventAt,
  readAt: null,
  ...over,
});

let unreadAsks: number;
let serverUnread: number;

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-01T10:00:00Z') });
  h = createHarness();
  h.store.setState({ me: { userId: 'u-me' }, authed: true });
  unreadAsks = 0;
  serverUnread = 7;
  deps.api.activityUnreadCount = async () => {
    unreadAsks += 1;
    return { count: serverUnread };
  };
  deps.api.activityRead = async () => undefined;
  deps.api.activitySeen = async () => undefined;
});
afterEach(() => vi.useRealTimers());

describe('directory', () => {
  it('reads 450 people in three pages of 200 without me, with known presence, and subscribes to them', async () => {
    const asked = seedDirectory(450);
    const subscribed: string[][] = [];
    deps.realtime.subscribePresence = async (ids) => void subscribed.push(ids);
    h.store.setState({
      presence: { u3: { online: true, status: 'dnd', lastSeen: null, statusMessage: null } },
    });
    await state().refreshDirectory();
    expect(asked).toEqual([undefined, '200', '400']);
    expect(state().directory).toHaveLength(450);
    expect(state().directory.some((p) => p.userId === 'u-me')).toBe(false);
    expect(state().directory[2]).toMatchObject({ userId: 'u3', online: true, status: 'dnd', initials: 'P3' });
    expect(state().dirState).toBe('loaded');
    expect(subscribed[0]).toHaveLength(450);
  });

  it('a failing first load shows the error state; a failing reload keeps the directory', async () => {
    deps.api.directory = async () => {
      throw offline();
    };
    await expect(state().refreshDirectory()).rejects.toBeTruthy();
    expect(state().dirState).toBe('error');
    seedDirectory(3);
    await state().refreshDirectory();
    const shown = state().directory;
    deps.api.directory = async () => {
      throw offline();
    };
    await expect(state().refreshDirectory()).rejects.toBeTruthy();
    expect(state()).toMatchObject({ dirState: 'loaded', directory: shown });
  });

  it('a reconnect within 5 minutes of the last load asks nothing; after that it reloads', async () => {
    const asked = seedDirectory(3);
    await state().refreshDirectory();
    await vi.advanceTimersByTimeAsync(299_000);
    await state().refreshDirectoryOnReconnect();
    expect(asked).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    await state().refreshDirectoryOnReconnect();
    expect(asked).toHaveLength(2);
  });

  it('mergePresence uses the entry, else the fallback', () => {
    expect(mergePresence({ online: true, status: 'busy' }, { online: false })).toEqual({
      online: true,
      status: 'busy',
      lastSeen: null,
      statusMessage: null,
    });
    expect(mergePresence(undefined, { online: true, status: 'away' })).toEqual({
      online: true,
      status: 'away',
      lastSeen: null,
      statusMessage: null,
    });
    expect(mergePresence(undefined)).toMatchObject({ online: false, status: null });
  });
});

describe('activity feed', () => {
  it('drops a first page asked with a filter that changed meanwhile', async () => {
    const pages: Record<string, (v: unknown) => void> = {};
    deps.api.activity = (_c?: string | null, filter = 'all') =>
      new Promise((resolve) => (pages[filter] = resolve as never)) as never;
    void state().refreshActivity();
    state().setActivityFilter('mentions');
    expect(state()).toMatchObject({ activityFilter: 'mentions', activityRows: [], activityLoading: true });
    pages.mentions({ items: [row('b', '2026-03-01T09:00:00Z')], nextCursor: 'n1' });
    await vi.advanceTimersByTimeAsync(0);
    pages.all({ items: [row('stale', '2026-03-01T09:30:00Z')], nextCursor: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(state().activityRows.map((r) => r.id)).toEqual(['b']);
    expect(state()).toMatchObject({ activityCursor: 'n1', activityUnread: 7, activityLoading: false });
  });

  it('loads more without duplicates, with directory names, and reports a failure', async () => {
    h.store.setState({ directory: [{ userId: 'u1', name: 'Can Demir' } as never] });
    deps.api.activity = async (cursor?: string | null) =>
      (cursor
        ? {
            items: [
              row('a', '2026-03-01T09:00:00Z'),
              row('c', '2026-03-01T08:00:00Z', { actorIds: ['u1', 'u9'] }),
            ],
            nextCursor: null,
          }
        : { items: [row('a', '2026-03-01T09:00:00Z')], nextCursor: 'p2' }) as never;
    await state().refreshActivity();
    await state().loadMoreActivity();
    expect(state().activityRows.map((r) => [r.id, r.actorNames])).toEqual([
      ['a', ['Can Demir']],
      ['c', ['Can Demir', '']],
    ]);
    expect(state().activityCursor).toBeNull();
    h.store.setState({ activityCursor: 'p3' });
    deps.api.activity = async () => {
      throw offline();
    };
    await state().loadMoreActivity();
    expect(state().toast).toBe('errors:activityLoadFailed');
  });

  it('marking read lowers the count by the unread rows only and reconciles once after a burst', async () => {
    const sentBodies: unknown[] = [];
    deps.api.activityRead = async (body) => void sentBodies.push(body);
    h.store.setState({
      activityUnread: 2,
      activityRows: [row('a', '3'), row('b', '2', { readAt: 'earlier' }), row('c', '1')],
    });
    await state().markActivityRead(['a', 'b']);
    expect(state().activityUnread).toBe(1);
    expect(state().activityRows.map((r) => !!r.readAt)).toEqual([true, true, false]);
    for (let i = 0; i < 5; i++) {
      state().applyActivityUpdate({ op: 'upsert', row: row(`n${i}`, '2026-03-01T09:00:00Z') });
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(unreadAsks).toBe(0);
    await vi.advanceTimersByTimeAsync(400);
    expect(unreadAsks).toBe(1);
    expect(state().activityUnread).toBe(7);
    expect(sentBodies).toEqual([{ ids: ['a', 'b'] }]);
  });

  it('applies the realtime ops in feed order', async () => {
    h.store.setState({ activityRows: [row('b', '2026-03-01T08:00:00Z')], activityUnread: 3 });
    const apply = state().applyActivityUpdate;
    apply({ op: 'upsert', row: row('c', '2026-03-01T09:00:00Z') });
    apply({ op: 'upsert', row: row('a', '2026-03-01T09:00:00Z') });
    expect(state().activityRows.map((r) => r.id)).toEqual(['a', 'c', 'b']);
    apply({ op: 'read', ids: ['c'], at: 'T1' });
    expect(state().activityRows.map((r) => r.readAt ?? null)).toEqual([null, 'T1', null]);
    apply({ op: 'read', at: 'T2' });
    expect(state().activityRows.map((r) => r.readAt)).toEqual(['T2', 'T1', 'T2']);
    apply({ op: 'remove', id: 'c' });
    apply({ op: 'seen' });
    expect(state().activityRows.map((r) => r.id)).toEqual(['a', 'b']);
    expect(state().activityUnread).toBe(0);
    apply({ id: 'a' });
    apply(null);
    expect(state().activityRows).toHaveLength(2);
  });

  it('with the mentions filter a non-mention row is not inserted, but the count is reconciled', async () => {
    h.store.setState({ activityFilter: 'mentions' });
    state().applyActivityUpdate({
      op: 'upsert',
      row: row('r', '2026-03-01T09:00:00Z', { verb: 'reaction' }),
    });
    await vi.advanceTimersByTimeAsync(400);
    expect(state().activityRows).toEqual([]);
    expect(unreadAsks).toBe(1);
  });

  it('an upsert on the activity tab marks the feed seen when focused and unlocked', async () => {
    let seen = 0;
    deps.api.activitySeen = async () => void (seen += 1);
    h.store.setState({ tab: 'activity', activityUnread: 4 });
    state().applyActivityUpdate({ op: 'upsert', row: row('x', '2026-03-01T09:00:00Z') });
    expect(state().activityUnread).toBe(0);
    h.store.setState({ locked: true });
    state().applyActivityUpdate({ op: 'upsert', row: row('y', '2026-03-01T09:00:00Z') });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toBe(1);
  });

  it('opening a row marks it read and jumps to the message, or opens its conversation', async () => {
    const jumps: unknown[] = [];
    const opened: string[] = [];
    h.store.setState({
      jumpToSearchHit: async (hit) => void jumps.push(hit),
      goToChatFromFile: async (id) => void opened.push(id),
      activityRows: [row('a', '1')],
      activityUnread: 1,
    });
    state().openActivityRow(row('a', '1', { convId: 'c1', messageId: 'm5', messageSeq: 5 }));
    state().openActivityRow(row('b', '1', { convId: 'c2', readAt: 'x' }));
    expect(jumps).toEqual([{ convId: 'c1', msgId: 'm5', seq: 5 }]);
    expect(opened).toEqual(['c2']);
    expect(state().activityUnread).toBe(0);
  });
});
