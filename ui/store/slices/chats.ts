// The chat list: refresh and merge, selection, read marks and the per-conversation flags, all
// optimistic and restored when the server refuses or cannot be reached.
import { translate } from '../../resources/i18n';
import type { ChatItem, ConversationRecord } from '../../resources/presenters';
import { catchUpConversationChanges } from '../changes';
import { deps } from '../deps';
import { emitQuietly, without } from '../helpers';
import { hiddenChats, hiddenMigration, keptNewChats } from '../localKeys';
import { orderChats, mergeChatList } from '../model/chats';
import { moduleState } from '../module';
import { flushUnreadBatches, seedNotifiedUpTo } from '../notify';
import type { ChatListActions, GetState, SetState, Slice } from '../types';
import { localizedChatItem, remakeChatTexts } from './chatTexts';

const KEEP_LOADED_ABOVE = 400;
const KEEP_ON_LEAVE = 150;
const MUTE_8H_MS = 28_800_000;
const MUTE_1W_MS = 604_800_000;

type Flag = 'pinned' | 'muted' | 'unreadMention' | 'markedUnread' | 'archived' | 'favorite';
type ChatPatch = Partial<Record<Flag, boolean>> & { mutedUntil?: string | null };

// Flags are true or absent, never false; a null mute end removes the field.
export function withFlags(chat: ChatItem, patch: ChatPatch): ChatItem {
  const next: ChatItem = { ...chat };
  for (const [key, value] of Object.entries(patch)) {
    if (key === 'mutedUntil') {
      if (typeof value === 'string' && value) next.mutedUntil = value;
      else delete next.mutedUntil;
    } else if (value === true) next[key as Flag] = true;
    else delete next[key as Flag];
  }
  return next;
}

function patchChat(set: SetState, convId: string, patch: ChatPatch): void {
  set((s) => ({ chats: s.chats.map((c) => (c.id === convId ? withFlags(c, patch) : c)) }));
}

const answerFlag = (answer: unknown, key: string): boolean =>
  !!answer && typeof answer === 'object' && (answer as Record<string, unknown>)[key] === true;

const answerText = (answer: unknown, key: string): string | null => {
  const v = answer && typeof answer === 'object' ? (answer as Record<string, unknown>)[key] : null;
  return typeof v === 'string' && v ? v : null;
};

async function refreshConversations(set: SetState, get: GetState): Promise<void> {
  const epoch = moduleState.sessionEpoch;
  const page = await deps.api.conversations(undefined, 100);
  // The list of a user who has signed out since.
  if (epoch !== moduleState.sessionEpoch) return;
  const records = (page.items ?? []) as unknown as ConversationRecord[];
  const hidden = new Set(hiddenChats.read());
  const listed: ConversationRecord[] = [];
  for (const conv of records) {
    if (!hidden.has(conv.id)) listed.push(conv);
    else if ((conv.unreadCount ?? 0) > 0) {
      // A hidden chat with news comes back for good.
      hiddenChats.remove(conv.id);
      listed.push(conv);
    }
  }
  const state = get();
  const myId = state.me?.userId ?? '';
  const items = listed.map((conv) => {
    const item = localizedChatItem(conv, myId);
    const p = item.peerUserId ? state.presence[item.peerUserId] : undefined;
    if (p) {
      item.online = p.online;
      item.status = p.status ?? null;
    }
    return item;
  });
  const merged = mergeChatList({
    server: items,
    local: get().chats,
    selId: get().sel,
    keptIds: keptNewChats.read(),
  });
  keptNewChats.removeAll(merged.releaseIds);
  if (merged.hydrateIds.length > 0) {
    void deps.pipelines.hydrateConversations(merged.hydrateIds, set, get).catch(() => {});
  }
  const serverIds = new Set(items.map((c) => c.id));
  set((s) => {
    let msgs = s.msgs;
    for (const chat of items) {
      const list = s.msgs[chat.id];
      if (!list) continue;
      const ticked = deps.pipelines.recomputeTicks(list, chat);
      if (ticked) {
        if (msgs === s.msgs) msgs = { ...s.msgs };
        msgs[chat.id] = ticked;
      }
    }
    return { chats: merged.chats, msgs };
  });
  for (const receipt of deps.pipelines.drainBufferedReceipts(new Set(merged.chats.map((c) => c.id)))) {
    deps.pipelines.applyReceipt(receipt, set, get);
  }
  await Promise.all(
    items.map(async (chat) => {
      try {
        if ((chat.lastSeq ?? 0) > 0 && (await deps.realtime.getConvCursor(chat.id)) === null) {
          await deps.realtime.setConvCursor(chat.id, chat.lastSeq as number);
        }
      } catch {
        // The next refresh seeds it.
      }
    }),
  );
  void catchUpConversationChanges(
    listed.filter((c) => serverIds.has(c.id)),
    set,
    get,
  );
  void deps.pipelines.sendDeliveredCatchUp(items).catch(() => {});
  void deps.pipelines.syncRemovedConversations(set, get).catch(() => {});
  seedNotifiedUpTo(get().chats);
  flushUnreadBatches();
}

