// My own messages: sending through the socket core's persistent queue, retries and forwards,
// edits, reactions, deletion for me and for everyone, drafts and the typing signal.
import { translate } from '../../resources/i18n';
import { formatListTime, formatTime, type ChatItem, type MessageView } from '../../resources/presenters';
import { NotConnectedError } from '../../realtime/protocol';
import { deps, type OutgoingMessage } from '../deps';
import { deletedMsgs, drafts as draftsKey } from '../localKeys';
import { findMessageIn, viewToRecord } from '../model/messageView';
import { moduleState } from '../module';
import { msgdbUpsertRecords } from '../msgdb';
import type { AppState, GetState, MessagingActions, SetState, Slice } from '../types';
import { madePreview } from './chatTexts';
import { applyReactionEvent, editErrorText, reactionErrorText } from './incoming';

export const DELETE_WINDOW_MS = 7_200_000;
export const TYPING_STOP_MS = 4000;

// The chat list's line after my own send, edit or deletion ("Siz: …"), in the language in force.
const minePreview = (text: string) => () => translate('chat:preview.mine', { onizleme: text });
const mineDeletedPreview = () => translate('chat:preview.mine', { onizleme: translate('chat:msg.deleted') });

type State = AppState;
type Ack = { ok?: unknown; code?: unknown; data?: Record<string, unknown> };

const DELETE_ERRORS: Record<string, string> = {
  DELETE_WINDOW_EXPIRED: 'errors:delete.windowExpired',
  NOT_OWN_MESSAGE: 'errors:delete.notOwn',
  ALREADY_DELETED: 'errors:delete.alreadyDeleted',
  MESSAGE_NOT_FOUND: 'errors:delete.notFound',
  NOT_CONNECTED: 'errors:delete.offline',
  TIMEOUT: 'errors:delete.offline',
};

export function deleteErrorText(code: unknown): string {
  const key = typeof code === 'string' && Object.hasOwn(DELETE_ERRORS, code) ? DELETE_ERRORS[code] : null;
  return translate(key ?? 'errors:delete.generic');
}

export function canDeleteForEveryone(view: MessageView, now = Date.now()): boolean {
  if (view.in || typeof view.seq !== 'number' || view.deletedAt || view.system) return false;
  const sent = Date.parse(view.sentAt ?? '');
  if (!Number.isFinite(sent)) return false;
  return now - sent < DELETE_WINDOW_MS;
}

// ---- typing (module state: one composer per page) ----

let typingConvId: string | null = null;
let typingStopTimer: ReturnType<typeof setTimeout> | null = null;

function stopTyping(): void {
  if (typingStopTimer) clearTimeout(typingStopTimer);
  typingStopTimer = null;
  if (typingConvId === null) return;
  const convId = typingConvId;
  typingConvId = null;
  deps.realtime.socketEmit('typing:stop', { convId }).catch(() => {});
}

/** Forgets the typing signal's timer (sign-out, tests). */
export function resetTypingSignal(): void {
  if (typingStopTimer) clearTimeout(typingStopTimer);
  typingStopTimer = null;
  typingConvId = null;
}

// ---- helpers ----

const newId = (): string => crypto.randomUUID();
const isSending = (s: State) => s.conn === 'connected' || s.conn === 'flash';

function optimistic(s: State, now: number, fields: Partial<MessageView>): MessageView {
  const id = newId();
  const sentAt = new Date(now).toISOString();
  return {
    id,
    cmid: id,
    in: false,
    senderId: s.me?.userId ?? '',
    sentAt,
    time: formatTime(sentAt),
    state: isSending(s) ? 'sending' : 'queued',
    ...fields,
  };
}

function withPreview(chat: ChatItem, last: string, now: number): ChatItem {
  const at = new Date(now).toISOString();
  return { ...chat, last, time: formatListTime(at), lastActivityAt: at };
}

function previewChats(chats: ChatItem[], convId: string, make: () => string, now: number): ChatItem[] {
  if (!chats.some((c) => c.id === convId)) return chats;
  const last = madePreview(convId, make);
  return chats.map((c) => (c.id === convId ? withPreview(c, last, now) : c));
}

function patchById(
  set: SetState,
  convId: string,
  match: (m: MessageView) => boolean,
  patch: (m: MessageView) => MessageView,
): void {
  set((s) => {
    const list = s.msgs[convId];
    if (!list || !list.some(match)) return {};
    return { msgs: { ...s.msgs, [convId]: list.map((m) => (match(m) ? patch(m) : m)) } };
  });
}

function markFailed(set: SetState, convId: string, cmid: string): void {
  patchById(
    set,
    convId,
    (m) => m.cmid === cmid,
    (m) => ({ ...m, state: 'failed' }),
  );
}

