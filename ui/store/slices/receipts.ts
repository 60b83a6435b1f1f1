// Reading positions: how far the other side received and read my messages (ticks), how far I
// read each conversation (unread, mention, marker, msg:read, other devices' read positions), the
// buffer of receipts that arrive before their conversation is listed, and the retrying runner
// behind the chat-list refresh.
import { tickState, type ChatItem, type MessageView } from '../../resources/presenters';
import { deps } from '../deps';
import type { GetState, SetState } from '../types';

export const RECEIPT_BUFFER_MAX = 16;
export const READ_REFETCH_MS = 1000;
export { RETRY_DELAYS_MS as RETRY_KICKER_DELAYS_MS } from '../model/retryKicker';

export interface Receipt {
  convId: string;
  userId?: string;
  upToSeq?: number;
  at?: string;
  kind?: 'delivered' | 'read' | string;
  groupMin?: boolean;
  minDeliveredSeq?: number;
  minReadSeq?: number;
}

interface Slot {
  upToSeq: number;
  at: string;
  userId: string;
}

export interface BufferedReceipt {
  delivered?: Slot;
  read?: Slot;
  minDeliveredSeq?: number;
  minReadSeq?: number;
}

export type ReceiptBuffer = Map<string, BufferedReceipt>;

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const higher = (a: number | undefined, b: number | undefined): number | undefined =>
  a === undefined ? b : b === undefined ? a : Math.max(a, b);

/** A receipt as the server sent it, or null when it names no conversation. */
export function asReceipt(raw: unknown): Receipt | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.convId !== 'string' || r.convId === '') return null;
  const out: Receipt = { convId: r.convId };
  if (r.groupMin === true) {
    out.groupMin = true;
    const d = num(r.minDeliveredSeq);
    const rd = num(r.minReadSeq);
    if (d !== undefined) out.minDeliveredSeq = d;
    if (rd !== undefined) out.minReadSeq = rd;
    return out;
  }
  out.userId = typeof r.userId === 'string' ? r.userId : '';
  out.upToSeq = num(r.upToSeq) ?? 0;
  if (typeof r.at === 'string' && r.at !== '') out.at = r.at;
  out.kind = r.kind === 'read' ? 'read' : 'delivered';
  return out;
}

const FROZEN_STATES = new Set(['failed', 'sending', 'queued']);
const ticked = (m: MessageView): m is MessageView & { seq: number } =>
  !m.in && typeof m.seq === 'number' && !FROZEN_STATES.has(m.state ?? '');

export interface ReceiptChanges {
  chat: ChatItem | null;
  messages: MessageView[] | null;
}

export function applyReceiptToChat(
  chat: ChatItem,
  messages: readonly MessageView[] | undefined,
  receipt: Receipt,
): ReceiptChanges | null {
  let minDeliveredSeq: number | undefined;
  let minReadSeq: number | undefined;
  if (receipt.groupMin) {
    minDeliveredSeq = higher(chat.minDeliveredSeq, receipt.minDeliveredSeq);
    minReadSeq = higher(chat.minReadSeq, receipt.minReadSeq);
  } else {
    const upTo = receipt.upToSeq ?? 0;
    minDeliveredSeq = higher(chat.minDeliveredSeq, upTo);
    minReadSeq = receipt.kind === 'read' ? higher(chat.minReadSeq, upTo) : chat.minReadSeq;
  }
  const chatChanged = minDeliveredSeq !== chat.minDeliveredSeq || minReadSeq !== chat.minReadSeq;
  const counters = { minDeliveredSeq, minReadSeq };
  const stamp = !receipt.groupMin && receipt.at ? receipt.at : undefined;
  const stampField = receipt.kind === 'read' ? 'readAt' : 'deliveredAt';
  let listChanged = false;
  const next = (messages ?? []).map((m) => {
    if (!ticked(m)) return m;
    const state = tickState(m.seq, counters);
    const stampIt = stamp !== undefined && m.seq <= (receipt.upToSeq ?? 0) && !m[stampField];
    if (state === m.state && !stampIt) return m;
    listChanged = true;
    const out: MessageView = { ...m, state };
    if (stampIt) out[stampField] = stamp;
    return out;
  });
  if (!chatChanged && !listChanged) return null;
  return {
    chat: chatChanged ? { ...chat, minDeliveredSeq, minReadSeq } : null,
    messages: listChanged ? next : null,
  };
}

