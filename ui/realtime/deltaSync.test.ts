import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { DeltaSync, type DeltaSyncApi, type MessagePage } from './deltaSync';
import { setLogSink } from './log';
import { MessageOrderManager, type OrderedMessage } from './orderManager';
import { SyncCursorStore } from './syncCursors';
import { MemoryStorage } from './testing/memoryStorage';

beforeAll(() => setLogSink(() => undefined));
beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

const m = (convId: string, seq: number): OrderedMessage => ({ id: `${convId}-${seq}`, convId, seq });

function serverOf(counts: Record<string, number>) {
  const calls: [string, number, number][] = [];
  const api: DeltaSyncApi<OrderedMessage> = {
    async fetchMessagesAfterSeq(convId, afterSeq, limit): Promise<MessagePage<OrderedMessage>> {
      calls.push([convId, afterSeq, limit]);
      const all = Array.from({ length: counts[convId] ?? 0 }, (_, i) => m(convId, i + 1)).filter(
        (x) => x.seq > afterSeq,
      );
      return { items: all.slice(0, limit), hasMore: all.length > limit };
    },
  };
  return { api, calls };
}

function setup(api: DeltaSyncApi<OrderedMessage>, ids: string[] = []) {
  const storage = new MemoryStorage();
  const cursors = new SyncCursorStore(storage);
  const order = new MessageOrderManager();
  const delivered: number[] = [];
  order.onMessage((_, list) => delivered.push(...list.map((x) => x.seq)));
  const errors: string[] = [];
  const sync = new DeltaSync({
    cursors,
    orderManager: order,
    api,
    getActiveConversationIds: () => ids,
    onSyncError: (_, e) => errors.push(e.message),
  });
  return { storage, cursors, order, sync, delivered, errors };
}

describe('DeltaSync', () => {
  it('pages of 100 from the cursor, moves the cursor and delivers in order', async () => {
    const { api, calls } = serverOf({ c1: 250 });
    const { sync, cursors, delivered } = setup(api);
    await cursors.noteCursor('c1', 20);
    await expect(sync.syncConversation('c1')).resolves.toBe(230);
    expect(calls).toEqual([
      ['c1', 20, 100],
      ['c1', 120, 100],
      ['c1', 220, 100],
    ]);
    expect(delivered).toHaveLength(230);
    expect(delivered[0]).toBe(21);
    expect(await cursors.getCursor('c1')).toBe(250);
  });

  it('retries a failing page after 1, 2 and 4 s, then fails the sync and keeps the cursor', async () => {
    const tries: number[] = [];
    const api: DeltaSyncApi<OrderedMessage> = {
      fetchMessagesAfterSeq: async () => {
        tries.push(Date.now());
        throw new Error('HTTP 503');
      },
    };
    const { sync, cursors, errors, order } = setup(api);
    await cursors.noteCursor('c1', 5);
    const p = sync.syncConversation('c1');
    await vi.advanceTimersByTimeAsync(7000);
    await expect(p).resolves.toBe(0);
    expect(tries).toEqual([0, 1000, 3000, 7000]);
    expect(errors).toEqual(['HTTP 503']);
    expect(await cursors.getCursor('c1')).toBe(5);
    expect(order.isSyncing('c1')).toBe(false);
  });

  it('a page that does not answer in 30 s counts as a failed try', async () => {
    const api: DeltaSyncApi<OrderedMessage> = { fetchMessagesAfterSeq: () => new Promise(() => undefined) };
    const { sync, errors } = setup(api);
    const p = sync.syncConversation('c1');
    await vi.advanceTimersByTimeAsync(4 * 30000 + 7000);
    await expect(p).resolves.toBe(0);
    expect(errors).toEqual(['Sync timeout']);
  });

  it('two hints for one conversation give one running sync and exactly one follow-up run', async () => {
    const { api, calls } = serverOf({ c1: 3 });
    const { sync } = setup(api);
    const first = sync.handleSyncHint({ reason: 'x', convId: 'c1' });
    await expect(sync.handleSyncHint({ reason: 'x', convId: 'c1' })).resolves.toBe(0);
    await sync.handleSyncHint({ reason: 'x', convId: 'c1' });
    await first;
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.map((c) => c[1])).toEqual([0, 3]);
  });

  it('syncs all conversations at most three at once, in list order', async () => {
    let running = 0;
    let peak = 0;
    const started: string[] = [];
    const api: DeltaSyncApi<OrderedMessage> = {
      async fetchMessagesAfterSeq(convId) {
        started.push(convId);
        running++;
        peak = Math.max(peak, running);
        await new Promise((r) => setTimeout(r, 100));
        running--;
        return { items: [m(convId, 1)], hasMore: false };
      },
    };
    const ids = ['a', 'b', 'c', 'd', 'e'];
    const { sync } = setup(api, ids);
    const p = sync.syncAllConversations();
    await expect(sync.syncAllConversations()).resolves.toEqual(new Map());
    await vi.advanceTimersByTimeAsync(300);
    const results = await p;
    expect(peak).toBe(3);
    expect(started).toEqual(ids);
    expect([...results.values()]).toEqual(ids.map(() => ({ success: true, messageCount: 1 })));
  });

  it('cancel voids the pages in flight: nothing delivered, the cursor stays', async () => {
    let release!: (p: MessagePage<OrderedMessage>) => void;
    const api: DeltaSyncApi<OrderedMessage> = {
      fetchMessagesAfterSeq: () => new Promise((r) => (release = r)),
    };
    const { sync, cursors, delivered, errors } = setup(api);
    const p = sync.syncConversation('c1');
    await vi.advanceTimersByTimeAsync(0);
    sync.cancel();
    release({ items: [m('c1', 1)], hasMore: true });
    await expect(p).resolves.toBe(0);
    expect(delivered).toEqual([]);
    expect(errors).toEqual([]);
    expect(await cursors.getCursor('c1')).toBeNull();
  });
});

