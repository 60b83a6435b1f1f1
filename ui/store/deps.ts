// What the main store reaches outside itself, as replaceable functions: the REST client, the
// realtime glue, the notification rules, update checks, the media cache and the call subsystem.
// Modules that land later plug themselves in with `configureStore`; until then the defaults
// are inert, and tests swap in fakes the same way.
import { isApiError, api as restApi, type Api } from '../net/api';
import {
  loadProfile,
  readSession,
  saveProfile,
  clearSession,
  setOnAccountDisabled,
  setOnAuthLost,
  setOnTenantSuspended,
} from '../net/session';
import { emitEvent, onEvent } from '../shell/events';
import { msgNotifId } from '../app/notifications/ids';
import { countNewIncoming, isCountableIncoming } from '../app/notifications/rules';
import { applyServerSettings, loadSettings, saveSettings, wipeLocalStorage } from '../prefs/settings';
import { appVersion, loadAppVersion } from '../app/version';
import { runOncePerDay } from '../app/daily';
import { invoke, getWindow } from '../shell';
import type { ChatItem, MessageRecord, MessageView } from '../resources/presenters';
import type { GlueCallbacks } from '../realtime/glue';
import type { AppState } from './types';

type SetState = (partial: Partial<AppState> | ((s: AppState) => Partial<AppState>)) => void;
type GetState = () => AppState;

/** The callbacks object the store gives `startRealtime`; the glue routes each server event to one. */
export type RealtimeCallbacks = GlueCallbacks;

export interface OutgoingMessage {
  conversationId: string;
  clientMessageId?: string;
  type?: string;
  body?: string;
  replyTo?: string;
  fileRef?: string;
  forwardOf?: string;
  mentions?: { userId: string; [key: string]: unknown }[];
}

export interface RealtimeDeps {
  startRealtime(callbacks: RealtimeCallbacks): Promise<void>;
  stopRealtime(): Promise<void>;
  socketEmit(event: string, payload: unknown): Promise<unknown>;
  /** Hands a message to the socket core's persistent queue; rejects when it cannot take it. */
  socketSendMessage(input: OutgoingMessage): Promise<unknown>;
  /** `msg:delete` with its acknowledgement; never throws (a failed emit is a code). */
  emitMessageDelete(
    convId: string,
    messageId: string,
  ): Promise<{ ok: boolean; code?: string; data?: Record<string, unknown> }>;
  subscribePresence(userIds: string[]): Promise<void>;
  /** The user's activity ("active" or "idle") the connection carries to the server. */
  setSocketActivity(activity: 'active' | 'idle'): void;
  // Sync cursors and the order manager (delta sync).
  getConvCursor(convId: string): Promise<number | null>;
  /** Stores a conversation's cursor and lets the order manager catch up from it. */
  setConvCursor(convId: string, seq: number): Promise<void>;
  getUpdateCursor(convId: string): Promise<number | null>;
  setUpdateCursor(convId: string, value: number): Promise<void>;
  advanceCursorContiguous(convId: string, seqs: readonly number[], maxSeq: number): Promise<void>;
  noteUpdateCursor(convId: string, seq: number): Promise<void>;
}

/** The incoming-message, receipt and removal pipelines, which work on the store. */
export interface PipelineDeps {
  applyIncomingMessages(
    convId: string,
    records: MessageRecord[],
    set: SetState,
    get: GetState,
    fromCatchUp?: boolean,
  ): void;
  applyMessageUpdate(record: MessageRecord, set: SetState, get: GetState): void;
  hydrateConversations(ids: string[], set: SetState, get: GetState): Promise<void>;
  openConversationById(convId: string, set: SetState, get: GetState): Promise<void>;
  recomputeTicks(messages: MessageView[], chat: ChatItem): MessageView[] | null;
  tickForNewView(view: MessageView, chat: ChatItem | undefined): MessageView['state'];
  drainBufferedReceipts(listedIds: Set<string>): unknown[];
  applyReceipt(receipt: unknown, set: SetState, get: GetState): boolean;
  sendDeliveredCatchUp(chats: ChatItem[]): Promise<void>;
  syncRemovedConversations(set: SetState, get: GetState): Promise<void>;
  markReadIfFocused(convId: string, set: SetState, get: GetState): void;
  /** Handlers of the pipeline events (messages, reactions, receipts, typing, presence, acks). */
  realtimeHandlers(set: SetState, get: GetState): Partial<RealtimeCallbacks>;
  /** Forgets the pipelines' module state (acks, buffered receipts, removals, watermarks, timers). */
  resetModuleState(): void;
}

