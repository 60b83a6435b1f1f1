import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLogSink } from './log';
import { MessageOrderManager, type DegradedFlushInfo, type OrderedMessage } from './orderManager';

beforeAll(() => setLogSink(() => undefined));
beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

const msg = (seq: number, id = `m${seq}`): OrderedMessage => ({ id, convId: 'c', seq });

function manager() {
  const om = new MessageOrderManager();
  const delivered: number[][] = [];
  const gaps: [number, number][] = [];
  const degraded: DegradedFlushInfo[] = [];
  om.onMessage((_, list) => delivered.push(list.map((m) => m.seq)));
  om.onGap((_, last, incoming) => gaps.push([last, incoming]));
  om.onDegradedFlush((_, info) => degraded.push(info));
  return { om, delivered, gaps, degraded };
}

describe('MessageOrderManager', () => {
  it('position 10, pushed 12 then 11: both held, delivered once each in order by the catch-up', () => {
    const { om, delivered, gaps } = manager();
    om.seedLastSeq('c', 10);
    om.handleRealtimeMessage(msg(12));
    om.handleRealtimeMessage(msg(11));
    expect(gaps).toEqual([[10, 12]]);
    expect(delivered).toEqual([]);
    om.completeSync('c', [msg(11), msg(12)]);
    expect(delivered).toEqual([[11, 12]]);
    expect(om.getLastDeliveredSeq('c')).toBe(12);
    expect(om.getStats().duplicatesRemoved).toBe(2);
  });

  it.each([
    ['the next seq is delivered', [10, 11], [[11]]],
    ['a duplicate is dropped', [10, 10], []],
    ['an older seq is dropped', [10, 9], []],
  ] as const)('seeded at 10: %s', (_, [seed, seq], expected) => {
    const { om, delivered } = manager();
    om.seedLastSeq('c', seed);
    om.handleRealtimeMessage(msg(seq));
    expect(delivered).toEqual(expected);
  });

  it('an unseeded conversation: seq 1 is delivered at once, seq 5 starts a catch-up with marker -1', () => {
    const a = manager();
    a.om.handleRealtimeMessage(msg(1));
    expect(a.delivered).toEqual([[1]]);
    expect(a.om.isSeeded('c')).toBe(true);
    const b = manager();
    b.om.handleRealtimeMessage(msg(5));
    expect(b.gaps).toEqual([[-1, 5]]);
    expect(b.om.isSyncing('c')).toBe(true);
  });

  it('the catch-up of an unseeded conversation delivers every fetched and held message once, in seq order', () => {
    const { om, delivered } = manager();
    om.handleRealtimeMessage(msg(5));
    om.completeSync('c', [msg(3), msg(1), msg(5), msg(4), msg(2)]);
    expect(delivered).toEqual([[1, 2, 3, 4, 5]]);
    expect(om.getLastDeliveredSeq('c')).toBe(5);
  });

  it('a hanging catch-up: after 30 s the buffer is flushed degraded and the position stays before the hole', () => {
    const { om, delivered, degraded } = manager();
    om.seedLastSeq('c', 10);
    om.handleRealtimeMessage(msg(12));
    om.handleRealtimeMessage(msg(14));
    vi.advanceTimersByTime(10000);
    om.handleRealtimeMessage(msg(11));
    vi.advanceTimersByTime(20000);
    expect(delivered).toEqual([[11, 12, 14]]);
    expect(om.getLastDeliveredSeq('c')).toBe(12);
    expect(degraded).toEqual([{ delivered: 3, outOfOrder: 1, watermark: 12, heldMs: 30000 }]);
    // The late catch-up delivers what lies above the position.
    om.completeSync('c', [msg(13), msg(14)]);
    expect(delivered.at(-1)).toEqual([13, 14]);
  });

  it('a cancelled catch-up delivers only the contiguous run and drops what lies behind the hole', () => {
    const { om, delivered } = manager();
    om.seedLastSeq('c', 10);
    om.startSync('c');
    [14, 11, 12].forEach((s) => om.handleRealtimeMessage(msg(s)));
    om.cancelSync('c');
    expect(delivered).toEqual([[11, 12]]);
    expect(om.getLastDeliveredSeq('c')).toBe(12);
    expect(om.getBufferedCount('c')).toBe(0);
    vi.advanceTimersByTime(60000);
    expect(delivered).toHaveLength(1);
  });

  it('for one id the pushed copy replaces the fetched one', () => {
    const { om } = manager();
    const got: unknown[] = [];
    om.onMessage((_, list) => got.push(...list));
    om.seedLastSeq('c', 0);
    om.startSync('c');
    const pushed = { ...msg(1), body: 'edited' };
    om.handleRealtimeMessage(pushed);
    om.completeSync('c', [{ ...msg(1), body: 'old' } as OrderedMessage, msg(2)]);
    expect(got).toEqual([pushed, msg(2)]);
  });
});