export function applyReceipt(raw: unknown, set: SetState, get: GetState): boolean {
  const receipt = asReceipt(raw);
  if (!receipt) return true;
  const chat = get().chats.find((c) => c.id === receipt.convId);
  if (!chat) return false;
  // Groups show only the summary of all members.
  if (chat.group && !receipt.groupMin) return true;
  const changes = applyReceiptToChat(chat, get().msgs[receipt.convId], receipt);
  if (!changes) return true;
  set((s) => {
    const out: Partial<ReturnType<GetState>> = {};
    if (changes.chat) {
      const c = changes.chat;
      out.chats = s.chats.map((x) =>
        x.id === c.id ? { ...x, minDeliveredSeq: c.minDeliveredSeq, minReadSeq: c.minReadSeq } : x,
      );
    }
    if (changes.messages) out.msgs = { ...s.msgs, [receipt.convId]: changes.messages };
    return out;
  });
  return true;
}

export function bufferReceipt(buffer: ReceiptBuffer, raw: unknown): void {
  const receipt = asReceipt(raw);
  if (!receipt) return;
  let entry = buffer.get(receipt.convId);
  if (!entry) {
    if (buffer.size >= RECEIPT_BUFFER_MAX) {
      const oldest = buffer.keys().next().value;
      if (oldest !== undefined) buffer.delete(oldest);
    }
    entry = {};
    buffer.set(receipt.convId, entry);
  }
  if (receipt.groupMin) {
    entry.minDeliveredSeq = higher(entry.minDeliveredSeq, receipt.minDeliveredSeq);
    entry.minReadSeq = higher(entry.minReadSeq, receipt.minReadSeq);
    return;
  }
  const kind = receipt.kind === 'read' ? 'read' : 'delivered';
  const slot = entry[kind];
  const upToSeq = receipt.upToSeq ?? 0;
  if (!slot || upToSeq > slot.upToSeq)
    entry[kind] = { upToSeq, at: receipt.at ?? '', userId: receipt.userId ?? '' };
}

export function drainBufferedReceipts(buffer: ReceiptBuffer, listedIds: ReadonlySet<string>): Receipt[] {
  const out: Receipt[] = [];
  for (const [convId, entry] of [...buffer]) {
    if (!listedIds.has(convId)) continue;
    buffer.delete(convId);
    for (const kind of ['delivered', 'read'] as const) {
      const slot = entry[kind];
      if (!slot) continue;
      const r: Receipt = { convId, userId: slot.userId, upToSeq: slot.upToSeq, kind };
      if (slot.at) r.at = slot.at;
      out.push(r);
    }
    if (entry.minDeliveredSeq !== undefined || entry.minReadSeq !== undefined) {
      const summary: Receipt = {
        convId,
        userId: '',
        upToSeq: 0,
        at: entry.delivered?.at || entry.read?.at || '',
        kind: 'delivered',
        groupMin: true,
      };
      if (entry.minDeliveredSeq !== undefined) summary.minDeliveredSeq = entry.minDeliveredSeq;
      if (entry.minReadSeq !== undefined) summary.minReadSeq = entry.minReadSeq;
      out.push(summary);
    }
  }
  return out;
}

export function recomputeTicks(messages: readonly MessageView[], chat: ChatItem): MessageView[] | null {
  let changed = false;
  const next = messages.map((m) => {
    if (!ticked(m)) return m;
    const state = tickState(m.seq, chat);
    if (state === m.state) return m;
    changed = true;
    return { ...m, state };
  });
  return changed ? next : null;
}

export function tickForNewView(view: MessageView, chat: ChatItem | undefined): MessageView['state'] {
  if (view.in || typeof view.seq !== 'number' || !chat) return view.state;
  return tickState(view.seq, chat);
}

// ---- my own reading position ----

export function isAppLocked(s: { locked: boolean; osLocked: boolean }): boolean {
  return s.locked || s.osLocked;
}

function openAndFocused(s: ReturnType<GetState>, convId: string): boolean {
  return s.windowFocused && s.sel === convId && !isAppLocked(s);
}

const readRefetchTimers = new Map<string, ReturnType<typeof setTimeout>>();

export function clearReadRefetchTimers(): void {
  for (const t of readRefetchTimers.values()) clearTimeout(t);
  readRefetchTimers.clear();
}

