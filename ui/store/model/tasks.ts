// The pure task rules shared by the task actions, the task views and the notification rules:
// the feature gate, the kinds and sync reasons that mean tasks changed, due dates as local
// calendar days, the orders and grouping, labels, and the "seen" bookkeeping behind the badge.
import { translate } from '../../resources/i18n';
import { DAY_MS, formatDate } from '../../resources/presenters/format';
import { tasksSeenAt } from '../localKeys';

export { isTasksEnabled } from './derived';

export interface TaskRecord {
  id: string;
  conversationId?: string;
  title?: string;
  description?: string | null;
  status?: 'open' | 'done' | string;
  dueDate?: string | null;
  assignee?: { userId: string; assignedBy?: string | null } | null;
  createdBy?: string;
  createdAt?: string;
  updatedAt?: string;
  completedAt?: string | null;
  completedBy?: string | null;
  lastEvent?: { event: string; actorUserId?: string; at?: string } | null;
  originSeq?: number;
  [key: string]: unknown;
}

/** The server's counts, plus the `since` the store sent (null when it sent none). */
export interface TaskCounts {
  serverTime?: string;
  changedSince?: number;
  since?: string | null;
  [key: string]: unknown;
}

export const TASK_SYSTEM_KINDS = [
  'task_created',
  'task_created_assigned',
  'task_assigned',
  'task_unassigned',
  'task_completed',
  'task_reopened',
] as const;
export const TASK_ASSIGN_KINDS = ['task_assigned', 'task_created_assigned'] as const;
export const TASK_SYNC_REASONS = ['tasks-updated', 'missed_while_offline'] as const;

export function isTaskSystemKind(kind: unknown): boolean {
  return typeof kind === 'string' && (TASK_SYSTEM_KINDS as readonly string[]).includes(kind);
}

export function isTaskSyncReason(reason: unknown): boolean {
  return (
    typeof reason === 'string' && reason !== '' && (TASK_SYNC_REASONS as readonly string[]).includes(reason)
  );
}

// Due dates: a date key names a local calendar day and carries no time.

const two = (n: number) => String(n).padStart(2, '0');
const DATE_KEY = /^(\d{4})-(\d{2})-(\d{2})$/;

export function toDateKey(date: Date): string {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** Local midnight of the key's day; out-of-range days roll over as the local calendar does. */
export function parseDateKey(text: unknown): Date | null {
  const m = typeof text === 'string' ? DATE_KEY.exec(text) : null;
  if (!m) return null;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
}

const midnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());

// Rounded, so that a day of 23 or 25 hours still counts as one.
export function daysUntil(key: string | null | undefined, now: Date = new Date()): number | null {
  const due = parseDateKey(key);
  if (!due) return null;
  return Math.round((due.getTime() - midnight(now).getTime()) / DAY_MS);
}

export function dateKeyPlus(date: Date, days: number): string {
  return toDateKey(new Date(date.getFullYear(), date.getMonth(), date.getDate() + days));
}

export type DueShortcutKind = 'today' | 'tomorrow' | 'thisWeek' | 'nextWeek';
export interface DueShortcut {
  kind: DueShortcutKind;
  dueDate: string;
}

export function dueShortcuts(now: Date = new Date()): DueShortcut[] {
  const weekday = now.getDay();
  const out: DueShortcut[] = [
    { kind: 'today', dueDate: dateKeyPlus(now, 0) },
    { kind: 'tomorrow', dueDate: dateKeyPlus(now, 1) },
  ];
  // Friday itself is "today" or "tomorrow" from Thursday on, so "this week" stops at Thursday.
  if (weekday >= 1 && weekday <= 4) out.push({ kind: 'thisWeek', dueDate: dateKeyPlus(now, 5 - weekday) });
  out.push({ kind: 'nextWeek', dueDate: dateKeyPlus(now, weekday === 0 ? 1 : 8 - weekday) });
  return out;
}

const shortWeekday = (d: Date) => formatDate(d, { weekday: 'short' });

export function dueShortcutLabel(shortcut: DueShortcut): string {
  switch (shortcut.kind) {
    case 'today':
      return translate('common:date.today');
    case 'tomorrow':
      return translate('chat:tasks.tomorrow');
    default: {
      const day = parseDateKey(shortcut.dueDate);
      const gun = day ? shortWeekday(day) : '';
      return translate(shortcut.kind === 'thisWeek' ? 'chat:tasks.dueThisWeek' : 'chat:tasks.dueNextWeek', {
        gun,
      });
    }
  }
}

export type DueTone = 'text2' | 'danger' | 'brand';

export function dueTone(days: number | null): DueTone {
  if (days === null) return 'text2';
  if (days < 0) return 'danger';
  return days === 0 ? 'brand' : 'text2';
}

