// The main window's one application store, built once when the script loads from the feature
// slices; views read single fields through `useAppStore`, other modules call its actions.
import { useMemo } from 'react';
import { createStore, useStore } from 'zustand';
import { isAppLockKept } from '../app/appLock';
import { loadSettings } from '../app/settings';
import { configureStore, deps } from './deps';
import { deletedMsgs, drafts, snoozeUntil, tasksSeenAt } from './localKeys';
import { findMessageIn } from './model/messageView';
import { callDeps, callsSlice } from './slices/calls';
import { chatsSlice } from './slices/chats';
import { directorySlice, avatarMapOf, mergePresence } from './slices/directory';
import { groupsSlice } from './slices/groups';
import { messagingSlice } from './slices/messaging';
import { profileSlice } from './slices/profile';
import { historySlice } from './slices/history';
import { mediaSlice, plugMedia } from './slices/media';
import { pipelineDeps, realtimeDeps, realtimeSlice } from './slices/pipelines';
import { sessionSlice } from './slices/session';
import { shellSlice } from './slices/shell';
import { tasksSlice } from './slices/tasks';
import { initialFields, type StoredInitials } from './state';
import type { AppState, GetState, SetState } from './types';

// Owned by the call subsystem; read here only for the field's initial value.
function storedCallsSeenAt(): number {
  try {
    const n = Number(localStorage.getItem('velmora.callsSeenAt'));
    return Number.isFinite(n) && n > 0 ? n : 0;
  } catch {
    return 0;
  }
}

export function storedInitials(): StoredInitials {
  return {
    prefs: loadSettings(),
    snoozeUntil: snoozeUntil.read(),
    drafts: drafts.read(),
    tasksSeenAt: tasksSeenAt.read(),
    callsSeenAt: storedCallsSeenAt(),
    call: deps.calls.idleState(),
    locked: isAppLockKept(),
  };
}

export function createAppStore() {
  return createStore<AppState>()((set, get) => {
    const s = set as SetState;
    const g = get as GetState;
    return {
      ...initialFields(storedInitials()),
      ...shellSlice(s, g),
      ...sessionSlice(s, g),
      ...chatsSlice(s, g),
      ...historySlice(s, g),
      ...realtimeSlice(s, g),
      ...tasksSlice(s, g),
      ...messagingSlice(s, g),
      ...groupsSlice(s, g),
      ...directorySlice(s, g),
      ...profileSlice(s, g),
      ...mediaSlice(s, g),
      ...callsSlice(s, g),
    };
  });
}

/** Plugs the realtime glue and the incoming pipelines into the store's deps. */
export function plugRealtime(): void {
  configureStore({ realtime: realtimeDeps, pipelines: pipelineDeps, calls: callDeps });
}

plugRealtime();
export const appStore = createAppStore();
plugMedia(appStore.setState as SetState, appStore.getState);

export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(appStore, selector);
}

/** A person's presence for the online dots and status texts, with a fallback when none is known. */
export function usePresenceOf(userId: string, fallback?: { online?: boolean; status?: string | null }) {
  const entry = useAppStore((s) => s.presence[userId]);
  const online = fallback?.online;
  const status = fallback?.status;
  return useMemo(() => mergePresence(entry, { online, status }), [entry, online, status]);
}

/** User id -> picture address of the directory, rebuilt only when the directory changes. */
export function useAvatarMap(): Record<string, string | null> {
  const directory = useAppStore((s) => s.directory);
  return useMemo(() => avatarMapOf(directory), [directory]);
}

/** The search view hides messages deleted for me with this. */
export function isDeletedForMe(msgId: string): boolean {
  return deletedMsgs.has(msgId);
}

export function findMessageById(msgId: string) {
  return findMessageIn(appStore.getState().msgs, msgId);
}

export { deps, configureStore } from './deps';
export { realtimeHandlers } from './slices/realtime';
export type { RealtimeCallbacks, StoreDeps } from './deps';
export { moduleState } from './module';
export { unreadTotal, totalUnread, tasksOn, isConversationMuted, isTasksEnabled } from './model/derived';
export type { AppState, AppActions, SetState, GetState, Slice } from './types';
export type * from './state';
