// Message history: the cache's page at once, then the server's latest page merged over it; older
// pages on scrolling up; jumps to one message, loading the history between when needed.
import { without } from '../helpers';
import { translate } from '../../resources/i18n';
import {
  toMessageView,
  type MessageRecord,
  type MessageView,
  type ServerMessage,
} from '../../resources/presenters';
import { deps } from '../deps';
import { deletedMsgs } from '../localKeys';
import { backfillGaps, msgdbEpoch, msgdbLatestPage, msgdbRange, msgdbUpsertRecords } from '../msgdb';
import {
  filterCachedPage,
  historyExhausted,
  jumpRecord,
  lowestSeq,
  mergeFreshPage,
  messageWithFile,
  olderMayHoldFile,
  replyJumpTarget,
  sortMessages,
} from '../model/history';
import { recordToView } from '../model/messageView';
import { toMessageRecord } from '../model/records';
import { moduleState } from '../module';
import type { GetState, HistoryActions, SetState, Slice } from '../types';

export const PAGE = 50;
const WAIT_STEP_MS = 120;
const WAIT_LIMIT_MS = 5000;
const JUMP_RANGE_BEFORE = 20;
const JUMP_MAX_PAGES = 12;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function pageViews(items: readonly ServerMessage[], get: GetState, convId: string): MessageView[] {
  const s = get();
  const deleted = new Set(deletedMsgs.read());
  const chat = s.chats.find((c) => c.id === convId);
  return items.filter((m) => !deleted.has(m.id)).map((m) => toMessageView(m, s.me?.userId ?? '', chat));
}

function addInFront(set: SetState, convId: string, views: readonly MessageView[]): void {
  set((s) => {
    const loaded = s.msgs[convId] ?? [];
    const ids = new Set(loaded.map((m) => m.id));
    const fresh = views.filter((v) => !ids.has(v.id));
    return { msgs: { ...s.msgs, [convId]: sortMessages([...fresh, ...loaded]) } };
  });
}

// The sync cursor follows a page that starts within or right after it.
async function extendCursor(convId: string, views: readonly MessageView[]): Promise<void> {
  const seqs = views.map((v) => v.seq).filter((n): n is number => typeof n === 'number' && n > 0);
  if (seqs.length === 0) return;
  const low = Math.min(...seqs);
  const high = Math.max(...seqs);
  const cursor = await deps.realtime.getConvCursor(convId);
  if (cursor === null || (low <= cursor + 1 && high > cursor))
    await deps.realtime.setConvCursor(convId, high);
}

function insertCachedRange(
  set: SetState,
  get: GetState,
  convId: string,
  records: readonly MessageRecord[],
): void {
  const s = get();
  const chat = s.chats.find((c) => c.id === convId);
  const deleted = new Set(deletedMsgs.read());
  const views = records
    .filter((r) => !deleted.has(r.id ?? ''))
    .map((r) => {
      const v = recordToView(r, s.me?.userId ?? '');
      if (!v.in && typeof v.seq === 'number') v.state = deps.pipelines.tickForNewView(v, chat);
      return v;
    });
  addInFront(set, convId, views);
}

