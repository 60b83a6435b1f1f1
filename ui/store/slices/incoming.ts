// The incoming side of the message history: new messages in sequence order (pushed or caught
// up), edits and deletions, reaction changes and the delivered catch-up after a list refresh.
import { translate } from '../../resources/i18n';
import {
  formatListTime,
  initials,
  tickState,
  type ChatItem,
  type MessageRecord,
  type MessageView,
  type ReactionEntry,
} from '../../resources/presenters';
import { deps } from '../deps';
import { deletedMsgs, hiddenChats } from '../localKeys';
import { applyReactionCue, mergeMessageView, previewOf, recordToView } from '../model/messageView';
import { moduleState } from '../module';
import { msgdbUpsertRecords } from '../msgdb';
import type { AppState, GetState, SetState } from '../types';
import { madePreview } from './chatTexts';
import { refreshGroupAfterAvatarChange, scheduleRemovedSync } from './membership';
import { markReadIfFocused, refetchReadState } from './receipts';

export const TRIM_MESSAGES_ABOVE = 400;
export const TRIM_MESSAGES_TO = 150;
export const TASK_KINDS = new Set([
  'task_created',
  'task_created_assigned',
  'task_assigned',
  'task_unassigned',
  'task_completed',
  'task_reopened',
]);

type State = AppState;
type SystemParams = Record<string, unknown> | null | undefined;

const seqKey = (m: MessageView): number => (typeof m.seq === 'number' ? m.seq : Number.POSITIVE_INFINITY);

function sortBySeq(list: MessageView[]): MessageView[] {
  return list
    .map((m, i) => ({ m, i }))
    .sort((a, b) => seqKey(a.m) - seqKey(b.m) || a.i - b.i)
    .map((x) => x.m);
}

function chatOf(s: State, convId: string): ChatItem | undefined {
  return s.chats.find((c) => c.id === convId);
}

function isAppLocked(s: State): boolean {
  return s.locked || s.osLocked;
}

interface TaskNote {
  kind: string;
  params?: SystemParams;
}

// ---- new messages ----

