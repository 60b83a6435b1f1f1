// The store's handlers of realtime events that are not message history: connection status,
// typing, presence, conversation flags from other devices, and the send queue's answers. The
// bootstrap hands `realtimeHandlers` to the glue together with its own callbacks.
import { DEFAULT_STATUS_MESSAGE } from '../helpers';
import {
  tickState,
  type ChatItem,
  type DirectoryPerson,
  type MessageRecord,
} from '../../resources/presenters';
import type { RealtimeCallbacks } from '../deps';
import { hiddenChats } from '../localKeys';
import { viewToRecord } from '../model/messageView';
import { moduleState } from '../module';
import { msgdbUpsertRecords } from '../msgdb';
import { scheduleUnreadBatch } from '../notify';
import type { Presence } from '../state';
import type { AppState, GetState, SetState } from '../types';
import { applyReactionEvent } from './incoming';
import { onTyping, resetTypingTimers } from './typing';
import { applyReceipt, bufferReceipt, onReadSync, recomputeTicks, type ReceiptBuffer } from './receipts';

type State = AppState;
const asRecord = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
const has = (o: Record<string, unknown>, k: string) => Object.prototype.hasOwnProperty.call(o, k);

// ---- module state ----

export const receiptBuffer: ReceiptBuffer = new Map();

export function resetRealtimeHandlers(): void {
  resetTypingTimers();
  receiptBuffer.clear();
}

// ---- presence ----

interface Touched {
  online: boolean;
  status: string | null;
  carriesMessage: boolean;
  statusMessage: string;
}

function presenceEntry(prev: Presence | undefined, item: Record<string, unknown>): Presence {
  const text = (k: 'status' | 'statusMessage'): string | null =>
    has(item, k) ? ((item[k] as string | null | undefined) ?? null) : (prev?.[k] ?? null);
  return {
    online: item.online === true,
    lastSeen: typeof item.lastSeen === 'string' ? item.lastSeen : null,
    status: text('status'),
    statusMessage: text('statusMessage'),
  };
}

export function mergePresenceSnapshot(
  presence: Record<string, Presence>,
  items: readonly unknown[],
): { presence: Record<string, Presence>; touched: Map<string, Touched> } {
  const next = { ...presence };
  const touched = new Map<string, Touched>();
  for (const raw of items) {
    const item = asRecord(raw);
    if (typeof item.userId !== 'string' || item.userId === '') continue;
    const entry = presenceEntry(next[item.userId], item);
    next[item.userId] = entry;
    const before = touched.get(item.userId);
    const carries = has(item, 'statusMessage');
    touched.set(item.userId, {
      online: entry.online,
      status: entry.status,
      carriesMessage: carries || (before?.carriesMessage ?? false),
      statusMessage: carries ? ((item.statusMessage as string | null) ?? '') : (before?.statusMessage ?? ''),
    });
  }
  return { presence: next, touched };
}

const MY_STATUSES = new Set(['available', 'busy', 'dnd']);

function presenceChanges(
  s: State,
  presence: Record<string, Presence>,
  touched: Map<string, Touched>,
): Partial<State> {
  const out: Partial<State> = { presence };
  const dirHit = s.directory.some((p) => touched.has(p.userId));
  if (dirHit) {
    out.directory = s.directory.map((p) => {
      const t = touched.get(p.userId);
      if (!t) return p;
      const next: DirectoryPerson = { ...p, online: t.online, status: t.status };
      if (t.carriesMessage) next.statusMessage = t.statusMessage;
      return next;
    });
  }
  if (s.chats.some((c) => c.peerUserId && touched.has(c.peerUserId))) {
    out.chats = s.chats.map((c) => {
      const t = c.peerUserId ? touched.get(c.peerUserId) : undefined;
      return t ? { ...c, online: t.online, status: t.status } : c;
    });
  }
  const mine = s.me ? touched.get(s.me.userId) : undefined;
  if (mine) {
    if (mine.status && MY_STATUSES.has(mine.status)) out.myStatus = mine.status as State['myStatus'];
    if (mine.carriesMessage) out.statusMessage = mine.statusMessage || DEFAULT_STATUS_MESSAGE;
  }
  return out;
}

export function onPresence(raw: unknown, set: SetState): void {
  set((s) => {
    const { presence, touched } = mergePresenceSnapshot(s.presence, [raw]);
    if (touched.size === 0) return {};
    return presenceChanges(s, presence, touched);
  });
}

export function onPresenceSnapshot(items: readonly unknown[], set: SetState): void {
  if (!Array.isArray(items) || items.length === 0) return;
  set((s) => {
    const { presence, touched } = mergePresenceSnapshot(s.presence, items);
    if (touched.size === 0) return {};
    return presenceChanges(s, presence, touched);
  });
}

// ---- conversation flags from another device ----

