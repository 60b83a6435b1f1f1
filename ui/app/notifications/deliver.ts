// Turning store events into OS notifications: suppression, masking, delivery with the page's
// notification as fallback, and removal of the ones that were read.
import { invoke, notification } from '../../shell';
import { translate } from '../../resources/i18n';
import { DEFAULT_NOTIF_SOUND } from '../platform';
import { callNotifId, msgNotifId, notificationRegistry, taskNotifId } from './ids';
import {
  UNREAD_BATCH_DELAY_MS,
  countNewIncoming,
  isAppLocked,
  isSnoozed,
  maskContextOf,
  maskNotificationPreview,
  reconcileActiveNotifications,
  suppressMessageNotification,
  suppressTaskNotification,
  taskAssignmentFor,
  unreadBatchOf,
} from './rules';
import { snoozeStore, snoozeTrayLabel, snoozeUntilFor } from './snooze';
import type {
  NotifCall,
  NotifChat,
  NotifMessage,
  NotifState,
  NotificationDeps,
  TaskEvent,
  TraySummary,
} from './types';

let deps: NotificationDeps | null = null;

/** Hands the module the store it reads; called once by the main store. */
export function configureNotifications(next: NotificationDeps | null): void {
  deps = next;
}

function need(): NotificationDeps {
  if (!deps) throw new Error('notifications not configured');
  return deps;
}

const pendingBatchConvs = new Set<string>();
let batchTimer: ReturnType<typeof setTimeout> | null = null;
let ringNotifId: string | null = null;
let actionListenerArmed = false;

export async function notifyPermitted(): Promise<boolean> {
  const page = (globalThis as { Notification?: { permission?: string } }).Notification?.permission;
  if (page !== undefined && page !== 'default') return page === 'granted';
  try {
    return (await notification.isPermissionGranted()) === true;
  } catch {
    return false;
  }
}

function showWebNotification(title: string, body: string, sound?: string): void {
  notification.notify(sound ? { title, body, sound } : { title, body }).catch(() => {});
}

interface Delivery {
  id?: string;
  title: string;
  body: string;
  sound: boolean;
}

/** Shows a notification; true only when the native one is on screen (so it can be tracked). */
async function deliverShown(d: Delivery): Promise<boolean> {
  const sound = d.sound ? DEFAULT_NOTIF_SOUND : null;
  if (d.id !== undefined) {
    let shown = false;
    try {
      shown =
        (await invoke<boolean>('notif_show', { id: d.id, title: d.title, body: d.body, sound })) === true;
    } catch {
      shown = false;
    }
    if (shown) return true;
  }
  showWebNotification(d.title, d.body, sound ?? undefined);
  return false;
}

async function deliver(d: Delivery): Promise<boolean> {
  if (!(await notifyPermitted())) return false;
  return deliverShown(d);
}

function messageContext(state: NotifState, chat: NotifChat, d: NotificationDeps, mentioned: boolean) {
  return {
    windowFocused: state.windowFocused,
    chatSelected: state.sel === chat.id,
    muted: d.isConversationMuted(chat),
    snoozed: isSnoozed(state.snoozeUntil),
    myStatus: state.myStatus,
    locked: isAppLocked(state),
    mentioned,
  };
}

function swallow(run: () => Promise<void>): Promise<void> {
  return run().catch(() => {});
}

export function notifyMessage(chat: NotifChat, message: NotifMessage): Promise<void> {
  return swallow(async () => {
    const d = need();
    const state = d.getState();
    const me = state.me?.userId;
    const mentioned = !!me && (message.mentions ?? []).includes(me);
    const suppressed = suppressMessageNotification(messageContext(state, chat, d, mentioned));
    const seq = typeof message.seq === 'number' ? message.seq : undefined;
    // Passed-over messages count as notified, so a later batch announces only newer ones.
    if (seq !== undefined) d.notifiedUpTo.advance(chat.id, seq);
    if (suppressed) return;
    const masked = maskNotificationPreview(maskContextOf(state));
    const title = masked ? translate('notifications:app') : chat.name;
    const body = masked
      ? translate('notifications:newMessage')
      : d.previewOf(message, chat.group ? { mine: false, who: message.who } : { mine: false });
    const shown = await deliver({
      id: seq !== undefined ? msgNotifId(chat.id, seq) : undefined,
      title,
      body,
      sound: state.prefs.sound !== false,
    });
    if (shown && seq !== undefined) notificationRegistry.record(chat.id, seq);
  });
}