export const chatsSlice: Slice<ChatListActions> = (set, get) => {
  const chatOf = (id: string) => get().chats.find((c) => c.id === id);
  const toast = (key: string) => get().showToast(translate(key));

  // One optimistic flag change: applied now, the server's answer adopted, the old value restored on failure.
  async function flagUpdate(
    convId: string,
    local: ChatPatch,
    body: Parameters<typeof deps.api.patchConversation>[1],
    adopt: (answer: unknown) => ChatPatch | null,
    failKey: string | null,
  ): Promise<void> {
    const chat = chatOf(convId);
    if (!chat) return;
    const before: ChatPatch = {};
    for (const key of Object.keys(local) as (keyof ChatPatch)[]) {
      (before as Record<string, unknown>)[key] =
        key === 'mutedUntil' ? (chat.mutedUntil ?? null) : chat[key] === true;
    }
    patchChat(set, convId, local);
    try {
      const answer = await deps.api.patchConversation(convId, body);
      const fromServer = adopt(answer);
      if (fromServer) patchChat(set, convId, fromServer);
    } catch {
      patchChat(set, convId, before);
      if (failKey) toast(failKey);
    }
  }

  return {
    refreshConversations: () => refreshConversations(set, get),

    remakeChatTexts() {
      set((s) => {
        const chats = remakeChatTexts(s.chats);
        return chats === s.chats ? {} : { chats };
      });
    },

    selectChat(convId) {
      if (convId !== null && !chatOf(convId)) {
        void deps.pipelines.openConversationById(convId, set, get).catch(() => {});
        return;
      }
      const prev = get().sel;
      if (prev !== null && prev !== convId) {
        emitQuietly('conv:leave', { convId: prev });
        const loaded = get().msgs[prev];
        if (loaded && loaded.length > KEEP_LOADED_ABOVE) {
          set((s) => ({
            msgs: { ...s.msgs, [prev]: loaded.slice(-KEEP_ON_LEAVE) },
            historyDone: { ...s.historyDone, [prev]: false },
          }));
        }
      }
      set((s) => {
        const next: Partial<typeof s> = {
          sel: convId,
          tab: 'chats',
          switcherOpen: false,
          replyTo: null,
          editing: null,
          chatSearch: null,
          pendingAttach: null,
          jump: null,
        };
        if (convId !== null) {
          const chat = s.chats.find((c) => c.id === convId)!;
          next.unreadMarker =
            (chat.unread ?? 0) > 0
              ? { ...s.unreadMarker, [convId]: chat.myLastReadSeq ?? 0 }
              : without(s.unreadMarker, convId);
          next.reactionCues = without(s.reactionCues, convId);
        }
        return next;
      });
      if (convId === null) return;
      void get().loadMessages(convId);
      emitQuietly('conv:join', { convId });
      deps.pipelines.markReadIfFocused(convId, set, get);
    },

    async goToChatFromFile(convId) {
      if (chatOf(convId)) {
        get().selectChat(convId);
        return;
      }
      hiddenChats.remove(convId);
      set({ tab: 'chats', sel: convId });
      try {
        await get().refreshConversations();
      } catch {
        // Selecting fetches the conversation by itself when the list still lacks it.
      }
      get().selectChat(convId);
    },

    selectAdjacentChat(step) {
      const list = orderChats(get().chats.filter((c) => !c.archived));
      if (list.length === 0) return;
      if (get().tab !== 'chats') set({ tab: 'chats' });
      const sel = get().sel;
      const i = list.findIndex((c) => c.id === sel);
      const target =
        i < 0 ? (step > 0 ? 0 : list.length - 1) : Math.min(list.length - 1, Math.max(0, i + step));
      if (list[target].id === sel) return;
      get().selectChat(list[target].id);
    },

    selectNextUnread() {
      const list = orderChats(get().chats.filter((c) => !c.archived));
      if (list.length === 0) return;
      if (get().tab !== 'chats') set({ tab: 'chats' });
      const i = list.findIndex((c) => c.id === get().sel);
      const start = i < 0 ? 0 : i;
      for (let k = 1; k <= list.length; k++) {
        const chat = list[(start + k) % list.length];
        if ((chat.unread ?? 0) > 0) {
          get().selectChat(chat.id);
          return;
        }
      }
    },

    markChatRead(convId) {
      const s = get();
      const id = convId ?? s.sel;
      const chat = id ? chatOf(id) : undefined;
      if (!id || !chat || s.locked || s.osLocked) return;
      const lastSeq = chat.lastSeq ?? 0;
      const news = lastSeq > (chat.myLastReadSeq ?? 0);
      const marked = chat.markedUnread === true;
      if (!news && !(chat.unread ?? 0) && !chat.unreadMention && !marked && !s.reactionCues[id]) return;
      set((st) => ({
        chats: st.chats.map((c) =>
          c.id === id
            ? withFlags(
                { ...c, unread: 0, myLastReadSeq: lastSeq },
                { unreadMention: false, markedUnread: false },
              )
            : c,
        ),
        unreadMarker: without(st.unreadMarker, id),
        reactionCues: without(st.reactionCues, id),
      }));
      if (news) {
        emitQuietly('msg:read', { convId: id, upToSeq: lastSeq });
      } else if (marked) {
        void deps.api.patchConversation(id, { markedUnread: false }).then(
          (answer) => patchChat(set, id, { markedUnread: answerFlag(answer, 'markedUnread') }),
          () => patchChat(set, id, { markedUnread: true }),
        );
      }
    },

    async markUnread(convId) {
      const chat = chatOf(convId);
      if (!chat || chat.markedUnread) return;
      await flagUpdate(
        convId,
        { markedUnread: true },
        { markedUnread: true },
        (a) => ({ markedUnread: answerFlag(a, 'markedUnread') }),
        'errors:offlineMarkFailed',
      );
    },

    async togglePin(convId) {
      const on = !chatOf(convId)?.pinned;
      await flagUpdate(convId, { pinned: on }, { pinned: on }, () => null, null);
    },

    async toggleFavorite(convId) {
      const on = !chatOf(convId)?.favorite;
      await flagUpdate(
        convId,
        { favorite: on },
        { favorite: on },
        () => null,
        on ? 'errors:favoriteAddOffline' : 'errors:favoriteRemoveOffline',
      );
    },

    async toggleMute(convId) {
      const on = !chatOf(convId)?.muted;
      await flagUpdate(convId, { muted: on }, { muted: on }, () => null, null);
    },

    async setMuteDuration(convId, choice) {
      const adopt = (a: unknown) => ({
        muted: answerFlag(a, 'muted'),
        mutedUntil: answerText(a, 'mutedUntil'),
      });
      const fail = 'errors:offlineMuteFailed';
      if (choice === 'off') {
        await flagUpdate(
          convId,
          { muted: false, mutedUntil: null },
          { muted: false, mutedUntil: null } as never,
          adopt,
          fail,
        );
      } else if (choice === 'forever') {
        await flagUpdate(convId, { muted: true, mutedUntil: null }, { muted: true }, adopt, fail);
      } else {
        const until = new Date(deps.now() + (choice === '8h' ? MUTE_8H_MS : MUTE_1W_MS)).toISOString();
        await flagUpdate(convId, { muted: false, mutedUntil: until }, { mutedUntil: until }, adopt, fail);
      }
    },

    async setArchived(convId, archived) {
      const chat = chatOf(convId);
      if (!chat || !!chat.archived === archived) return;
      if (archived) {
        keptNewChats.removeAll([convId]);
        if (get().sel === convId) set({ sel: null, detailOpen: false });
      }
      await flagUpdate(
        convId,
        { archived },
        { archived },
        (a) => ({ archived: answerFlag(a, 'archived') }),
        archived ? 'chat:toast.archiveFailedOffline' : 'chat:toast.unarchiveFailedOffline',
      );
    },

    setArchivedView(on) {
      set(on ? { archivedView: true, tab: 'chats' } : { archivedView: false });
    },

    clearArchiveNotice() {
      set({ archiveNotice: 0 });
    },

    async migrateHiddenToArchive() {
      if (hiddenMigration.done()) return { migrated: 0, deferred: false };
      const hidden = hiddenChats.read();
      if (hidden.length === 0) {
        hiddenMigration.markDone();
        return { migrated: 0, deferred: false };
      }
      const outcomes = await Promise.allSettled(
        hidden.map((id) => deps.api.patchConversation(id, { archived: true })),
      );
      let migrated = 0;
      let deferred = false;
      for (const o of outcomes) {
        if (o.status === 'fulfilled') migrated += 1;
        // A conversation the server no longer has counts as done; an unreachable server does not.
        else if (!deps.isApiError(o.reason) || o.reason.status === 0 || o.reason.status >= 500)
          deferred = true;
      }
      if (deferred) return { migrated, deferred: true };
      hiddenChats.clear();
      hiddenMigration.markDone();
      if (migrated > 0) set({ archiveNotice: migrated });
      try {
        await get().refreshConversations();
      } catch {
        // The list refreshes again on the next confirmed connection.
      }
      return { migrated, deferred: false };
    },

    async deleteChat(convId) {
      hiddenChats.add(convId);
      keptNewChats.removeAll([convId]);
      set((s) => ({
        chats: s.chats.filter((c) => c.id !== convId),
        msgs: without(s.msgs, convId),
        ...(s.sel === convId ? { sel: null, detailOpen: false } : {}),
      }));
      try {
        await deps.api.deleteConversation(convId);
      } catch {
        toast('errors:chatDeleteUnsynced');
      }
    },
  };
};