function enqueue(set: SetState, input: OutgoingMessage & { clientMessageId: string }): void {
  moduleState.pendingAcks.set(input.clientMessageId, input.conversationId);
  deps.realtime
    .socketSendMessage(input)
    .catch(() => markFailed(set, input.conversationId, input.clientMessageId));
}

const notConnected = (err: unknown) =>
  err instanceof NotConnectedError || (err instanceof Error && err.name === 'NotConnectedError');

function storeMine(get: GetState, convId: string, view: MessageView): void {
  const me = get().me;
  if (!me) return;
  void msgdbUpsertRecords([viewToRecord(convId, view, { userId: me.userId, name: me.name })]);
}

function isLastOf(s: State, convId: string, view: MessageView): boolean {
  const chat = s.chats.find((c) => c.id === convId);
  return !!chat && typeof view.seq === 'number' && view.seq === chat.lastSeq;
}

export const messagingSlice: Slice<MessagingActions> = (set, get) => {
  const toast = (text: string) => get().showToast(text);

  return {
    sendMessage(text, mentions) {
      const s = get();
      const convId = s.sel;
      if (!convId) return;
      const now = deps.now();
      const reply = s.replyTo;
      const fields: Partial<MessageView> = { text };
      if (mentions && mentions.length > 0) fields.mentions = mentions;
      if (reply) fields.reply = { id: reply.msgId, name: reply.name, text: reply.text };
      const view = optimistic(s, now, fields);
      moduleState.pendingAcks.set(view.id, convId);
      if (typingConvId === convId) stopTyping();
      set((st) => ({
        replyTo: null,
        msgs: { ...st.msgs, [convId]: [...(st.msgs[convId] ?? []), view] },
        chats: previewChats(st.chats, convId, minePreview(text), now),
      }));
      const input: OutgoingMessage & { clientMessageId: string } = {
        conversationId: convId,
        body: text,
        type: 'text',
        clientMessageId: view.id,
      };
      if (reply) input.replyTo = reply.msgId;
      if (fields.mentions) input.mentions = fields.mentions;
      enqueue(set, input);
    },

    retryMessage(msgId) {
      const s = get();
      const convId = s.sel;
      if (!convId) return;
      const view = (s.msgs[convId] ?? []).find((m) => m.id === msgId);
      if (!view || !view.cmid || !(view.text || view.forwardOf)) return;
      const cmid = view.cmid;
      patchById(
        set,
        convId,
        (m) => m.cmid === cmid,
        (m) => ({ ...m, state: 'sending' }),
      );
      const input: OutgoingMessage & { clientMessageId: string } = {
        conversationId: convId,
        body: view.text ?? '',
        type: view.forwardOf && (view.file || view.img) ? 'file' : 'text',
        clientMessageId: cmid,
      };
      if (view.forwardOf) input.forwardOf = view.forwardOf;
      enqueue(set, input);
    },

    forwardTo(convIds) {
      const s = get();
      const payload = s.forwardPayload;
      if (!payload) return;
      set({ dialog: null, forwardPayload: null });
      const source = payload.srcMsgId ? findMessageIn(s.msgs, payload.srcMsgId) : undefined;
      const attachment = !!source && !!(source.file || source.img);
      const fromName = source?.forwardedFrom ?? (source?.in ? (source.who ?? '') : (s.me?.name ?? ''));
      const now = deps.now();
      for (const convId of convIds) {
        const fields: Partial<MessageView> = {
          text: attachment ? source?.text : (source?.text ?? payload.text ?? payload.label),
          forwardedFrom: fromName,
        };
        if (!fields.text) delete fields.text;
        if (source?.file) fields.file = source.file;
        if (source?.img) fields.img = source.img;
        if (payload.srcMsgId) fields.forwardOf = payload.srcMsgId;
        const view = optimistic(get(), now, fields);
        set((st) => ({
          msgs: { ...st.msgs, [convId]: [...(st.msgs[convId] ?? []), view] },
          chats: previewChats(st.chats, convId, minePreview(payload.label), now),
        }));
        const input: OutgoingMessage & { clientMessageId: string } = {
          conversationId: convId,
          clientMessageId: view.id,
          type: attachment ? 'file' : 'text',
          body: payload.text ?? '',
        };
        if (payload.srcMsgId) input.forwardOf = payload.srcMsgId;
        enqueue(set, input);
      }
    },

    async editMessage(convId, msgId, text, mentions) {
      const body: Record<string, unknown> = { convId, messageId: msgId, body: text };
      if (mentions && mentions.length > 0) body.mentions = mentions;
      let ack: Ack;
      try {
        ack = ((await deps.realtime.socketEmit('msg:edit', body)) ?? {}) as Ack;
      } catch (err) {
        toast(
          translate(notConnected(err) ? 'chat:toast.editSendFailedOffline' : 'chat:toast.editSendFailed'),
        );
        return false;
      }
      if (ack.ok !== true) {
        toast(editErrorText(ack.code));
        return false;
      }
      const editedAt =
        typeof ack.data?.editedAt === 'string' ? ack.data.editedAt : new Date(deps.now()).toISOString();
      const now = deps.now();
      let updated: MessageView | undefined;
      set((s) => {
        const list = s.msgs[convId];
        const i = list ? list.findIndex((m) => m.id === msgId) : -1;
        if (!list || i < 0) return {};
        const next: MessageView = { ...list[i], text, editedAt };
        if (mentions && mentions.length > 0) next.mentions = mentions;
        else delete next.mentions;
        updated = next;
        const out: Partial<State> = {
          msgs: { ...s.msgs, [convId]: list.map((m, j) => (j === i ? next : m)) },
        };
        if (isLastOf(s, convId, next)) out.chats = previewChats(s.chats, convId, minePreview(text), now);
        return out;
      });
      if (updated) storeMine(get, convId, updated);
      return true;
    },

    async reactToMessage(convId, msgId, emoji) {
      const s = get();
      const me = s.me;
      const view = (s.msgs[convId] ?? []).find((m) => m.id === msgId);
      if (!me || !view || view.deletedAt || typeof view.seq !== 'number') return;
      const had = (view.reactions ?? []).some((r) => r.emoji === emoji && r.mine);
      const op = had ? 'remove' : 'add';
      const apply = (which: string) =>
        applyReactionEvent(
          {
            convId,
            messageId: msgId,
            userId: me.userId,
            emoji,
            op: which,
            at: new Date(deps.now()).toISOString(),
          },
          set,
          get,
        );
      const undo = () => apply(op === 'add' ? 'remove' : 'add');
      apply(op);
      let ack: Ack;
      try {
        ack = ((await deps.realtime.socketEmit('msg:react', { convId, messageId: msgId, emoji, op })) ??
          {}) as Ack;
      } catch (err) {
        undo();
        toast(
          translate(notConnected(err) ? 'chat:toast.reactSendFailedOffline' : 'chat:toast.reactSendFailed'),
        );
        return;
      }
      if (ack.ok !== true) {
        undo();
        toast(reactionErrorText(ack.code));
      }
    },

    deleteMessage(msgId) {
      deletedMsgs.add(msgId);
      const convId = get().sel;
      if (!convId) return;
      set((s) => {
        const list = s.msgs[convId];
        if (!list || !list.some((m) => m.id === msgId)) return {};
        return { msgs: { ...s.msgs, [convId]: list.filter((m) => m.id !== msgId) } };
      });
    },

    async deleteForEveryone(convId, msgId) {
      const view = (get().msgs[convId] ?? []).find((m) => m.id === msgId);
      if (!view || view.in || typeof view.seq !== 'number' || view.deletedAt) return;
      const ack = await deps.realtime.emitMessageDelete(convId, msgId);
      if (!ack.ok) {
        toast(deleteErrorText(ack.code));
        return;
      }
      const deletedAt =
        typeof ack.data?.deletedAt === 'string' ? ack.data.deletedAt : new Date(deps.now()).toISOString();
      const now = deps.now();
      let updated: MessageView | undefined;
      set((s) => {
        const list = s.msgs[convId];
        const i = list ? list.findIndex((m) => m.id === msgId) : -1;
        if (!list || i < 0) return {};
        const next: MessageView = { ...list[i], deletedAt };
        delete next.text;
        delete next.mentions;
        delete next.reactions;
        updated = next;
        const out: Partial<State> = {
          msgs: { ...s.msgs, [convId]: list.map((m, j) => (j === i ? next : m)) },
        };
        if (isLastOf(s, convId, next)) out.chats = previewChats(s.chats, convId, mineDeletedPreview, now);
        return out;
      });
      if (updated) storeMine(get, convId, updated);
    },

    setDraft(convId, text) {
      const current = get().drafts;
      let next: Record<string, string>;
      if (text.trim() !== '') {
        if (current[convId] === text) return;
        next = { ...current, [convId]: text };
      } else if (convId in current) {
        next = { ...current };
        delete next[convId];
      } else return;
      set({ drafts: draftsKey.write(next) });
    },

    notifyTyping() {
      const convId = get().sel;
      if (!convId) return;
      if (typingConvId !== convId) {
        typingConvId = convId;
        deps.realtime.socketEmit('typing:start', { convId }).catch(() => {});
      }
      if (typingStopTimer) clearTimeout(typingStopTimer);
      typingStopTimer = setTimeout(() => {
        typingStopTimer = null;
        stopTyping();
      }, TYPING_STOP_MS);
    },
  };
};