export function dueLabel(
  key: string | null | undefined,
  now: Date = new Date(),
): { text: string; tone: DueTone } | null {
  const days = daysUntil(key, now);
  const day = parseDateKey(key);
  if (days === null || !day) return null;
  const tone = dueTone(days);
  if (days < 0) return { text: translate('chat:tasks.overdueDays', { gun: -days }), tone };
  if (days === 0) return { text: translate('common:date.today'), tone };
  if (days === 1) return { text: translate('chat:tasks.tomorrow'), tone };
  if (days <= 7) return { text: shortWeekday(day), tone };
  return { text: formatDate(day, { day: 'numeric', month: 'short' }), tone };
}

// Titles.

/** Cut in characters (code points), so an emoji at the limit is never split in half. */
export function truncateTitle(text: string, limit = 80): string {
  const chars = Array.from(text.trim());
  if (chars.length <= limit) return chars.join('');
  let head = chars.slice(0, limit);
  let blank = -1;
  for (let i = head.length - 1; i >= 0; i--) {
    if (/\s/.test(head[i])) {
      blank = i;
      break;
    }
  }
  if (blank >= Math.floor(limit / 2)) head = head.slice(0, blank);
  return `${head.join('').trimEnd()}…`;
}

export type TitleSource =
  | { kind: 'text'; text: string }
  | { kind: 'file'; fileName: string }
  | { kind: 'image'; caption?: string | null }
  | { kind: 'voice' };

const firstLine = (text: string) => text.trim().split(/\r?\n/)[0] ?? '';

export function suggestTaskTitle(source: TitleSource): string {
  switch (source.kind) {
    case 'text':
      return truncateTitle(firstLine(source.text ?? ''));
    case 'file':
      return (source.fileName ?? '').trim();
    case 'image':
      return source.caption ? truncateTitle(firstLine(source.caption)) : '';
    default:
      return '';
  }
}

// Assignees.

export interface AssigneeCandidate {
  userId: string;
  source: 'me' | 'suggest' | 'peer' | 'member';
}

export function assigneeCandidates(input: {
  meUserId?: string | null;
  suggestUserId?: string | null;
  group?: boolean;
  peerUserId?: string | null;
  memberUserIds?: readonly string[] | null;
}): AssigneeCandidate[] {
  const out: AssigneeCandidate[] = [];
  const seen = new Set<string>();
  const add = (userId: string | null | undefined, source: AssigneeCandidate['source']) => {
    if (!userId || seen.has(userId)) return;
    seen.add(userId);
    out.push({ userId, source });
  };
  add(input.meUserId, 'me');
  add(input.suggestUserId, 'suggest');
  if (input.group) for (const id of input.memberUserIds ?? []) add(id, 'member');
  else add(input.peerUserId, 'peer');
  return out;
}

export function toggleChoice<T>(current: T | null, clicked: T): T | null {
  return current === clicked ? null : clicked;
}

export function assigneePatch(userId: string | null): { assigneeUserId: string | null } {
  return { assigneeUserId: userId };
}

export type AssigneeView =
  | { kind: 'unassigned' }
  | { kind: 'single'; userId: string }
  | { kind: 'pair'; fromId: string; toId: string };

export function assigneeView(task: TaskRecord): AssigneeView {
  const a = task.assignee;
  if (!a?.userId) return { kind: 'unassigned' };
  if (a.assignedBy && a.assignedBy !== a.userId)
    return { kind: 'pair', fromId: a.assignedBy, toId: a.userId };
  return { kind: 'single', userId: a.userId };
}

// Orders and grouping.

const timeOf = (iso: unknown): number | null => {
  if (typeof iso !== 'string' || iso === '') return null;
  const t = Date.parse(iso);
  return Number.isNaN(t) ? null : t;
};

function compareOpen(a: TaskRecord, b: TaskRecord): number {
  const da = parseDateKey(a.dueDate)?.getTime() ?? null;
  const db = parseDateKey(b.dueDate)?.getTime() ?? null;
  if (da !== null && db === null) return -1;
  if (da === null && db !== null) return 1;
  if (da !== null && db !== null && da !== db) return da - db;
  return (timeOf(b.createdAt) ?? 0) - (timeOf(a.createdAt) ?? 0);
}

const doneTime = (t: TaskRecord) => timeOf(t.completedAt) ?? timeOf(t.updatedAt) ?? timeOf(t.createdAt) ?? 0;

export function sortOpenTasks<T extends TaskRecord>(tasks: readonly T[]): T[] {
  return [...tasks].sort(compareOpen);
}

export function sortDoneTasks<T extends TaskRecord>(tasks: readonly T[]): T[] {
  return [...tasks].sort((a, b) => doneTime(b) - doneTime(a));
}

export function openTasksSummary(open: readonly TaskRecord[]): { count: number; lead: TaskRecord | null } {
  return { count: open.length, lead: sortOpenTasks(open)[0] ?? null };
}

