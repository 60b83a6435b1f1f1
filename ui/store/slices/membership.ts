// Conversations whose membership changes from the server side: removals (with the removed-
// conversation sync and the wait for a live call there), groups re-read after an avatar change,
// and conversations that are not in the chat list yet (hydration, opening by id).
import { without } from '../helpers';
import { translate } from '../../resources/i18n';
import type { ChatItem, ConversationRecord } from '../../resources/presenters';
import { deps } from '../deps';
import { drafts as draftsKey, hiddenChats, keptNewChats, notifiedUpTo, syncCursor } from '../localKeys';
import { moduleState } from '../module';
import { msgdbPurgeConv } from '../msgdb';
import type { GroupMember } from '../state';
import type { AppState, GetState, SetState } from '../types';
import { localizedChatItem } from './chatTexts';
import { cancelTypingTimersOf } from './typing';

export const REMOVED_SYNC_DELAY_MS = 400;
export const DEFERRED_REMOVAL_RETRY_MS = 2000;
export const OPEN_NOT_FOUND = 'Sohbet bulunamadı ya da erişiminiz yok';
export const OPEN_FAILED = 'Sohbet açılamadı — bağlantınızı denetleyip yeniden deneyin';

type State = AppState;

// ---- removed conversations ----

let removedSyncTimer: ReturnType<typeof setTimeout> | null = null;
let deferredRemovalTimer: ReturnType<typeof setTimeout> | null = null;

export function scheduleRemovedSync(set: SetState, get: GetState): void {
  if (removedSyncTimer) return;
  removedSyncTimer = setTimeout(() => {
    removedSyncTimer = null;
    void syncRemovedConversations(set, get);
  }, REMOVED_SYNC_DELAY_MS);
}

export async function syncRemovedConversations(set: SetState, get: GetState): Promise<void> {
  if (moduleState.removedSyncRunning || !get().authed) return;
  moduleState.removedSyncRunning = true;
  try {
    const answer = await deps.api.sync(syncCursor.read() ?? 1);
    for (const id of answer?.removedConversationIds ?? []) {
      if (typeof id === 'string') removeConversationLocally(id, set, get);
    }
    const next = Number(answer?.syncCursor);
    if (Number.isFinite(next)) syncCursor.write(next);
  } catch {
    // The next membership event or list refresh runs it again.
  } finally {
    moduleState.removedSyncRunning = false;
  }
}

function callIsLiveIn(s: State, convId: string): boolean {
  const call = s.call as { phase?: string; convId?: unknown };
  return call.convId === convId && call.phase !== 'idle' && call.phase !== 'ended';
}

function ensureDeferredTimer(set: SetState, get: GetState): void {
  if (deferredRemovalTimer) return;
  deferredRemovalTimer = setTimeout(() => {
    deferredRemovalTimer = null;
    const ids = [...moduleState.deferredRemovals];
    moduleState.deferredRemovals.clear();
    for (const id of ids) removeConversationLocally(id, set, get);
  }, DEFERRED_REMOVAL_RETRY_MS);
}

export function removeConversationLocally(convId: string, set: SetState, get: GetState): void {
  const before = get();
  // The call's conversation must not vanish under a live call.
  if (callIsLiveIn(before, convId)) {
    moduleState.deferredRemovals.add(convId);
    ensureDeferredTimer(set, get);
    return;
  }
  cancelTypingTimersOf(convId);
  hiddenChats.remove(convId);
  keptNewChats.removeAll([convId]);
  moduleState.olderLoadsInFlight.delete(convId);
  moduleState.deliveredUpTo.delete(convId);
  notifiedUpTo.drop(convId);
  const wasSelected = before.sel === convId;
  const wasKnown = before.chats.some((c) => c.id === convId);
  set((s) => {
    const out: Partial<State> = {
      chats: s.chats.filter((c) => c.id !== convId),
      msgs: without(s.msgs, convId),
      loadedConvs: without(s.loadedConvs, convId),
      groupMembers: without(s.groupMembers, convId),
      typing: without(s.typing, convId),
      unreadMarker: without(s.unreadMarker, convId),
      reactionCues: without(s.reactionCues, convId),
      historyDone: without(s.historyDone, convId),
      loadingOlder: without(s.loadingOlder, convId),
    };
    if (convId in s.drafts) out.drafts = draftsKey.write(without(s.drafts, convId));
    if (s.sel === convId) {
      Object.assign(out, {
        sel: null,
        detailOpen: false,
        replyTo: null,
        editing: null,
        chatSearch: null,
        jump: null,
      } satisfies Partial<State>);
    }
    return out;
  });
  void msgdbPurgeConv(convId);
  if (wasSelected && wasKnown) get().showToast(translate('errors:removedFromGroup'));
}

