import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatItem, MessageView } from '../../resources/presenters';
import {
  applyReceiptToChat,
  bufferReceipt,
  createRetryKicker,
  drainBufferedReceipts,
  recomputeTicks,
  type ReceiptBuffer,
} from './receipts';

const chat = (over: Partial<ChatItem> = {}): ChatItem => ({
  id: 'c1',
  type: 'direct',
  name: 'Can',
  initials: 'C',
  group: false,
  last: '',
  time: '',
  lastSeq: 14,
  minDeliveredSeq: 0,
  minReadSeq: 0,
  ...over,
});
const mine = (
  seq: number | undefined,
  state: MessageView['state'],
  over: Partial<MessageView> = {},
): MessageView => ({
  id: `m${seq ?? 'x'}`,
  seq,
  senderId: 'u-ada',
  in: false,
  time: '',
  state,
  ...over,
});
const theirs = (seq: number): MessageView => ({ id: `t${seq}`, seq, senderId: 'u-can', in: true, time: '' });

describe('applyReceiptToChat', () => {
  const list = [
    mine(10, 'sent'),
    mine(12, 'delivered'),
    theirs(13),
    mine(14, 'sent'),
    mine(undefined, 'sending'),
  ];

  it.each<
    [
      string,
      Partial<ChatItem>,
      Parameters<typeof applyReceiptToChat>[2],
      Partial<ChatItem>,
      Record<string, unknown>,
    ]
  >([
    [
      'a read receipt up to 12 reads 10 and 12 and stamps readAt',
      {},
      { convId: 'c1', userId: 'u-can', upToSeq: 12, at: 'R', kind: 'read' },
      { minDeliveredSeq: 12, minReadSeq: 12 },
      { m10: ['read', undefined, 'R'], m12: ['read', undefined, 'R'], m14: ['sent'], mx: ['sending'] },
    ],
    [
      'a delivered receipt stamps deliveredAt only',
      {},
      { convId: 'c1', userId: 'u-can', upToSeq: 14, at: 'D', kind: 'delivered' },
      { minDeliveredSeq: 14, minReadSeq: 0 },
      { m10: ['delivered', 'D'], m14: ['delivered', 'D'] },
    ],
    [
      'a group summary with only minReadSeq leaves minDeliveredSeq',
      { group: true, minDeliveredSeq: 14 },
      { convId: 'c1', groupMin: true, minReadSeq: 10 },
      { minDeliveredSeq: 14, minReadSeq: 10 },
      { m10: ['read'], m12: ['delivered'], m14: ['delivered'] },
    ],
  ])('%s', (_, over, receipt, positions, states) => {
    const out = applyReceiptToChat(chat(over), list, receipt)!;
    expect(out.chat).toMatchObject(positions);
    const byId = Object.fromEntries(out.messages!.map((m) => [m.id, [m.state, m.deliveredAt, m.readAt]]));
    for (const [id, want] of Object.entries(states))
      expect(byId[id].slice(0, (want as unknown[]).length)).toEqual(want);
    expect(out.messages![2]).toBe(list[2]);
  });

  it('a later lower delivered receipt moves no tick and no position', () => {
    const first = applyReceiptToChat(chat(), list, {
      convId: 'c1',
      userId: 'u',
      upToSeq: 12,
      at: 'R',
      kind: 'read',
    })!;
    const again = applyReceiptToChat(first.chat!, first.messages!, {
      convId: 'c1',
      userId: 'u',
      upToSeq: 10,
      at: 'D',
      kind: 'delivered',
    });
    expect(again?.chat ?? null).toBeNull();
    expect((again?.messages ?? first.messages!).map((m) => m.state)).toEqual(
      first.messages!.map((m) => m.state),
    );
  });

  it.each(['sending', 'queued', 'failed'] as const)('a message still %s keeps its state', (state) => {
    const out = applyReceiptToChat(chat(), [mine(3, state)], {
      convId: 'c1',
      userId: 'u',
      upToSeq: 9,
      kind: 'read',
    });
    expect(out?.messages ?? null).toBeNull();
    expect(out?.chat).toMatchObject({ minReadSeq: 9 });
  });

  it('recomputeTicks gives a new list only when a state moved', () => {
    const c = chat({ minDeliveredSeq: 12, minReadSeq: 10 });
    expect(recomputeTicks([mine(10, 'read'), mine(12, 'delivered')], c)).toBeNull();
    expect(recomputeTicks([mine(10, 'sent'), mine(14, 'sent')], c)!.map((m) => m.state)).toEqual([
      'read',
      'sent',
    ]);
  });
});