export function applyIncomingMessages(
  convId: string,
  records: MessageRecord[],
  set: SetState,
  get: GetState,
  fromCatchUp = false,
): void {
  const me = get().me;
  if (!me) return;
  const myId = me.userId;
  // The cache keeps everything the server sent, deleted-for-me included.
  void msgdbUpsertRecords(records);
  const deletedForMe = new Set(deletedMsgs.read());
  const kept =
    deletedForMe.size === 0
      ? records
      : records.filter((r) => !(typeof r.id === 'string' && deletedForMe.has(r.id)));
  if (kept.length === 0) return;

  let newName: string | undefined;
  let avatar: 'removed' | 'set' | undefined;
  let membershipChanged = false;
  let taskChanged = false;
  const taskNotes: TaskNote[] = [];
  for (const r of kept) {
    const system = r.extraData?.system;
    if (!system) continue;
    const params = system.params ?? {};
    if (system.kind === 'group_renamed' && typeof params.name === 'string') newName = params.name;
    else if (system.kind === 'group_avatar_changed') avatar = params.action === 'removed' ? 'removed' : 'set';
    else if (system.kind === 'member_removed' || system.kind === 'member_left') membershipChanged = true;
    else if (TASK_KINDS.has(system.kind)) {
      taskChanged = true;
      if (!fromCatchUp && !r.deletedAt) taskNotes.push({ kind: system.kind, params: system.params });
    }
  }
  if (taskChanged) get().invalidateConvTasks(convId);

  const state = get();
  const chat = chatOf(state, convId);
  const lastRead = chat?.myLastReadSeq ?? 0;
  let list = [...(state.msgs[convId] ?? [])];
  let maxSeq = 0;
  const deletedSeqs: number[] = [];
  const seqs: number[] = [];
  let newUnread = 0;
  let mention = false;
  let notifyAbout: MessageView | undefined;
  let refetch = false;
  let resort = false;
  let lastView: MessageView | undefined;
  let lastRecord: MessageRecord | undefined;
  // A catch-up brings thousands of records into a list of as many: each is found through an
  // index by id and by client id, and new ones are appended, the list sorted once at the end
  // only when one arrived out of order.
  const indexById = new Map<string, number>();
  const indexByCmid = new Map<string, number>();
  const note = (m: MessageView, i: number) => {
    if (!indexById.has(m.id)) indexById.set(m.id, i);
    if (m.cmid && !indexByCmid.has(m.cmid)) indexByCmid.set(m.cmid, i);
  };
  list.forEach(note);
  let unordered = false;
  for (const r of kept) {
    const v = recordToView(r, myId);
    if (typeof r.seq === 'number') {
      seqs.push(r.seq);
      if (r.seq > maxSeq) maxSeq = r.seq;
      if (r.deletedAt) deletedSeqs.push(r.seq);
    }
    lastView = v;
    lastRecord = r;
    const byId = indexById.get(v.id);
    if (byId !== undefined) {
      list[byId] = mergeMessageView(list[byId], v);
      continue;
    }
    const cmid = r.clientMessageId;
    const byCmid = cmid ? indexByCmid.get(cmid) : undefined;
    if (byCmid !== undefined) {
      const loaded = list[byCmid];
      const merged: MessageView = { ...loaded, ...v };
      if (!v.reply && loaded.reply) merged.reply = loaded.reply;
      if (!v.file && loaded.file) merged.file = loaded.file;
      if (!v.img && loaded.img) merged.img = loaded.img;
      const pending = loaded.state === 'failed' || loaded.state === 'sending' || loaded.state === 'queued';
      merged.state = pending ? 'sent' : loaded.state;
      if (merged.state === undefined) delete merged.state;
      list[byCmid] = merged;
      // The entry now goes by the server's id; its earlier id leads to another entry, if one has it.
      if (loaded.id !== merged.id && indexById.get(loaded.id) === byCmid) {
        indexById.delete(loaded.id);
        const other = list.findIndex((m) => m.id === loaded.id);
        if (other >= 0) indexById.set(loaded.id, other);
      }
      indexById.set(merged.id, byCmid);
      resort = true;
      continue;
    }
    // A new message's view is its own, fresh from recordToView: it joins the list as it is.
    if (!v.in && typeof v.seq === 'number' && chat) v.state = tickState(v.seq, chat);
    if (list.length > 0 && seqKey(list[list.length - 1]) > seqKey(v)) unordered = true;
    list.push(v);
    note(v, list.length - 1);
    const countable = { seq: v.seq, incoming: v.in, system: !!v.system };
    if (deps.notifications.isCountableIncoming(countable, lastRead, fromCatchUp)) {
      newUnread += 1;
      notifyAbout = v;
      if ((v.mentions ?? []).some((m) => m.userId === myId)) mention = true;
    } else if (fromCatchUp && v.in && !v.system && typeof v.seq === 'number' && v.seq > lastRead) {
      refetch = true;
    }
  }
  // My own message whose server copy arrived first now has its seq: keep the list in order. The
  // sort is stable, so equal seqs keep the order one insertion after another would give them.
  if (resort || unordered) list = sortBySeq(list);

  if (deletedSeqs.length > 0) deps.notifications.dismissNotificationsFor(convId, deletedSeqs);

  let trimmed = false;
  if (state.sel !== convId && list.length > TRIM_MESSAGES_ABOVE) {
    list = list.slice(-TRIM_MESSAGES_TO);
    trimmed = true;
  }

  const focused = state.windowFocused && state.sel === convId && !isAppLocked(state);
  let nextChat: ChatItem | undefined;
  if (chat && lastView && lastRecord) {
    const mine = lastRecord.senderId === myId;
    const shown = lastView;
    nextChat = {
      ...chat,
      last: madePreview(convId, () => previewOf(shown, mine, chat.group ? shown.who : null)),
      time: formatListTime(lastRecord.createdAt),
      lastSeq: Math.max(chat.lastSeq ?? 0, maxSeq),
      unread: focused ? 0 : (chat.unread ?? 0) + newUnread,
    };
    if (lastRecord.createdAt !== undefined) nextChat.lastActivityAt = lastRecord.createdAt;
    else delete nextChat.lastActivityAt;
    // myLastReadSeq stays where it is: marking read below raises it and tells the server.
    if (!focused && (chat.unreadMention || mention)) nextChat.unreadMention = true;
    else delete nextChat.unreadMention;
    if (chat.group && newName !== undefined) {
      nextChat.name = newName;
      nextChat.initials = initials(newName);
    }
    if (chat.group && avatar === 'removed') delete nextChat.avatarUrl;
    hiddenChats.remove(convId);
    const finalChat = nextChat;
    const finalList = list;
    set((s) => {
      const out: Partial<State> = {
        msgs: { ...s.msgs, [convId]: finalList },
        chats: s.chats.map((c) => (c.id === convId ? finalChat : c)),
      };
      if (!focused && newUnread > 0 && s.unreadMarker[convId] === undefined)
        out.unreadMarker = { ...s.unreadMarker, [convId]: lastRead };
      if (trimmed) out.historyDone = { ...s.historyDone, [convId]: false };
      if (newUnread > 0 && convId in s.reactionCues) {
        const cues = { ...s.reactionCues };
        delete cues[convId];
        out.reactionCues = cues;
      }
      return out;
    });
  } else {
    const finalList = list;
    set((s) => {
      const out: Partial<State> = { msgs: { ...s.msgs, [convId]: finalList } };
      if (trimmed) out.historyDone = { ...s.historyDone, [convId]: false };
      return out;
    });
    void get().refreshConversations();
  }

  if (kept.some((r) => r.senderId !== myId)) {
    deps.realtime.socketEmit('msg:delivered', { convId, upToSeq: maxSeq }).catch(() => {});
    if (focused) markReadIfFocused(convId, set, get);
  }

  deps.realtime.advanceCursorContiguous(convId, seqs, maxSeq).catch(() => {});
  if (chat && refetch) refetchReadState(convId, set, get);

  if (avatar === 'set') void refreshGroupAfterAvatarChange(convId, set, get);
  if (membershipChanged) scheduleRemovedSync(set, get);

  const listed = chatOf(get(), convId) ?? nextChat;
  if (notifyAbout && !notifyAbout.deletedAt && nextChat && listed) {
    void deps.notifications.notifyMessage(listed, notifyAbout);
  }
  if (nextChat && listed)
    for (const note of taskNotes) void deps.notifications.notifyTaskAssigned(listed, note);
}