export interface NotificationDeps {
  permitted(): Promise<boolean>;
  requestPermission(): Promise<string>;
  notifyUnreadBatch(convId: string): Promise<void>;
  reconcileActive(ids: string[], chats: ChatItem[]): { remove: string[]; keep: string[] };
  seedRegistry(ids: string[]): void;
  clearRegistry(): void;
  dismissRing(): void;
  // Per-message rules and delivery of the notification module; the chat and message are the store's.
  notifyMessage(chat: ChatItem, message: MessageView): Promise<void>;
  notifyTaskAssigned(
    chat: ChatItem,
    event: { kind?: string; params?: Record<string, unknown> | null },
  ): Promise<void>;
  dismissNotificationsUpTo(convId: string, seq: number): void;
  dismissNotificationsFor(convId: string, seqs: readonly number[]): void;
  isCountableIncoming(message: CountableMessage, lastReadSeq: number, syncing: boolean): boolean;
  countNewIncoming(messages: readonly CountableMessage[], fromSeq: number, toSeq: number): number | undefined;
}

export interface CountableMessage {
  seq?: number | null;
  incoming?: boolean;
  system?: boolean;
}

export interface CallDeps {
  idleState(): AppState['call'];
  registerListeners(): void;
  /** Handlers of the call and signalling events. */
  realtimeHandlers(set: SetState, get: GetState): Partial<RealtimeCallbacks>;
  afterReconnect(): Promise<void>;
  /** Cancels the call's timers, watchdog and transfer watch (the call subsystem's own). */
  stopCallTimers(): void;
  stopHeartbeat(): void;
  dropReportDraft(): void;
  broadcastIdle(state: AppState['call']): void;
  refreshPstnStatus(): Promise<void>;
  /** Resends the screen flags after a reconnect while I share my screen. */
  resendScreenFlags(): void;
}

export interface MediaDeps {
  ensureOwner(ownerKey: string): Promise<void>;
  wipe(): Promise<void>;
  clearUrls(): void;
  resumeParkedUploads(): void;
  resetUploads(): void;
}

export interface StoreDeps {
  api: Api;
  isApiError: typeof isApiError;
  invoke: typeof invoke;
  now(): number;
  session: {
    readSession: typeof readSession;
    loadProfile: typeof loadProfile;
    saveProfile: typeof saveProfile;
    clearSession: typeof clearSession;
    setOnAuthLost: typeof setOnAuthLost;
    setOnTenantSuspended: typeof setOnTenantSuspended;
    setOnAccountDisabled: typeof setOnAccountDisabled;
  };
  settings: {
    load: typeof loadSettings;
    save: typeof saveSettings;
    merge: typeof applyServerSettings;
    wipeLocalStorage: typeof wipeLocalStorage;
  };
  /** The application version once the shell has answered (empty when unknown). */
  loadAppVersion(): Promise<string>;
  runOncePerDay(task: () => Promise<unknown>): Promise<boolean>;
  emitEvent(name: string, payload?: unknown): void;
  onEvent: typeof onEvent;
  showWindow(label: string): Promise<void>;
  hideWindow(label: string): Promise<void>;
  startUpdateChecks(host: string): void;
  realtime: RealtimeDeps;
  pipelines: PipelineDeps;
  notifications: NotificationDeps;
  calls: CallDeps;
  media: MediaDeps;
}