export const historySlice: Slice<HistoryActions> = (set, get) => {
  const isLoaded = (convId: string, msgId: string) => !!get().msgs[convId]?.some((m) => m.id === msgId);
  const toast = (key: string) => get().showToast(translate(key));

  return {
    async loadMessages(convId) {
      if (get().loadedConvs[convId]) return;
      set((s) => ({ loadedConvs: { ...s.loadedConvs, [convId]: true } }));
      const nothingLoaded = () => !(get().msgs[convId]?.length ?? 0);
      const session = moduleState.sessionEpoch;
      if (nothingLoaded()) {
        void msgdbLatestPage(convId, PAGE)
          .then((records) => {
            if (records.length === 0 || !nothingLoaded() || session !== moduleState.sessionEpoch) return;
            const chat = get().chats.find((c) => c.id === convId);
            const kept = filterCachedPage(records, chat?.historyFromSeq, (id) => deletedMsgs.has(id));
            const views = sortMessages(kept.map((r) => recordToView(r, get().me?.userId ?? '')));
            // The cache shows only while nothing else arrived; the server's page replaces it.
            if (views.length > 0 && nothingLoaded()) set((s) => ({ msgs: { ...s.msgs, [convId]: views } }));
          })
          .catch(() => {});
      }
      const epoch = msgdbEpoch();
      let page: { items: unknown[]; hasMore: boolean };
      try {
        page = await deps.api.messages(convId, { limit: PAGE });
      } catch {
        if (session === moduleState.sessionEpoch)
          set((s) => ({ loadedConvs: without(s.loadedConvs, convId) }));
        return;
      }
      // The page of a user who has signed out since: neither the view nor the cache takes it.
      if (session !== moduleState.sessionEpoch) return;
      if (!page.hasMore) set((s) => ({ historyDone: { ...s.historyDone, [convId]: true } }));
      const items = page.items as ServerMessage[];
      void msgdbUpsertRecords(items.map(toMessageRecord), epoch);
      void backfillGaps(convId);
      const views = sortMessages(pageViews(items, get, convId));
      void extendCursor(convId, views).catch(() => {});
      set((s) => ({ msgs: { ...s.msgs, [convId]: mergeFreshPage(views, s.msgs[convId] ?? []) } }));
    },

    async loadOlderMessages(convId) {
      if (get().historyDone[convId] || moduleState.olderLoadsInFlight.has(convId)) return;
      const low = lowestSeq(get().msgs[convId]);
      const chat = get().chats.find((c) => c.id === convId);
      if (historyExhausted(low, chat?.historyFromSeq)) {
        set((s) => ({ historyDone: { ...s.historyDone, [convId]: true } }));
        return;
      }
      moduleState.olderLoadsInFlight.add(convId);
      set((s) => ({ loadingOlder: { ...s.loadingOlder, [convId]: true } }));
      const session = moduleState.sessionEpoch;
      try {
        const epoch = msgdbEpoch();
        const page = await deps.api.messages(convId, { beforeSeq: low, limit: PAGE });
        if (session !== moduleState.sessionEpoch) return;
        if (!page.hasMore) set((s) => ({ historyDone: { ...s.historyDone, [convId]: true } }));
        const items = page.items as unknown as ServerMessage[];
        void msgdbUpsertRecords(items.map(toMessageRecord), epoch);
        addInFront(set, convId, pageViews(items, get, convId));
      } catch {
        toast('errors:olderMessagesLoadFailed');
      } finally {
        moduleState.olderLoadsInFlight.delete(convId);
        set((s) => ({ loadingOlder: without(s.loadingOlder, convId) }));
      }
    },

    async jumpToSearchHit({ convId, msgId, seq }) {
      const query = (get().chatSearch ?? '').trim();
      if (!get().chats.some((c) => c.id === convId)) {
        toast('errors:chatGone');
        return;
      }
      if (get().sel !== convId) get().selectChat(convId);
      else set({ chatSearch: null, jump: null });
      for (let waited = 0; waited < WAIT_LIMIT_MS; waited += WAIT_STEP_MS) {
        if ((get().msgs[convId]?.length ?? 0) > 0 || get().historyDone[convId]) break;
        await sleep(WAIT_STEP_MS);
      }
      if (!isLoaded(convId, msgId)) {
        const low = lowestSeq(get().msgs[convId]);
        if (low > seq) {
          const records = await msgdbRange(convId, Math.max(1, seq - JUMP_RANGE_BEFORE), low - 1);
          if (records) insertCachedRange(set, get, convId, records);
        }
        for (let i = 0; i < JUMP_MAX_PAGES && !isLoaded(convId, msgId) && !get().historyDone[convId]; i++) {
          const before = lowestSeq(get().msgs[convId]);
          if (before <= seq) break;
          await get().loadOlderMessages(convId);
          if (lowestSeq(get().msgs[convId]) === before) break;
        }
      }
      if (!isLoaded(convId, msgId)) {
        toast('errors:messageUnreachable');
        return;
      }
      set({ jump: jumpRecord(convId, msgId, query, deps.now()) });
    },

    async openChatAtSeq(convId, seq) {
      if (!get().chats.some((c) => c.id === convId)) {
        get().selectChat(convId);
        return;
      }
      if (get().chatSearch !== null) set({ chatSearch: null });
      let msgId = get().msgs[convId]?.find((m) => m.seq === seq && !m.deletedAt)?.id;
      if (!msgId) {
        const records = (await msgdbRange(convId, seq, seq)) ?? [];
        msgId = records.find((r) => r.seq === seq && !r.deletedAt)?.id;
      }
      if (!msgId) {
        get().selectChat(convId);
        return;
      }
      await get().jumpToSearchHit({ convId, msgId, seq });
    },

    async jumpToFileMessage({ convId, fileId, sharedAt }) {
      await get().goToChatFromFile(convId);
      if (get().sel !== convId) return;
      for (let waited = 0; waited < WAIT_LIMIT_MS; waited += WAIT_STEP_MS) {
        if ((get().msgs[convId]?.length ?? 0) > 0 || get().historyDone[convId]) break;
        await sleep(WAIT_STEP_MS);
      }
      const found = () => messageWithFile(get().msgs[convId], fileId);
      for (let i = 0; i < JUMP_MAX_PAGES && !found() && !get().historyDone[convId]; i++) {
        if (!olderMayHoldFile(get().msgs[convId], sharedAt)) break;
        const before = lowestSeq(get().msgs[convId]);
        await get().loadOlderMessages(convId);
        if (lowestSeq(get().msgs[convId]) === before) break;
      }
      const message = found();
      // Without it (deleted, or beyond the pages read) the conversation stays open at its end.
      if (message && get().sel === convId) set({ jump: jumpRecord(convId, message.id, '', deps.now()) });
    },

    jumpToReply(convId, quotedId) {
      const target = replyJumpTarget(quotedId, get().msgs[convId]);
      if (!target) {
        toast('errors:originalNotLoaded');
        return;
      }
      set({ jump: jumpRecord(convId, target.msgId, '', deps.now()) });
    },

    clearJump: () => set({ jump: null }),

    setChatSearch(text) {
      const opening = text !== null && get().chatSearch === null;
      set(opening ? { chatSearch: text, searchScope: get().sel ? 'chat' : 'global' } : { chatSearch: text });
    },

    setSearchScope: (searchScope) => set({ searchScope }),
  };
};
