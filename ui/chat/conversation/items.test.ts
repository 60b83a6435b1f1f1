import { describe, expect, it } from 'vitest';
import type { MessageView } from '../../resources/presenters';
import { buildMessageItems, keepUnchangedItems, type MessageItem } from './items';
import { prependedCount } from './MessageList';

let n = 0;
function msg(over: Partial<MessageView> & { day?: number; hour?: number }): MessageView {
  n++;
  const { day = 1, hour = 9, ...rest } = over;
  return {
    id: `m${String(n)}`,
    senderId: 'peer',
    in: true,
    time: '',
    sentAt: new Date(2025, 2, day, hour).toISOString(),
    ...rest,
  };
}

const shape = (items: MessageItem[]) =>
  items.map((it) =>
    it.kind === 'message'
      ? `${it.firstOfCluster ? '[' : ''}${it.message.text ?? ''}${it.lastOfCluster ? ']' : ''}/${String(it.gap)}`
      : it.kind,
  );

describe('buildMessageItems', () => {
  it('puts the day chip, then the divider, then the first unread message, and the divider once', () => {
    const list = [
      msg({ text: 'a', seq: 4 }),
      msg({ text: 'b', seq: 5, day: 2 }),
      msg({ text: 'c', seq: 6, day: 2, in: false, senderId: 'me' }),
      msg({ text: 'd', seq: 7, day: 2 }),
    ];
    expect(shape(buildMessageItems(list, 4))).toEqual([
      'day',
      '[a]/12',
      'day',
      'unread',
      '[b]/12',
      '[c]/12',
      '[d]/12',
    ]);
  });

  it.each([
    ['same sender continues', [{ text: 'a' }, { text: 'b' }, { text: 'c' }], ['day', '[a/3', 'b/3', 'c]/12']],
    ['another sender breaks', [{ text: 'a' }, { text: 'b', senderId: 'x' }], ['day', '[a]/12', '[b]/12']],
    [
      'own messages cluster by direction',
      [
        { text: 'a', in: false, senderId: 'me' },
        { text: 'b', in: false, senderId: 'me2' },
      ],
      ['day', '[a/3', 'b]/12'],
    ],
    [
      'reactions widen the gap',
      [{ text: 'a', reactions: [{ emoji: '👍', count: 1, mine: false }] }, { text: 'b' }],
      ['day', '[a/10', 'b]/12'],
    ],
    [
      'a system line breaks',
      [{ text: 'a' }, { system: { kind: 'group_renamed' } }, { text: 'b' }],
      ['day', '[a]/12', 'system', '[b]/12'],
    ],
  ])('clusters: %s', (_, rows, expected) => {
    expect(shape(buildMessageItems(rows.map((r) => msg(r as Partial<MessageView>))))).toEqual(expected);
  });

  it('keys rows by the client id, and finds the replied image and task ids', () => {
    const img = msg({ img: { fileId: 'f1', color: '#000' } });
    const reply = msg({ cmid: 'c-9', text: 'r', reply: { id: img.id } });
    const hidden = msg({ text: 'h', reply: { id: img.id, hidden: true } });
    const task = msg({ system: { kind: 'task_completed', params: { taskId: 't1' } } });
    const other = msg({ system: { kind: 'group_renamed', params: { taskId: 't2' } } });
    const items = buildMessageItems([img, reply, hidden, task, other]);
    const byKey = new Map(items.map((it) => [it.key, it]));
    expect(byKey.get('c-9')).toMatchObject({ kind: 'message', replyImage: 'f1' });
    expect(byKey.get(hidden.id)).not.toHaveProperty('replyImage');
    expect(byKey.get(task.id)).toMatchObject({ kind: 'system', taskId: 't1' });
    expect(byKey.get(other.id)).not.toHaveProperty('taskId');
    expect(items[0].key).toBe(`d-${img.id}`);
  });

  it('keeps unchanged rows as the same objects, so memoised rows do not redraw', () => {
    const a = msg({ text: 'a', senderId: 'x' });
    const b = msg({ text: 'b', senderId: 'y' });
    const before = buildMessageItems([a, b]);
    const c = msg({ text: 'c', senderId: 'z' });
    const after = keepUnchangedItems(before, buildMessageItems([a, b, c]));
    expect(after.slice(0, 3)).toEqual(before);
    after.slice(0, 3).forEach((it, i) => expect(it).toBe(before[i]));
    expect(after[3]).not.toBe(before[2]);
  });

  it('counts the rows inserted above the previous first message', () => {
    const a = msg({ text: 'a', day: 5 });
    const b = msg({ text: 'b', day: 5 });
    const older = [msg({ text: 'o1', day: 3 }), msg({ text: 'o2', day: 4 })];
    const before = buildMessageItems([a, b]);
    const after = buildMessageItems([...older, a, b]);
    expect(prependedCount(before, after)).toBe(4);
    expect(prependedCount(before, buildMessageItems([a, b, msg({ text: 'c', day: 5 })]))).toBe(0);
  });
});