export function scheduleUnreadBatch(convId: string): void {
  pendingBatchConvs.add(convId);
  batchTimer ??= setTimeout(() => {
    void flushUnreadBatches();
  }, UNREAD_BATCH_DELAY_MS);
}

export async function flushUnreadBatches(): Promise<void> {
  if (batchTimer !== null) clearTimeout(batchTimer);
  batchTimer = null;
  const ids = [...pendingBatchConvs];
  pendingBatchConvs.clear();
  for (const id of ids) await notifyUnreadBatch(id);
}

export function notifyUnreadBatch(convId: string): Promise<void> {
  return swallow(async () => {
    const d = need();
    const state = d.getState();
    if (!state.notifSeeded || !state.authed) return;
    const chat = state.chats.find((c) => c.id === convId);
    if (!chat) return;
    const notified = d.notifiedUpTo.get(convId);
    const from = Math.max(chat.myLastReadSeq, notified);
    const locked = isAppLocked(state);
    const batch = unreadBatchOf({
      lastSeq: chat.lastSeq,
      myLastReadSeq: chat.myLastReadSeq,
      notifiedUpToSeq: notified,
      unread: chat.unread,
      localCount: countNewIncoming(state.msgs[convId] ?? [], from, chat.lastSeq),
      watching: state.windowFocused && state.sel === convId && !locked,
    });
    if (!batch) return;
    const suppressed = suppressMessageNotification(messageContext(state, chat, d, false));
    d.notifiedUpTo.advance(convId, batch.upToSeq);
    if (suppressed) return;
    const masked = maskNotificationPreview(maskContextOf(state));
    const shown = await deliver({
      id: msgNotifId(convId, batch.upToSeq),
      title: masked ? translate('notifications:app') : chat.name,
      body: masked
        ? translate('notifications:newMessage')
        : translate('notifications:newMessagesCount', { count: batch.count }),
      sound: state.prefs.sound !== false,
    });
    if (shown) notificationRegistry.record(convId, batch.upToSeq);
  });
}

function ringing(call: NotifCall, callId: string | null | undefined): boolean {
  return call.phase === 'incoming' && call.direction === 'in' && call.callId === callId;
}

async function armCallToastOnAction(d: NotificationDeps): Promise<void> {
  if (actionListenerArmed) return;
  actionListenerArmed = true;
  try {
    await notification.onAction(() => {
      if (d.getState().call.phase === 'incoming') d.revealCallWindow('call-toast');
    });
  } catch {
    actionListenerArmed = false;
  }
}

export function notifyIncomingCall(call: NotifCall): Promise<void> {
  return swallow(async () => {
    const d = need();
    if (d.getState().myStatus === 'dnd') return;
    void armCallToastOnAction(d);
    invoke('request_attention').catch(() => {});
    if (!(await notifyPermitted())) return;
    const state = d.getState();
    const masked = maskNotificationPreview(maskContextOf(state, true));
    const id = callNotifId('ring', call.callId ?? '');
    const shown = await deliverShown({
      id,
      title: translate('notifications:app'),
      body: masked
        ? translate('notifications:incomingCall')
        : translate('notifications:incomingCallFrom', { ad: call.peerName ?? '' }),
      sound: false,
    });
    if (!shown) return;
    ringNotifId = id;
    // The call may have ended while the notification was being shown.
    if (!ringing(d.getState().call, call.callId)) dismissRingNotification();
  });
}

export function dismissRingNotification(): void {
  if (ringNotifId === null) return;
  const id = ringNotifId;
  ringNotifId = null;
  invoke('notif_remove', { ids: [id] }).catch(() => {});
}

export function notifyMissedCall(call: NotifCall): Promise<void> {
  return swallow(async () => {
    const d = need();
    if (d.getState().myStatus === 'dnd') return;
    if (!(await notifyPermitted())) return;
    const state = d.getState();
    const masked = maskNotificationPreview(maskContextOf(state, true));
    await deliverShown({
      id: callNotifId('missed', call.callId ?? ''),
      title: translate('notifications:app'),
      body: masked
        ? translate('notifications:missedCall')
        : translate('notifications:missedCallFrom', { ad: call.peerName ?? '' }),
      sound: state.prefs.sound !== false,
    });
  });
}