export function openTasksStats(
  open: readonly TaskRecord[],
  now: Date = new Date(),
): { count: number; overdue: number } {
  let overdue = 0;
  for (const t of open) {
    const d = daysUntil(t.dueDate, now);
    if (d !== null && d < 0) overdue += 1;
  }
  return { count: open.length, overdue };
}

export function isRecentlyDone(task: TaskRecord, now: Date = new Date(), days = 30): boolean {
  const t = timeOf(task.completedAt) ?? timeOf(task.updatedAt);
  return t !== null && now.getTime() - t <= days * DAY_MS;
}

export interface TaskGroup<T extends TaskRecord = TaskRecord> {
  convId: string;
  open: T[];
  done: T[];
}

export function groupTasksByConversation<T extends TaskRecord>(tasks: readonly T[]): TaskGroup<T>[] {
  const byConv = new Map<string, { open: T[]; done: T[] }>();
  for (const t of tasks) {
    const convId = t.conversationId ?? '';
    let g = byConv.get(convId);
    if (!g) byConv.set(convId, (g = { open: [], done: [] }));
    (t.status === 'done' ? g.done : g.open).push(t);
  }
  const groups = [...byConv].map(([convId, g]) => ({
    convId,
    open: sortOpenTasks(g.open),
    done: sortDoneTasks(g.done),
  }));
  const lastCompletion = (g: TaskGroup<T>) =>
    timeOf(g.done[0]?.completedAt) ?? timeOf(g.done[0]?.updatedAt) ?? 0;
  return groups.sort((a, b) => {
    if (a.open.length && b.open.length) return compareOpen(a.open[0], b.open[0]);
    if (a.open.length) return -1;
    if (b.open.length) return 1;
    return lastCompletion(b) - lastCompletion(a);
  });
}

export function stepTask(ids: readonly string[], current: string | null, step: 1 | -1): string | null {
  if (ids.length === 0) return null;
  const i = current === null ? -1 : ids.indexOf(current);
  if (i < 0) return step > 0 ? ids[0] : ids[ids.length - 1];
  return ids[Math.min(ids.length - 1, Math.max(0, i + step))];
}

// Small presenters of one task.

export function myTasksStatusParam(showDone: boolean): 'all' | 'open' {
  return showDone ? 'all' : 'open';
}

export function myTasksEmptyKey(role: 'assignee' | 'creator', showDone: boolean): string {
  if (showDone) return 'chat:myTasks.emptyDone';
  return role === 'creator' ? 'chat:myTasks.emptyCreated' : 'chat:myTasks.emptyAssigned';
}

export function taskNote(task: TaskRecord): string | null {
  const note = typeof task.description === 'string' ? task.description.trim() : '';
  return note === '' ? null : note;
}

export function isLongNote(text: string): boolean {
  return text.includes('\n') || text.length > 100;
}

export function completionInfo(task: TaskRecord): { byId: string | null; at: string } | null {
  if (task.status !== 'done' || !task.completedAt) return null;
  return { byId: task.completedBy ?? null, at: task.completedAt };
}

const EVENT_KEYS: Record<string, string> = {
  created: 'chat:tasks.evCreated',
  assigned: 'chat:tasks.evAssigned',
  unassigned: 'chat:tasks.evUnassigned',
  status_changed: 'chat:tasks.evStatus',
  due_changed: 'chat:tasks.evDue',
  title_changed: 'chat:tasks.evTitle',
  description_changed: 'chat:tasks.evNote',
  restored: 'chat:tasks.evRestored',
};

export function taskEventText(event: string | null | undefined): string | null {
  const key = event ? EVENT_KEYS[event] : undefined;
  return key ? translate(key) : null;
}

// Seen bookkeeping behind the rail's badge.

export function loadTasksSeenAt(): string | null {
  return tasksSeenAt.read();
}

export function saveTasksSeenAt(iso: string): void {
  tasksSeenAt.write(iso);
}

/** The seen time after looking at the counts: never moved back, null without a server time. */
export function nextTasksSeenAt(
  counts: TaskCounts | null | undefined,
  current: string | null,
): string | null {
  const server = timeOf(counts?.serverTime);
  if (server === null) return null;
  const seen = timeOf(current);
  return seen !== null && seen >= server ? current : (counts!.serverTime as string);
}

export function changedSinceCount(counts: TaskCounts | null | undefined, seenAt: string | null): number {
  if (!counts) return 0;
  const seen = timeOf(seenAt);
  if (seen !== null) {
    const since = timeOf(counts.since);
    // Counts asked before the last look predate what was seen.
    if (since === null || since < seen) return 0;
  }
  const n = counts.changedSince;
  return typeof n === 'number' && n > 0 ? n : 0;
}