export function onConvMeta(raw: unknown, set: SetState): void {
  const p = asRecord(raw);
  const convId = typeof p.convId === 'string' ? p.convId : '';
  if (!convId) return;
  const deletedSeq = typeof p.deletedSeq === 'number' ? p.deletedSeq : 0;
  if (deletedSeq > 0) {
    hiddenChats.add(convId);
    set((s) => {
      const msgs = { ...s.msgs };
      delete msgs[convId];
      const out: Partial<State> = { chats: s.chats.filter((c) => c.id !== convId), msgs };
      if (s.sel === convId) {
        out.sel = null;
        out.detailOpen = false;
      }
      return out;
    });
    return;
  }
  set((s) => ({
    chats: s.chats.map((c) => {
      if (c.id !== convId) return c;
      const next: ChatItem = { ...c };
      if (p.pinned === true) next.pinned = true;
      else delete next.pinned;
      if (p.muted === true) next.muted = true;
      else delete next.muted;
      if (has(p, 'favorite')) {
        if (p.favorite === true) next.favorite = true;
        else delete next.favorite;
      }
      return next;
    }),
  }));
}

// ---- the send queue's answers ----

export function onMessageAck(raw: unknown, set: SetState, get: GetState): void {
  const ack = asRecord(raw);
  const cmid = typeof ack.clientMessageId === 'string' ? ack.clientMessageId : '';
  const convId = moduleState.pendingAcks.get(cmid);
  if (!cmid || convId === undefined) return;
  moduleState.pendingAcks.delete(cmid);
  const serverSeq = typeof ack.serverSeq === 'number' ? ack.serverSeq : undefined;
  const serverId = typeof ack.serverMessageId === 'string' ? ack.serverMessageId : undefined;
  const s = get();
  const list = s.msgs[convId];
  const i = list ? list.findIndex((m) => m.cmid === cmid) : -1;
  const chat = s.chats.find((c) => c.id === convId);
  if (!list || i < 0) {
    if (chat && serverSeq !== undefined && serverSeq > (chat.lastSeq ?? 0))
      bumpLastSeq(convId, serverSeq, set);
    return;
  }
  const updated = { ...list[i] };
  if (serverId !== undefined) updated.id = serverId;
  if (serverSeq !== undefined) updated.seq = serverSeq;
  updated.state = chat && serverSeq !== undefined ? tickState(serverSeq, chat) : 'sent';
  const rest = list.filter((_, j) => j !== i);
  const next = [...rest, updated]
    .map((m, j) => ({ m, j }))
    .sort((a, b) => (a.m.seq ?? Infinity) - (b.m.seq ?? Infinity) || a.j - b.j)
    .map((x) => x.m);
  set((st) => {
    const out: Partial<State> = { msgs: { ...st.msgs, [convId]: next } };
    if (serverSeq !== undefined) {
      const c = st.chats.find((x) => x.id === convId);
      if (c && serverSeq > (c.lastSeq ?? 0))
        out.chats = st.chats.map((x) =>
          x.id === convId ? { ...x, lastSeq: serverSeq, myLastReadSeq: serverSeq } : x,
        );
    }
    return out;
  });
  const me = get().me;
  if (me && typeof updated.seq === 'number') {
    const rec: MessageRecord = viewToRecord(convId, updated, { userId: me.userId, name: me.name });
    void msgdbUpsertRecords([rec]);
  }
}

function bumpLastSeq(convId: string, seq: number, set: SetState): void {
  set((st) => ({
    chats: st.chats.map((x) => (x.id === convId ? { ...x, lastSeq: seq, myLastReadSeq: seq } : x)),
  }));
}

export function onMessageFailed(raw: unknown, set: SetState): void {
  const entry = asRecord(raw);
  const convId = typeof entry.conversationId === 'string' ? entry.conversationId : '';
  const cmid = typeof entry.clientMessageId === 'string' ? entry.clientMessageId : '';
  if (!convId || !cmid) return;
  set((s) => {
    const list = s.msgs[convId];
    if (!list || !list.some((m) => m.cmid === cmid)) return {};
    return {
      msgs: {
        ...s.msgs,
        [convId]: list.map((m) => (m.cmid === cmid ? { ...m, state: 'failed' as const } : m)),
      },
    };
  });
}

// ---- receipts and catch-up ----

export function onReceipt(raw: unknown, set: SetState, get: GetState): void {
  if (!applyReceipt(raw, set, get)) bufferReceipt(receiptBuffer, raw);
}

export function onSyncSettled(convId: string, set: SetState, get: GetState): void {
  const s = get();
  const chat = s.chats.find((c) => c.id === convId);
  const list = s.msgs[convId];
  if (chat && list && list.length > 0) {
    const next = recomputeTicks(list, chat);
    if (next) set((st) => ({ msgs: { ...st.msgs, [convId]: next } }));
  }
  scheduleUnreadBatch(convId);
}

/** The store's realtime callbacks built here; the bootstrap's own (status, messages, settings) stand beside them. */
export function realtimeHandlers(set: SetState, get: GetState): Partial<RealtimeCallbacks> {
  return {
    onReaction: (event: unknown) => applyReactionEvent(event, set, get),
    onReceipt: (receipt: unknown) => onReceipt(receipt, set, get),
    onReadSync: (event: unknown) => onReadSync(event, set, get),
    onTyping: (event: unknown) => onTyping(event, set, get),
    onPresence: (event: unknown) => onPresence(event, set),
    onConvMeta: (event: unknown) => onConvMeta(event, set),
    onMessageAck: (ack: unknown) => onMessageAck(ack, set, get),
    onMessageFailed: (entry: unknown) => onMessageFailed(entry, set),
    onSyncSettled: (convId: string) => onSyncSettled(convId, set, get),
  };
}
