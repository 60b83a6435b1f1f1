import { describe, expect, it } from 'vitest';
import type { MessageView } from '../../resources/presenters';
import { filterCachedPage, historyExhausted, mergeFreshPage, sortMessages } from './history';

const v = (seq: number | undefined, id = `m${seq}`): MessageView => ({
  id,
  seq,
  in: true,
  senderId: 'x',
  time: '',
});
const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => v(a + i));
const seqs = (list: MessageView[]) => list.map((m) => m.seq ?? m.id);

describe('mergeFreshPage', () => {
  const fresh = range(71, 120);
  it.each([
    [
      'a run that reaches the page stays, unsent messages last',
      [...range(60, 70), v(undefined, 'u1')],
      [...Array.from({ length: 61 }, (_, i) => 60 + i), 'u1'],
    ],
    ['older messages with a hole are dropped', range(40, 50), Array.from({ length: 50 }, (_, i) => 71 + i)],
    [
      'messages within the page range are kept once',
      [v(80, 'x80'), v(121)],
      [...Array.from({ length: 50 }, (_, i) => 71 + i), 121].flatMap((n) => (n === 80 ? [80, 80] : [n])),
    ],
  ])('%s', (_, local, expected) => {
    expect(seqs(mergeFreshPage(fresh, local))).toEqual(expected);
  });

  it('keeps every local message when the page has no sequence numbers', () => {
    expect(seqs(mergeFreshPage([v(undefined, 'u2')], range(1, 3)))).toEqual([1, 2, 3, 'u2']);
  });
});

describe('history limits', () => {
  it.each([
    [0, undefined, true],
    [1, undefined, true],
    [2, undefined, false],
    [31, 30, true],
    [32, 30, false],
  ])('oldest %s with limit %s is exhausted: %s', (oldest, limit, done) => {
    expect(historyExhausted(oldest, limit)).toBe(done);
  });

  it('leaves out cached records below the limit and those deleted for me', () => {
    const records = [1, 29, 30, 31].map((seq) => ({ id: `m${seq}`, seq }));
    expect(filterCachedPage(records, 30, (id) => id === 'm31').map((r) => r.seq)).toEqual([30]);
    expect(filterCachedPage(records, 0, () => false)).toHaveLength(4);
  });

  it('sorts ascending with unsent messages last in their order', () => {
    expect(seqs(sortMessages([v(undefined, 'b'), v(3), v(undefined, 'a'), v(1)]))).toEqual([1, 3, 'b', 'a']);
  });
});
