import { describe, expect, it } from 'vitest';
import type { Task } from '../../store';
import { myTasksRows, openWithUndo, prevOpenId, rowKey, type MyUndoOffer, type UndoOffer } from './placement';

const NOW = new Date(2026, 4, 15, 12, 0);
const day = (n: number) => new Date(2026, 4, 15 + n, 9).toISOString();
const task = (id: string, over: Partial<Task> = {}): Task => ({
  id,
  conversationId: 'c1',
  title: id,
  status: 'open',
  dueDate: null,
  createdAt: day(-5),
  ...over,
});

// Open order: dated first by day, then newest created first.
const open = [
  task('late', { createdAt: day(-9) }),
  task('due2', { dueDate: '2026-05-17' }),
  task('due1', { dueDate: '2026-05-16' }),
  task('new', { createdAt: day(-1) }),
];

describe('undo place in the conversation tab', () => {
  it('records the task before it in the model order', () => {
    expect([prevOpenId(open, 'due1'), prevOpenId(open, 'new'), prevOpenId(open, 'late')]).toEqual([
      null,
      'due2',
      'new',
    ]);
  });

  it.each([
    ['first when it was first', null, ['undo', 'due1', 'due2', 'new', 'late']],
    ['after the task it followed', 'due2', ['due1', 'due2', 'undo', 'new', 'late']],
    ['first when that task is gone', 'gone', ['undo', 'due1', 'due2', 'new', 'late']],
  ])('%s', (_, prevId, want) => {
    const offer: UndoOffer = { taskId: 'x', kind: 'done', prevId, task: task('x') };
    expect(openWithUndo(open, offer).map((i) => (i.kind === 'task' ? i.task.id : 'undo'))).toEqual(want);
  });
});

const label = (rows: ReturnType<typeof myTasksRows>) =>
  rows.map((r) => (r.kind === 'task' ? r.task.id : `${r.kind}:${r.convId}`));

describe('my-tasks rows', () => {
  const tasks = [
    task('a1', { conversationId: 'a', dueDate: '2026-05-14' }),
    task('b1', { conversationId: 'b', dueDate: '2026-05-20' }),
    task('a2', { conversationId: 'a', dueDate: '2026-05-18' }),
    task('bd', { conversationId: 'b', status: 'done', completedAt: day(-2) }),
    task('old', { conversationId: 'c', status: 'done', completedAt: day(-40) }),
    task('cd', { conversationId: 'c', status: 'done', completedAt: day(-1) }),
  ];

  it('groups by conversation with heads, counts of overdue tasks and done sections', () => {
    const rows = myTasksRows(tasks, true, null, NOW);
    expect(label(rows)).toEqual([
      'head:a',
      'a1',
      'a2',
      'head:b',
      'b1',
      'doneHead:b',
      'bd',
      // A group with only done tasks follows; a task done 40 days ago is not shown.
      'doneHead:c',
      'cd',
    ]);
    expect(rows[0]).toMatchObject({ count: 2, overdue: 1 });
    expect(label(myTasksRows(tasks, false, null, NOW))).toEqual(['head:a', 'a1', 'a2', 'head:b', 'b1']);
  });

  it.each([
    ['first in its group', 'a', null, ['head:a', 'ghost:a', 'a1', 'a2', 'head:b', 'b1']],
    ['after the task before it', 'a', 'a1', ['head:a', 'a1', 'ghost:a', 'a2', 'head:b', 'b1']],
    [
      'at the top when the task before it is gone',
      'a',
      'zz',
      ['ghost:a', 'head:a', 'a1', 'a2', 'head:b', 'b1'],
    ],
    ['at the top when its group is gone', 'd', null, ['ghost:d', 'head:a', 'a1', 'a2', 'head:b', 'b1']],
  ])('places the ghost %s', (_, convId, afterId, want) => {
    const offer: MyUndoOffer = { taskId: 'x', convId, kind: 'done', afterId, task: task('x') };
    expect(label(myTasksRows(tasks, false, offer, NOW))).toEqual(want);
  });

  it('keys task rows by id and others by kind, conversation and position', () => {
    const rows = myTasksRows(tasks.slice(0, 2), false, null, NOW);
    expect(rows.map(rowKey)).toEqual(['head:a:0', 'a1', 'head:b:2', 'b1']);
  });
});
