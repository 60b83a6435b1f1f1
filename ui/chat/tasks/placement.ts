// Where an undo offer sits among the tasks it came from, and the rows of the my-tasks tab.
import {
  groupTasksByConversation,
  isRecentlyDone,
  openTasksStats,
  sortOpenTasks,
} from '../../store/model/tasks';
import type { Task } from '../../store';

export const UNDO_MS = 5_000;
export const FADE_MS = 300;

export interface UndoOffer {
  taskId: string;
  kind: 'done' | 'deleted';
  /** The open task listed before it when the offer was made, or null when it was first. */
  prevId: string | null;
  task: Task;
}

/** The id of the open task listed just before `taskId` in the model's open order. */
export function prevOpenId(open: readonly Task[], taskId: string): string | null {
  const sorted = sortOpenTasks(open);
  const i = sorted.findIndex((t) => t.id === taskId);
  return i > 0 ? sorted[i - 1].id : null;
}

export type PanelItem = { kind: 'task'; task: Task } | { kind: 'undo'; offer: UndoOffer };

/** The open list in order, with the offer first when prevId is null (or gone), else after prevId. */
export function openWithUndo(open: readonly Task[], offer: UndoOffer | null): PanelItem[] {
  const items: PanelItem[] = sortOpenTasks(open)
    .filter((t) => t.id !== offer?.taskId)
    .map((task) => ({ kind: 'task', task }));
  if (!offer) return items;
  const at =
    offer.prevId === null ? -1 : items.findIndex((i) => i.kind === 'task' && i.task.id === offer.prevId);
  items.splice(at + 1, 0, { kind: 'undo', offer });
  return items;
}

export interface MyUndoOffer {
  taskId: string;
  convId: string;
  kind: 'done' | 'deleted';
  afterId: string | null;
  task: Task;
}

export type MyTasksRow =
  | { kind: 'head'; convId: string; count: number; overdue: number }
  | { kind: 'ghost'; convId: string; offer: MyUndoOffer }
  | { kind: 'task'; convId: string; task: Task }
  | { kind: 'doneHead'; convId: string; count: number };

export function myTasksRows(
  tasks: readonly Task[] | null,
  showDone: boolean,
  offer: MyUndoOffer | null,
  now: Date,
): MyTasksRow[] {
  const shown = (tasks ?? []).filter((t) =>
    t.status === 'done'
      ? showDone && isRecentlyDone(t, now)
      : // Reopened elsewhere while its offer lasts: the ghost stands for it.
        t.id !== offer?.taskId,
  );
  const rows: MyTasksRow[] = [];
  let ghostPlaced = offer === null;
  for (const g of groupTasksByConversation(shown)) {
    if (g.open.length) rows.push({ kind: 'head', convId: g.convId, ...openTasksStats(g.open, now) });
    const ghostHere = !ghostPlaced && offer!.convId === g.convId;
    if (ghostHere && offer!.afterId === null) {
      rows.push({ kind: 'ghost', convId: g.convId, offer: offer! });
      ghostPlaced = true;
    }
    for (const task of g.open) {
      rows.push({ kind: 'task', convId: g.convId, task });
      if (ghostHere && offer!.afterId === task.id) {
        rows.push({ kind: 'ghost', convId: g.convId, offer: offer! });
        ghostPlaced = true;
      }
    }
    if (g.done.length) {
      rows.push({ kind: 'doneHead', convId: g.convId, count: g.done.length });
      for (const task of g.done) rows.push({ kind: 'task', convId: g.convId, task });
    }
  }
  // Its group or the task before it is gone: the offer still shows, at the top.
  if (!ghostPlaced) rows.unshift({ kind: 'ghost', convId: offer!.convId, offer: offer! });
  return rows;
}

export function rowKey(row: MyTasksRow, index: number): string {
  return row.kind === 'task' ? row.task.id : `${row.kind}:${row.convId}:${index}`;
}

/** The open task before `taskId` in its conversation, as the my-tasks offer records it. */
export function afterIdIn(tasks: readonly Task[], task: Task): string | null {
  const open = tasks.filter((t) => t.status !== 'done' && t.conversationId === task.conversationId);
  return prevOpenId(open, task.id);
}
