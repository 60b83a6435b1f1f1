// The store's core: the main window's one application store as every module reaches it, the
// slices of the core (session, chats, history, messaging, tasks, groups, directory, profile,
// realtime) and the stored initial values. The window composes the store from these and the
// features' own slices (calls, media, sign-in) and installs it here before anything uses it;
// views read single fields through `useAppStore`, other modules call its actions.
import { useMemo } from 'react';
import { createStore, useStore, type StoreApi } from 'zustand';
import { isAppLockKept } from '../app/appLock';
import { loadSettings } from '../prefs/settings';
import { configureStore, deps } from './deps';
import { deletedMsgs, drafts, snoozeUntil, tasksSeenAt } from './localKeys';
import { findMessageIn } from './model/messageView';
import { chatsSlice } from './slices/chats';
import { directorySlice, avatarMapOf, mergePresence } from './slices/directory';
import { groupsSlice } from './slices/groups';
import { messagingSlice } from './slices/messaging';
import { profileSlice } from './slices/profile';
import { historySlice } from './slices/history';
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

/** Every slice of the store's core; the window adds the features' slices beside them. */
export function coreSlices(set: SetState, get: GetState) {
  return {
    ...shellSlice(set, get),
    ...sessionSlice(set, get),
    ...chatsSlice(set, get),
    ...historySlice(set, get),
    ...realtimeSlice(set, get),
    ...tasksSlice(set, get),
    ...messagingSlice(set, get),
    ...groupsSlice(set, get),
    ...directorySlice(set, get),
    ...profileSlice(set, get),
  };
}

/** A store of the core alone: what a page gets that never installed the window's. */
function createCoreStore(): StoreApi<AppState> {
  return createStore<AppState>()(
    (set, get) =>
      ({ ...initialFields(storedInitials()), ...coreSlices(set as SetState, get as GetState) }) as AppState,
  );
}

/** Plugs the realtime glue and the incoming pipelines into the store's deps. */
export function plugRealtime(): void {
  configureStore({ realtime: realtimeDeps, pipelines: pipelineDeps });
}

plugRealtime();

let live: StoreApi<AppState> | null = null;
let usedBeforeInstall = false;

function liveStore(): StoreApi<AppState> {
  if (!live) {
    usedBeforeInstall = true;
    live = createCoreStore();
  }
  return live;
}

/**
 * Makes `store` the one every module reaches through `appStore`. A module that read the store
 * before this would hold a different one, so that order fails loudly instead.
 */
export function installAppStore(store: StoreApi<AppState>): void {
  if (usedBeforeInstall) throw new Error('the main store was used before the window installed it');
  live = store;
}

/** The main window's store, whichever was installed. */
export const appStore: StoreApi<AppState> = {
  getState: () => liveStore().getState(),
  getInitialState: () => liveStore().getInitialState(),
  setState: ((partial: Parameters<StoreApi<AppState>['setState']>[0], replace?: false) =>
    liveStore().setState(partial, replace)) as StoreApi<AppState>['setState'],
  subscribe: (listener) => liveStore().subscribe(listener),
};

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
