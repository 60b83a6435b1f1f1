// Pure rules: which events are suppressed or masked, and how many messages a batch announces.
import { parseMsgNotifId } from './ids';
import type { NotifChat, NotifState, TaskEvent } from './types';

export const UNREAD_BATCH_DELAY_MS = 2_000;
export const TASK_ASSIGN_KINDS: readonly string[] = ['task_assigned', 'task_created_assigned'];

export function isAppLocked(state: Pick<NotifState, 'locked' | 'osLocked'>): boolean {
  return state.locked || state.osLocked;
}

export function isSnoozed(snoozeUntil: unknown, now: number = Date.now()): boolean {
  return typeof snoozeUntil === 'number' && Number.isFinite(snoozeUntil) && snoozeUntil > now;
}

export interface MessageRuleContext {
  windowFocused: boolean;
  chatSelected: boolean;
  muted: boolean;
  snoozed: boolean;
  myStatus: string;
  locked: boolean;
  mentioned: boolean;
}

export function suppressMessageNotification(c: MessageRuleContext): boolean {
  if (c.myStatus === 'dnd') return true;
  if (!c.locked && c.windowFocused && c.chatSelected) return true;
  return (c.muted || c.snoozed) && !c.mentioned;
}

export interface TaskRuleContext {
  windowFocused: boolean;
  chatSelected: boolean;
  panelVisible: boolean;
  snoozed: boolean;
  myStatus: string;
  locked: boolean;
}

export function suppressTaskNotification(c: TaskRuleContext): boolean {
  if (c.myStatus === 'dnd' || c.snoozed) return true;
  return !c.locked && c.windowFocused && c.chatSelected && c.panelVisible;
}

export interface MaskContext {
  policyHide: boolean;
  showPreview: boolean;
  sharing: boolean;
  locked: boolean;
}

export function maskNotificationPreview(c: MaskContext): boolean {
  return c.policyHide || !c.showPreview || c.sharing || c.locked;
}

/** The mask context of the current state; calls ignore the preview setting. */
export function maskContextOf(state: NotifState, forCall = false): MaskContext {
  return {
    policyHide: state.tenant?.policies?.hideNotificationPreview === true,
    showPreview: forCall ? true : state.prefs.showMessagePreview !== false,
    sharing: state.call.screenSharing === true && state.prefs.maskNotifsWhileSharing !== false,
    locked: isAppLocked(state),
  };
}

export interface TaskAssignment {
  taskId: string;
  title: string;
  actorName: string;
}

function text(v: unknown): string | undefined {
  if (typeof v === 'string') return v;
  if (typeof v === 'number') return String(v);
  return undefined;
}

export function taskAssignmentFor(
  event: TaskEvent | null | undefined,
  myUserId: string | null | undefined,
): TaskAssignment | undefined {
  if (!event || !myUserId || !TASK_ASSIGN_KINDS.includes(event.kind ?? '')) return undefined;
  const params = event.params ?? {};
  const actor = text(params.actorUserId);
  const taskId = text(params.taskId);
  if (text(params.targetUserId) !== myUserId || actor === undefined || actor === myUserId) return undefined;
  if (taskId === undefined) return undefined;
  return { taskId, title: text(params.title) ?? '', actorName: text(params.actorName) ?? '' };
}

export interface BatchInput {
  lastSeq: number;
  myLastReadSeq: number;
  notifiedUpToSeq: number;
  unread: number;
  localCount?: number;
  watching: boolean;
}

export function unreadBatchOf(b: BatchInput): { count: number; upToSeq: number } | undefined {
  const seen = Math.max(b.myLastReadSeq, b.notifiedUpToSeq);
  if (b.lastSeq <= seen || b.watching) return undefined;
  let count: number;
  if (b.localCount !== undefined) count = b.localCount;
  else if (seen === b.myLastReadSeq && b.unread > 0) count = b.unread;
  else count = b.lastSeq - seen;
  return count > 0 ? { count, upToSeq: b.lastSeq } : undefined;
}

export interface CountableMessage {
  seq?: number | null;
  incoming?: boolean;
  system?: boolean;
}

/** New incoming messages in (fromSeq, toSeq]; nothing unless every seq of the range is loaded. */
export function countNewIncoming(
  messages: readonly CountableMessage[],
  fromSeq: number,
  toSeq: number,
): number | undefined {
  const span = toSeq - fromSeq;
  if (span <= 0) return 0;
  const taken = new Set<number>();
  let count = 0;
  for (const m of messages) {
    const seq = m.seq;
    if (typeof seq !== 'number' || seq <= fromSeq || seq > toSeq || taken.has(seq)) continue;
    taken.add(seq);
    if (m.incoming === true && m.system !== true) count += 1;
  }
  return taken.size >= span ? count : undefined;
}

export function isCountableIncoming(
  message: CountableMessage,
  lastReadSeq: number,
  syncing: boolean,
): boolean {
  if (syncing || message.incoming !== true || message.system === true) return false;
  return typeof message.seq === 'number' && message.seq > lastReadSeq;
}

/** Which delivered notifications to remove at start-up and which to keep tracking. */
export function reconcileActiveNotifications(
  ids: readonly string[],
  chats: readonly NotifChat[],
): { remove: string[]; keep: string[] } {
  const byId = new Map(chats.map((c) => [c.id, c]));
  const remove: string[] = [];
  const keep: string[] = [];
  for (const id of ids) {
    const parsed = parseMsgNotifId(id);
    const chat = parsed ? byId.get(parsed.convId) : undefined;
    if (!parsed || !chat || parsed.seq <= chat.myLastReadSeq || chat.unread === 0) remove.push(id);
    else keep.push(id);
  }
  return { remove, keep };
}