// ---- updates and reactions ----

export function applyMessageUpdate(record: MessageRecord, set: SetState, get: GetState): void {
  const me = get().me;
  if (!me) return;
  const convId = record.convId ?? '';
  if (typeof record.updatedSeq === 'number')
    deps.realtime.noteUpdateCursor(convId, record.updatedSeq).catch(() => {});
  void msgdbUpsertRecords([record]);
  if (record.deletedAt && typeof record.seq === 'number')
    deps.notifications.dismissNotificationsFor(convId, [record.seq]);
  const v = recordToView(record, me.userId);
  set((s) => {
    const out: Partial<State> = {};
    const list = s.msgs[convId];
    const i = list ? list.findIndex((m) => m.id === v.id) : -1;
    if (list && i >= 0) {
      const next = list.slice();
      next[i] = mergeMessageView(list[i], v);
      out.msgs = { ...s.msgs, [convId]: next };
    }
    const chat = chatOf(s, convId);
    if (chat && typeof record.seq === 'number' && record.seq === chat.lastSeq) {
      const mine = record.senderId === me.userId;
      const last = madePreview(convId, () => previewOf(v, mine, chat.group ? v.who : null));
      out.chats = s.chats.map((c) => (c.id === convId ? { ...c, last } : c));
    }
    return out;
  });
}

export interface ReactionEvent {
  convId: string;
  messageId: string;
  userId?: string;
  emoji: string;
  op: string;
  updateSeq?: number;
}