export function onReadSync(raw: unknown, set: SetState, get: GetState): void {
  const r = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const convId = typeof r.convId === 'string' ? r.convId : '';
  const upToSeq = num(r.upToSeq) ?? 0;
  const state = get();
  const chat = state.chats.find((c) => c.id === convId);
  if (!chat) return;
  const lastSeq = chat.lastSeq ?? 0;
  const p = Math.max(upToSeq, chat.myLastReadSeq ?? 0);
  let unread = chat.unread ?? 0;
  let refetch = false;
  if (p >= lastSeq) unread = 0;
  else {
    const counted = deps.notifications.countNewIncoming(
      (state.msgs[convId] ?? []).map((m) => ({ seq: m.seq, incoming: m.in, system: !!m.system })),
      p,
      lastSeq,
    );
    if (counted === undefined) refetch = true;
    else unread = counted;
  }
  const cleared = unread === 0 && !refetch;
  set((s) => {
    const chats = s.chats.map((c) => {
      if (c.id !== convId) return c;
      const next: ChatItem = { ...c, myLastReadSeq: Math.max(c.myLastReadSeq ?? 0, upToSeq), unread };
      if (cleared) {
        delete next.unreadMention;
        delete next.markedUnread;
      }
      return next;
    });
    const marker = s.unreadMarker[convId];
    let unreadMarker = s.unreadMarker;
    if (cleared && marker !== undefined) {
      unreadMarker = { ...s.unreadMarker };
      delete unreadMarker[convId];
    } else if (!cleared && marker !== undefined && marker < upToSeq) {
      unreadMarker = { ...s.unreadMarker, [convId]: upToSeq };
    }
    return { chats, unreadMarker };
  });
  if (refetch) refetchReadState(convId, set, get);
  deps.notifications.dismissNotificationsUpTo(convId, upToSeq);
}

export function refetchReadState(convId: string, set: SetState, get: GetState): void {
  const prev = readRefetchTimers.get(convId);
  if (prev) clearTimeout(prev);
  readRefetchTimers.set(
    convId,
    setTimeout(() => {
      readRefetchTimers.delete(convId);
      if (!get().authed) return;
      deps.api
        .conversation(convId)
        .then((answer) => {
          const a = answer as { myLastReadSeq?: unknown; unreadCount?: unknown; unreadMention?: unknown };
          const serverRead = num(a.myLastReadSeq) ?? 0;
          const chat = get().chats.find((c) => c.id === convId);
          if (!chat || serverRead < (chat.myLastReadSeq ?? 0)) return;
          const focused = openAndFocused(get(), convId);
          set((s) => ({
            chats: s.chats.map((c) => {
              if (c.id !== convId) return c;
              const next: ChatItem = {
                ...c,
                unread: focused ? 0 : (num(a.unreadCount) ?? 0),
                myLastReadSeq: Math.max(c.myLastReadSeq ?? 0, serverRead),
              };
              if (!focused && a.unreadMention === true) next.unreadMention = true;
              else delete next.unreadMention;
              return next;
            }),
          }));
        })
        .catch(() => {});
    }, READ_REFETCH_MS),
  );
}

export function markReadIfFocused(convId: string, set: SetState, get: GetState): void {
  const s = get();
  if (!s.windowFocused || isAppLocked(s)) return;
  const chat = s.chats.find((c) => c.id === convId);
  if (!chat) return;
  const lastSeq = chat.lastSeq ?? 0;
  deps.notifications.dismissNotificationsUpTo(convId, lastSeq);
  const hasUnreadSeq = lastSeq > (chat.myLastReadSeq ?? 0);
  const hasCue = convId in s.reactionCues;
  if (!hasUnreadSeq && !(chat.unread ?? 0) && !chat.unreadMention && !chat.markedUnread && !hasCue) return;
  const wasMarked = chat.markedUnread === true;
  set((st) => {
    const chats = st.chats.map((c) => {
      if (c.id !== convId) return c;
      const next: ChatItem = { ...c, unread: 0 };
      if (hasUnreadSeq) next.myLastReadSeq = lastSeq;
      delete next.unreadMention;
      delete next.markedUnread;
      return next;
    });
    if (!(convId in st.reactionCues)) return { chats };
    const reactionCues = { ...st.reactionCues };
    delete reactionCues[convId];
    return { chats, reactionCues };
  });
  if (hasUnreadSeq) {
    deps.realtime.socketEmit('msg:read', { convId, upToSeq: lastSeq }).catch(() => {});
  } else if (wasMarked) {
    const setMarked = (markedUnread: boolean) =>
      set((st) => ({
        chats: st.chats.map((c) => {
          if (c.id !== convId) return c;
          const next: ChatItem = { ...c };
          if (markedUnread) next.markedUnread = true;
          else delete next.markedUnread;
          return next;
        }),
      }));
    deps.api
      .patchConversation(convId, { markedUnread: false })
      .then((answer) => setMarked((answer as { markedUnread?: unknown })?.markedUnread === true))
      .catch(() => setMarked(true));
  }
}

// The retrying single-flight runner behind the chat-list refresh lives with the store's models.
export { createRetryKicker, type RetryKicker, type RetryKickerOptions } from '../model/retryKicker';
