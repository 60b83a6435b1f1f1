import { beforeEach, describe, expect, it } from 'vitest';
import {
  deletedMsgs,
  drafts,
  hiddenChats,
  keptNewChats,
  notifiedUpTo,
  snoozeUntil,
  syncCursor,
  tasksSeenAt,
} from './localKeys';

beforeEach(() => {
  localStorage.clear();
  notifiedUpTo.clear();
});

describe('local-storage keys', () => {
  it.each([
    ['velmora.drafts', '{oops', () => drafts.read(), {}],
    ['velmora.drafts', '[1,2]', () => drafts.read(), {}],
    ['velmora.deletedMsgs', '"m1"', () => deletedMsgs.read(), []],
    ['velmora.hiddenChats', 'nul', () => hiddenChats.read(), []],
    ['velmora.keptNewChats', '["c1", 7, null, "c2"]', () => keptNewChats.read(), ['c1', 'c2']],
    ['velmora.syncCursor', '0', () => syncCursor.read(), null],
    ['velmora.syncCursor', '-4', () => syncCursor.read(), null],
    ['velmora.syncCursor', 'abc', () => syncCursor.read(), null],
    ['velmora.syncCursor', '12', () => syncCursor.read(), 12],
    ['velmora.tasksSeenAt', 'not a date', () => tasksSeenAt.read(), null],
    ['velmora.snoozeUntil', 'Infinity', () => snoozeUntil.read(), null],
    [
      'velmora.notifiedUpTo',
      '{"c1":"x","c2":-1,"c3":9}',
      () => [notifiedUpTo.get('c1'), notifiedUpTo.get('c2'), notifiedUpTo.get('c3')],
      [0, 0, 9],
    ],
  ])('%s holding %j reads as %j', (key, text, read, value) => {
    localStorage.setItem(key, text);
    expect(read()).toEqual(value);
  });

  it('replaces a corrupt value on the next write and drops blank drafts', () => {
    localStorage.setItem('velmora.drafts', '{oops');
    drafts.write({ c1: 'hello', c2: '   ' });
    expect(JSON.parse(localStorage.getItem('velmora.drafts')!)).toEqual({ c1: 'hello' });
  });

  it('keeps the last 500 deleted ids, the 501st pushing out the oldest', () => {
    localStorage.setItem(
      'velmora.deletedMsgs',
      JSON.stringify(Array.from({ length: 500 }, (_, i) => `m${i}`)),
    );
    deletedMsgs.add('m500');
    const list = deletedMsgs.read();
    expect([list.length, list[0], list[499]]).toEqual([500, 'm1', 'm500']);
  });

  it('keeps hidden chats as a set and the last 30 kept new chats, newest last', () => {
    hiddenChats.add('c1');
    hiddenChats.add('c1');
    expect(localStorage.getItem('velmora.hiddenChats')).toBe('["c1"]');
    for (let i = 0; i < 31; i++) keptNewChats.add(`k${i}`);
    keptNewChats.add('k5');
    const kept = keptNewChats.read();
    expect([kept.length, kept[0], kept[29]]).toEqual([30, 'k1', 'k5']);
  });

  it('advances the notified watermark only upward and seeds only missing conversations', () => {
    notifiedUpTo.advance('c1', 5);
    notifiedUpTo.advance('c1', 3);
    notifiedUpTo.seedMissing([
      { id: 'c1', lastSeq: 9 },
      { id: 'c2', lastSeq: 7 },
      { id: 'c3', lastSeq: 0 },
    ]);
    expect(JSON.parse(localStorage.getItem('velmora.notifiedUpTo')!)).toEqual({ c1: 5, c2: 7 });
    notifiedUpTo.clear();
    expect([localStorage.getItem('velmora.notifiedUpTo'), notifiedUpTo.get('c1')]).toEqual([null, 0]);
  });

  it('a refused write changes nothing else', () => {
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new DOMException('full', 'QuotaExceededError');
    };
    try {
      expect(() => deletedMsgs.add('m1')).not.toThrow();
      expect(() => snoozeUntil.write(5)).not.toThrow();
    } finally {
      Storage.prototype.setItem = original;
    }
  });
});