const noop = () => {};
const resolved = async () => {};

function defaults(): StoreDeps {
  return {
    api: restApi,
    isApiError,
    invoke,
    now: () => Date.now(),
    session: {
      readSession,
      loadProfile,
      saveProfile,
      clearSession,
      setOnAuthLost,
      setOnTenantSuspended,
      setOnAccountDisabled,
    },
    settings: { load: loadSettings, save: saveSettings, merge: applyServerSettings, wipeLocalStorage },
    loadAppVersion: async () => {
      await loadAppVersion();
      return appVersion();
    },
    runOncePerDay,
    emitEvent,
    onEvent,
    showWindow: async (label) => {
      await getWindow(label).show();
    },
    hideWindow: async (label) => {
      await getWindow(label).hide();
    },
    startUpdateChecks: noop,
    realtime: {
      startRealtime: resolved,
      stopRealtime: resolved,
      socketEmit: async () => ({ ok: false, code: 'NOT_CONNECTED' }),
      socketSendMessage: async () => {
        throw new Error('realtime kapalı');
      },
      emitMessageDelete: async () => ({ ok: false, code: 'NOT_CONNECTED' }),
      subscribePresence: resolved,
      setSocketActivity: noop,
      getConvCursor: async () => null,
      setConvCursor: resolved,
      getUpdateCursor: async () => null,
      setUpdateCursor: resolved,
      advanceCursorContiguous: resolved,
      noteUpdateCursor: resolved,
    },
    pipelines: {
      applyIncomingMessages: noop,
      applyMessageUpdate: noop,
      hydrateConversations: resolved,
      openConversationById: resolved,
      recomputeTicks: () => null,
      tickForNewView: (view) => view.state,
      drainBufferedReceipts: () => [],
      applyReceipt: () => false,
      sendDeliveredCatchUp: resolved,
      syncRemovedConversations: resolved,
      markReadIfFocused: noop,
      realtimeHandlers: () => ({}),
      resetModuleState: noop,
    },
    notifications: {
      permitted: async () => true,
      requestPermission: async () => 'granted',
      notifyUnreadBatch: resolved,
      reconcileActive: () => ({ remove: [], keep: [] }),
      seedRegistry: noop,
      clearRegistry: noop,
      dismissRing: noop,
      notifyMessage: resolved,
      notifyTaskAssigned: resolved,
      dismissNotificationsUpTo: noop,
      dismissNotificationsFor: (convId, seqs) => {
        if (seqs.length === 0) return;
        const ids = seqs.map((seq) => msgNotifId(convId, seq));
        invoke('notif_remove', { ids }).catch(() => {});
      },
      isCountableIncoming,
      countNewIncoming,
    },
    calls: {
      idleState: () => ({ phase: 'idle' }),
      registerListeners: noop,
      realtimeHandlers: () => ({}),
      afterReconnect: resolved,
      stopCallTimers: noop,
      stopHeartbeat: noop,
      dropReportDraft: noop,
      broadcastIdle: noop,
      refreshPstnStatus: resolved,
      resendScreenFlags: noop,
    },
    media: {
      ensureOwner: resolved,
      wipe: resolved,
      clearUrls: noop,
      resumeParkedUploads: noop,
      resetUploads: noop,
    },
  };
}

export const deps: StoreDeps = defaults();

type DeepPartial<T> = { [K in keyof T]?: T[K] extends (...args: never[]) => unknown ? T[K] : Partial<T[K]> };

/** Plugs modules in (or fakes, in tests): groups are merged, single functions replaced. */
export function configureStore(next: DeepPartial<StoreDeps>): void {
  const target = deps as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(next)) {
    const current = target[key];
    if (value && typeof value === 'object' && current && typeof current === 'object') {
      target[key] = { ...(current as object), ...(value as object) };
    } else if (value !== undefined) {
      target[key] = value;
    }
  }
}

/** Back to the built-in defaults (tests). */
export function resetStoreDeps(): void {
  Object.assign(deps, defaults());
}