describe('SyncCursorStore', () => {
  const store = () => new SyncCursorStore(new MemoryStorage());

  it.each([
    ['a contiguous run moves the cursor', 10, [11, 12, 13, 14], 14, 14],
    ['a hole keeps it', 10, [11, 12, 14], 14, 10],
    ['nothing below the cursor', 10, [5, 6], 6, 10],
    ['no cursor: from 0', null, [1, 2], 2, 2],
  ])('advanceCursorContiguous: %s', async (_, start, seqs, max, expected) => {
    const s = store();
    if (start !== null) await s.noteCursor('c', start);
    await s.advanceCursorContiguous('c', seqs, max);
    expect(await s.getCursor('c')).toBe(expected);
  });

  it.each([
    ['no cursor: taken', null, 40, 60, 60],
    ['page adjoins the cursor', 10, 11, 30, 30],
    ['page overlaps the cursor', 10, 5, 30, 30],
    ['page leaves a hole', 10, 12, 30, 10],
    ['page below the cursor', 50, 1, 30, 50],
  ])('advanceCursorFromPage: %s', async (_, start, min, max, expected) => {
    const s = store();
    if (start !== null) await s.noteCursor('c', start);
    await s.advanceCursorFromPage('c', min, max);
    expect(await s.getCursor('c')).toBe(expected);
  });

  it('cursors only rise; seeding never replaces a positive cursor', async () => {
    const s = store();
    await expect(s.noteCursor('c', 10)).resolves.toBe(10);
    await expect(s.noteCursor('c', 7)).resolves.toBe(10);
    await expect(s.seedCursorIfMissing('c', 3)).resolves.toBe(false);
    await expect(s.seedCursorIfMissing('d', 3)).resolves.toBe(true);
    await expect(s.seedCursorIfMissing('e', 0)).resolves.toBe(false);
    await s.noteUpdateCursor('c', 5);
    await s.noteUpdateCursor('c', 2);
    expect(await s.getUpdateCursor('c')).toBe(5);
    expect(await s.getCursor('c')).toBe(10);
  });

  it('seeds the order manager from cursors, never below its position', async () => {
    const s = store();
    const order = new MessageOrderManager();
    await s.noteCursor('a', 8);
    await expect(s.seedOrderManager(order, ['a', 'b'])).resolves.toBe(1);
    expect(order.getLastDeliveredSeq('a')).toBe(8);
    order.seedLastSeq('a', 12);
    await s.seedOrderFromCursor(order, 'a');
    expect(order.getLastDeliveredSeq('a')).toBe(12);
  });
});