describe('receipt buffer', () => {
  it.each<[string, unknown[], unknown[]]>([
    [
      'keeps the highest per kind',
      [
        { convId: 'a', userId: 'u', upToSeq: 5, at: 'T5', kind: 'read' },
        { convId: 'a', userId: 'u', upToSeq: 3, at: 'T3', kind: 'read' },
        { convId: 'a', userId: 'u', upToSeq: 7, at: 'T7', kind: 'delivered' },
      ],
      [
        { convId: 'a', userId: 'u', upToSeq: 7, at: 'T7', kind: 'delivered' },
        { convId: 'a', userId: 'u', upToSeq: 5, at: 'T5', kind: 'read' },
      ],
    ],
    [
      'raises the summary values and emits them last',
      [
        { convId: 'a', groupMin: true, minDeliveredSeq: 4 },
        { convId: 'a', groupMin: true, minDeliveredSeq: 2, minReadSeq: 3 },
        { convId: 'a', userId: 'u', upToSeq: 1, at: 'T1', kind: 'delivered' },
      ],
      [
        { convId: 'a', userId: 'u', upToSeq: 1, at: 'T1', kind: 'delivered' },
        {
          convId: 'a',
          userId: '',
          upToSeq: 0,
          at: 'T1',
          kind: 'delivered',
          groupMin: true,
          minDeliveredSeq: 4,
          minReadSeq: 3,
        },
      ],
    ],
  ])('%s', (_, incoming, drained) => {
    const buffer: ReceiptBuffer = new Map();
    for (const r of incoming) bufferReceipt(buffer, r);
    expect(drainBufferedReceipts(buffer, new Set(['a']))).toEqual(drained);
    expect(buffer.size).toBe(0);
  });

  it('holds 16 conversations: the 17th drops the oldest; unlisted ones stay', () => {
    const buffer: ReceiptBuffer = new Map();
    for (let i = 1; i <= 17; i++)
      bufferReceipt(buffer, { convId: `c${i}`, userId: 'u', upToSeq: i, kind: 'read' });
    expect(buffer.has('c1')).toBe(false);
    expect(buffer.size).toBe(16);
    expect(drainBufferedReceipts(buffer, new Set(['c1', 'c2']))).toEqual([
      { convId: 'c2', userId: 'u', upToSeq: 2, kind: 'read' },
    ]);
    expect(buffer.size).toBe(15);
  });
});

describe('createRetryKicker', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function kicker(results: boolean[]) {
    const runs: number[] = [];
    const release: Array<() => void> = [];
    const onGiveUp = vi.fn();
    const k = createRetryKicker({
      run: () => {
        runs.push(Date.now());
        const ok = results.shift() ?? true;
        return new Promise<void>((resolve, reject) =>
          release.push(() => (ok ? resolve() : reject(new Error('x')))),
        );
      },
      isActive: () => true,
      onGiveUp,
    });
    const settleAll = async () => {
      while (release.length) release.shift()!();
      await vi.advanceTimersByTimeAsync(0);
    };
    return { k, runs, release, onGiveUp, settleAll };
  }

  it('kicks during a run make exactly one more run follow it', async () => {
    const t = kicker([true, true, true]);
    t.k.kick();
    await vi.advanceTimersByTimeAsync(0);
    t.k.kick();
    t.k.kick();
    expect(t.k.inFlight).toBe(true);
    await t.settleAll();
    await t.settleAll();
    await t.settleAll();
    expect(t.runs).toHaveLength(2);
  });

  it('a run that keeps failing is retried after 2 s, 8 s and 30 s, then left until the next kick', async () => {
    const runs: number[] = [];
    const onGiveUp = vi.fn();
    const k = createRetryKicker({
      run: async () => {
        runs.push(Date.now());
        throw new Error('offline');
      },
      isActive: () => true,
      onGiveUp,
    });
    const start = Date.now();
    k.kick();
    await vi.advanceTimersByTimeAsync(60_000);
    // Each run starts on the turn after its timer (setTimeout 0), hence the rounding.
    expect(runs.map((r) => Math.round((r - start) / 1000))).toEqual([0, 2, 10, 40]);
    expect(onGiveUp).toHaveBeenCalledTimes(1);
    expect(k.pendingRetry).toBe(false);
    k.kick();
    await vi.advanceTimersByTimeAsync(0);
    expect(runs).toHaveLength(5);
  });

  it('cancel drops the waiting retry', async () => {
    const t = kicker([false]);
    t.k.kick();
    await vi.advanceTimersByTimeAsync(0);
    await t.settleAll();
    expect(t.k.pendingRetry).toBe(true);
    t.k.cancel();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.runs).toHaveLength(1);
  });
});