export function applyReactionEvent(raw: unknown, set: SetState, get: GetState): void {
  const me = get().me;
  if (!me || !raw || typeof raw !== 'object') return;
  const ev = raw as ReactionEvent;
  if (typeof ev.convId !== 'string' || typeof ev.messageId !== 'string' || typeof ev.emoji !== 'string')
    return;
  if (typeof ev.updateSeq === 'number')
    deps.realtime.noteUpdateCursor(ev.convId, ev.updateSeq).catch(() => {});
  const mine = ev.userId === me.userId;
  const list = get().msgs[ev.convId];
  if (!list) return;
  const i = list.findIndex((m) => m.id === ev.messageId);
  if (i < 0) return;
  const message = list[i];
  const reactions = nextReactions(message.reactions, ev.emoji, ev.op === 'add', mine);
  if (reactions === null) return;
  const updated: MessageView = { ...message };
  if (reactions.length === 0) delete updated.reactions;
  else updated.reactions = reactions;
  set((s) => {
    const current = s.msgs[ev.convId];
    if (!current) return {};
    const next = current.map((m) => (m.id === ev.messageId ? updated : m));
    const out: Partial<State> = { msgs: { ...s.msgs, [ev.convId]: next } };
    const cues = applyReactionCue(s, {
      convId: ev.convId,
      isMine: !message.in,
      reactorId: ev.userId,
      op: ev.op === 'add' ? 'add' : 'remove',
      emoji: ev.emoji,
      count: 1,
    });
    if (cues) out.reactionCues = cues;
    return out;
  });
}

/** The reaction list after one change, or null when nothing changes. */
export function nextReactions(
  current: readonly ReactionEntry[] | undefined,
  emoji: string,
  add: boolean,
  mine: boolean,
): ReactionEntry[] | null {
  const list = (current ?? []).map((r) => ({ ...r }));
  const i = list.findIndex((r) => r.emoji === emoji);
  if (add) {
    if (i < 0) list.push({ emoji, count: 1, mine });
    else if (mine && list[i].mine) return null;
    else {
      list[i].count += 1;
      if (mine) list[i].mine = true;
    }
    return list;
  }
  if (i < 0) return null;
  if (mine && !list[i].mine) return null;
  list[i].count -= 1;
  if (list[i].count <= 0) list.splice(i, 1);
  else if (mine) list[i].mine = false;
  return list;
}

const REACT_ERRORS: Record<string, string> = {
  RATE_LIMITED: 'chat:reactErr.rateLimited',
  NOT_REACTABLE: 'chat:reactErr.notReactable',
  MESSAGE_NOT_FOUND: 'chat:reactErr.messageNotFound',
};
const EDIT_ERRORS: Record<string, string> = {
  RATE_LIMITED: 'chat:reactErr.rateLimited',
  MESSAGE_NOT_FOUND: 'chat:reactErr.messageNotFound',
  EDIT_WINDOW_EXPIRED: 'chat:editErr.windowExpired',
  NOT_OWN_MESSAGE: 'chat:editErr.notOwn',
  NOT_EDITABLE: 'chat:editErr.notEditable',
};

export function reactionErrorKey(code: unknown): string {
  return (
    (typeof code === 'string' && Object.hasOwn(REACT_ERRORS, code) && REACT_ERRORS[code]) ||
    'chat:toast.reactSendFailed'
  );
}

export function editErrorKey(code: unknown): string {
  return (
    (typeof code === 'string' && Object.hasOwn(EDIT_ERRORS, code) && EDIT_ERRORS[code]) ||
    'chat:toast.editSendFailed'
  );
}

export const reactionErrorText = (code: unknown): string => translate(reactionErrorKey(code));
export const editErrorText = (code: unknown): string => translate(editErrorKey(code));

// ---- delivered catch-up ----

export async function sendDeliveredCatchUp(chats: readonly ChatItem[]): Promise<void> {
  const sends = chats.map(async (c) => {
    const lastSeq = c.lastSeq ?? 0;
    if (!(lastSeq > 0) || (c.myLastReadSeq ?? 0) >= lastSeq) return;
    if ((moduleState.deliveredUpTo.get(c.id) ?? 0) >= lastSeq) return;
    try {
      const ack = (await deps.realtime.socketEmit('msg:delivered', { convId: c.id, upToSeq: lastSeq })) as {
        ok?: unknown;
        deferred?: unknown;
      } | null;
      // A deferred answer only means it was queued for the next connection.
      if (ack?.ok === true && ack.deferred !== true && (moduleState.deliveredUpTo.get(c.id) ?? 0) < lastSeq)
        moduleState.deliveredUpTo.set(c.id, lastSeq);
    } catch {
      // The next refresh tries again.
    }
  });
  await Promise.all(sends);
}