// ---- conversations not in the list yet ----

function asMembers(v: unknown): GroupMember[] | null {
  if (!Array.isArray(v) || v.length === 0) return null;
  return v.filter((m): m is GroupMember => !!m && typeof (m as GroupMember).userId === 'string');
}

export async function refreshGroupAfterAvatarChange(
  convId: string,
  set: SetState,
  get: GetState,
): Promise<void> {
  try {
    const answer = (await deps.api.conversation(convId)) as unknown as ConversationRecord & {
      members?: unknown;
    };
    const me = get().me;
    if (!me) return;
    const item = localizedChatItem(answer, me.userId);
    const members = Array.isArray(answer.members) ? (asMembers(answer.members) ?? []) : null;
    set((s) => {
      const out: Partial<State> = {
        chats: s.chats.map((c) => {
          if (c.id !== convId) return c;
          const next: ChatItem = {
            ...c,
            name: item.name,
            initials: item.initials,
            members: item.members,
            myRole: item.myRole,
          };
          if (item.avatarUrl) next.avatarUrl = item.avatarUrl;
          else delete next.avatarUrl;
          return next;
        }),
      };
      if (members && convId in s.groupMembers) out.groupMembers = { ...s.groupMembers, [convId]: members };
      return out;
    });
  } catch {
    // The next list refresh brings the avatar.
  }
}

async function fetchChat(
  convId: string,
  get: GetState,
): Promise<{ chat: ChatItem; members: GroupMember[] | null }> {
  const answer = (await deps.api.conversation(convId)) as unknown as ConversationRecord & {
    members?: unknown;
  };
  const chat = localizedChatItem(answer, get().me?.userId ?? '');
  const peer = chat.peerUserId ? get().presence[chat.peerUserId] : undefined;
  if (peer) {
    chat.online = peer.online;
    chat.status = peer.status;
  }
  return { chat, members: asMembers(answer.members) };
}

const isAccessError = (err: unknown): boolean =>
  deps.isApiError(err) && (err.status === 403 || err.status === 404);

export async function hydrateConversations(
  ids: readonly string[],
  set: SetState,
  get: GetState,
): Promise<void> {
  await Promise.all(
    ids.map(async (convId) => {
      if (moduleState.hydratingConvs.has(convId)) return;
      moduleState.hydratingConvs.add(convId);
      try {
        const { chat } = await fetchChat(convId, get);
        set((s) => (s.chats.some((c) => c.id === convId) ? {} : { chats: [...s.chats, chat] }));
      } catch (err) {
        if (isAccessError(err)) keptNewChats.removeAll([convId]);
      } finally {
        moduleState.hydratingConvs.delete(convId);
      }
    }),
  );
}

export async function openConversationById(convId: string, set: SetState, get: GetState): Promise<void> {
  if (moduleState.hydratingConvs.has(convId)) return;
  moduleState.hydratingConvs.add(convId);
  try {
    const { chat, members } = await fetchChat(convId, get);
    hiddenChats.remove(convId);
    set((s) => {
      const out: Partial<State> = {};
      if (!s.chats.some((c) => c.id === convId)) out.chats = [...s.chats, chat];
      if (members) out.groupMembers = { ...s.groupMembers, [convId]: members };
      return out;
    });
    get().selectChat(convId);
  } catch (err) {
    get().showToast(isAccessError(err) ? OPEN_NOT_FOUND : OPEN_FAILED);
  } finally {
    moduleState.hydratingConvs.delete(convId);
  }
}

/** Forgets the timers of this module (the sign-out's wipe). */
export function resetMembershipTimers(): void {
  if (removedSyncTimer) clearTimeout(removedSyncTimer);
  if (deferredRemovalTimer) clearTimeout(deferredRemovalTimer);
  removedSyncTimer = null;
  deferredRemovalTimer = null;
}