export function notifyTaskAssigned(chat: NotifChat, event: TaskEvent): Promise<void> {
  return swallow(async () => {
    const d = need();
    const state = d.getState();
    if (!d.tasksOn(state)) return;
    const task = taskAssignmentFor(event, state.me?.userId);
    if (!task) return;
    const selected = state.sel === chat.id;
    const suppressed = suppressTaskNotification({
      windowFocused: state.windowFocused,
      chatSelected: selected,
      panelVisible: state.detailOpen && state.detailActiveTab === 'tasks',
      snoozed: isSnoozed(state.snoozeUntil),
      myStatus: state.myStatus,
      locked: isAppLocked(state),
    });
    if (suppressed) return;
    const masked = maskNotificationPreview(maskContextOf(state));
    await deliver({
      id: taskNotifId(chat.id, task.taskId),
      title: masked
        ? translate('notifications:app')
        : translate('notifications:task.assignedTitle', { sohbet: chat.name }),
      body: masked
        ? translate('notifications:task.assignedMasked')
        : translate('notifications:task.assignedBody', {
            aktor: task.actorName || translate('chat:event.someMemberCap'),
            baslik: task.title,
          }),
      sound: state.prefs.sound !== false,
    });
  });
}

export function dismissNotificationsUpTo(convId: string, seq: number): void {
  const ids = notificationRegistry.takeUpTo(convId, seq);
  if (ids.length > 0) invoke('notif_remove', { ids }).catch(() => {});
}

export function dismissNotificationsFor(convId: string, seqs: readonly number[]): void {
  if (seqs.length === 0) return;
  const ids: string[] = [];
  for (const seq of seqs) {
    notificationRegistry.takeSeq(convId, seq);
    // Also the ones this page did not record: another page may have shown them.
    ids.push(msgNotifId(convId, seq));
  }
  invoke('notif_remove', { ids }).catch(() => {});
}

async function activeIds(): Promise<string[]> {
  try {
    const ids = await invoke<unknown>('notif_active');
    return Array.isArray(ids) ? ids.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

/** Start-up: removes delivered notifications that no longer point at unread messages. */
export async function reconcileNotificationsAtStart(chats: readonly NotifChat[]): Promise<void> {
  if (chats.length === 0) return;
  const ids = await activeIds();
  if (ids.length === 0) return;
  const { remove, keep } = reconcileActiveNotifications(ids, chats);
  if (remove.length > 0) await invoke('notif_remove', { ids: remove }).catch(() => {});
  notificationRegistry.seed(keep);
}

/** Sign-out: forgets everything notified and takes every delivered notification off screen. */
export async function resetNotificationsOnSignOut(): Promise<void> {
  notificationRegistry.clear();
  if (deps) {
    deps.notifiedUpTo.clear();
    deps.resetNotifSeeded();
  }
  pendingBatchConvs.clear();
  if (batchTimer !== null) clearTimeout(batchTimer);
  batchTimer = null;
  dismissRingNotification();
  const ids = await activeIds();
  if (ids.length > 0) await invoke('notif_remove', { ids }).catch(() => {});
}

export function trayStateOf(state: NotifState): TraySummary {
  const d = need();
  return {
    unread: d.totalUnread(state.chats),
    missed: d.missedCallCount(state.callHistory, state.callsSeenAt),
    snoozeLabel: snoozeTrayLabel(state.snoozeUntil),
    callLabel: d.trayCallLabel(state.call),
  };
}

export function setSnooze(preset: string): void {
  const d = need();
  const end = snoozeUntilFor(preset, Date.now());
  snoozeStore.write(end);
  d.setSnoozeUntil(end);
  d.updateTray(trayStateOf(d.getState()));
}

/** Page state back to its start; for tests. */
export function resetNotificationState(): void {
  pendingBatchConvs.clear();
  if (batchTimer !== null) clearTimeout(batchTimer);
  batchTimer = null;
  ringNotifId = null;
  actionListenerArmed = false;
  notificationRegistry.clear();
}
