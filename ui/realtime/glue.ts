// The one owner of the socket core in the main window: builds the client for the signed-in
// session, routes every server event to the store's callbacks, recovers from authentication
// failures, and offers the small emit functions the store and the call subsystem use.
import { api } from '../net/api';
import { apiBase, hostOrigin } from '../net/hosts';
import { getAccessToken, isAuthLost, loadProfile, readSession, refreshSession } from '../net/session';
import type { MessageRecord, ServerMessage } from '../resources/presenters';
import type { LifecycleAdapter, NetworkAdapter } from './adapters/types';
import { WebLifecycleAdapter } from './adapters/webLifecycle';
import { WebNetworkAdapter } from './adapters/webNetwork';
import { WebStorageAdapter } from './adapters/webStorage';
import { DeltaSync } from './deltaSync';
import type { EnqueueInput, QueueEntry, AckRecord } from './messageQueue';
import { toMessageRecord } from './messageRecord';
import { MessageOrderManager } from './orderManager';
import { NotConnectedError, type SocketAck } from './protocol';
import { defaultRuntime, type Runtime, type TimerHandle } from './runtime';
import { SocketClient, type SocketFactory, type TerminalErrorInfo } from './socketClient';
import type { RefreshResult } from './tokenManager';

export const DB_PREFIX = 'velmora-socket-core';
export const AUTH_RECONNECT_START_MS = 15000;
export const AUTH_RECONNECT_MAX_MS = 300000;
export const REALTIME_OFF = 'realtime kapalı';
export const NO_SESSION = 'startRealtime: oturum yok';

/** What `startRealtime` is given by the store's bootstrap; each server event goes to one of these. */
export interface GlueCallbacks {
  onStatus(status: string): void;
  onMessages(convId: string, records: MessageRecord[], fromCatchUp?: boolean): void;
  onMessageUpdate(record: MessageRecord): void;
  onReaction(event: unknown): void;
  onReceipt(receipt: unknown): void;
  onReadSync(event: unknown): void;
  onTyping(event: unknown): void;
  onPresence(event: unknown): void;
  onPresenceSnapshot?(items: unknown[]): void;
  onConvMeta(event: unknown): void;
  onSettingsSync(settings: Record<string, unknown>): void;
  onSyncSettled(convId: string): void;
  onSyncHint(hint: { reason?: string; convId?: string | null }): void;
  onSyncedConversationsNeeded(): void;
  onCallEvent(event: string, payload: unknown): void;
  onPstnEvent(event: string, payload: unknown): void;
  onCallMedia(payload: unknown): void;
  onRtc(kind: string, payload: unknown): void;
  onAccountDisabled(reason?: unknown): void;
  onSessionRevoked(reason?: unknown): void;
  onTenantSuspended(reason?: unknown): void;
  onPoliciesUpdated(payload?: unknown): void;
  onDirectoryChanged(): void;
  onActivityUpdate(payload: unknown): void;
  onMessageAck(ack: AckRecord): void;
  onMessageFailed(entry: QueueEntry): void;
  onProtocolUnsupported(): void;
  getActiveConversationIds(): Promise<string[]>;
  getConversationHeads(): { id: string; lastSeq: number }[];
}

/** Subsystem 3 and the browser, replaceable in tests. */
export interface GlueDeps {
  readSession: typeof readSession;
  loadProfile: typeof loadProfile;
  getAccessToken: typeof getAccessToken;
  refreshSession: typeof refreshSession;
  isAuthLost: typeof isAuthLost;
  hostOrigin: typeof hostOrigin;
  apiBase: typeof apiBase;
  fetchMessages(
    convId: string,
    afterSeq: number,
    limit: number,
  ): Promise<{ items: unknown[]; hasMore: boolean }>;
  deleteDatabase(name: string): void;
  network(healthUrl: string): NetworkAdapter;
  lifecycle(): LifecycleAdapter;
  socketFactory?: SocketFactory;
  runtime: Runtime;
}

function defaultDeps(): GlueDeps {
  return {
    readSession,
    loadProfile,
    getAccessToken,
    refreshSession,
    isAuthLost,
    hostOrigin,
    apiBase,
    fetchMessages: (convId, afterSeq, limit) => api.messages(convId, { afterSeq, limit }),
    deleteDatabase: (name) => {
      try {
        const req = globalThis.indexedDB?.deleteDatabase(name);
        if (req) req.onerror = () => undefined;
      } catch {
        // An old database that cannot be removed only costs disk space.
      }
    },
    network: (healthUrl) => new WebNetworkAdapter({ healthUrl }),
    lifecycle: () => new WebLifecycleAdapter(),
    runtime: defaultRuntime,
  };
}

const glueDeps: GlueDeps = defaultDeps();

export function configureGlue(next: Partial<GlueDeps> | null): void {
  if (next === null) Object.assign(glueDeps, defaultDeps(), { socketFactory: undefined });
  else Object.assign(glueDeps, next);
}

// ---- module state ----

let realtimeClient: SocketClient | null = null;
let socketStore: WebStorageAdapter | null = null;
let orderManager: MessageOrderManager<OrderedRecord> | null = null;
let deltaSync: DeltaSync<OrderedRecord> | null = null;
let catchUpConvs = new Set<string>();
let authRecoveryRunning = false;
let authReconnectTimer: TimerHandle | null = null;
let authReconnectDelay = AUTH_RECONNECT_START_MS;
// Bumped by every stop, so a start still in its awaits knows it was overtaken.
let generation = 0;
let starting: { gen: number; done: Promise<void> } | null = null;
// The chat list's ids, refreshed before each sync of every conversation (the sync asks synchronously).
let activeIds: string[] = [];

type OrderedRecord = MessageRecord & { id: string; convId: string; seq: number };

export function socketDbName(host: string, slug: string, userId: string): string {
  return `${DB_PREFIX}-${host}-${slug}-${userId}`;
}

function cachedUserId(): string {
  const user = glueDeps.loadProfile()?.user as { id?: unknown } | null | undefined;
  return typeof user?.id === 'string' && user.id !== '' ? user.id : 'nouser';
}

const asRecord = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' ? (v as Record<string, unknown>) : {};

export function startRealtime(callbacks: GlueCallbacks): Promise<void> {
  if (realtimeClient) return Promise.resolve();
  // Two starts at once share one build rather than making two clients; a build overtaken by a
  // stop is not shared.
  if (starting && starting.gen === generation) return starting.done;
  const entry = { gen: generation, done: Promise.resolve() };
  entry.done = build(callbacks).finally(() => {
    if (starting === entry) starting = null;
  });
  starting = entry;
  return entry.done;
}

async function build(cb: GlueCallbacks): Promise<void> {
  const gen = generation;
  const d = glueDeps;
  const session = await d.readSession();
  if (!session) throw new Error(NO_SESSION);
  if (gen !== generation || realtimeClient) return;
  const userId = cachedUserId();
  const storage = new WebStorageAdapter(socketDbName(session.host, session.slug, userId));
  d.deleteDatabase(DB_PREFIX);
  d.deleteDatabase(`${DB_PREFIX}-${session.slug}-${userId}`);

  const client = new SocketClient({
    config: {
      url: d.hostOrigin(session.host),
      deviceType: 'desktop',
      deviceId: session.deviceId,
      getToken: (opts) => d.getAccessToken(opts?.forceFresh === true),
      refreshToken: () => renewForSocket(),
      onAuthFailure: () => void recoverAuth(),
      onTerminalError: (info: TerminalErrorInfo) => {
        if (info.code === 'ACCOUNT_DISABLED') cb.onAccountDisabled(info.reason);
        else if (info.code === 'TENANT_SUSPENDED') cb.onTenantSuspended(info.reason);
        else if (info.code === 'PROTOCOL_UNSUPPORTED') cb.onProtocolUnsupported();
        else void recoverAuth();
      },
      onPresenceSnapshot: (items) => {
        if (cb.onPresenceSnapshot) cb.onPresenceSnapshot(items);
        else for (const item of items) cb.onPresence(item);
      },
      onStatusChange: (status) => cb.onStatus(status),
    },
    storageAdapter: storage,
    networkAdapter: d.network(`${d.apiBase(session.host)}/health`),
    lifecycleAdapter: d.lifecycle(),
    runtime: d.runtime,
    ...(d.socketFactory ? { socketFactory: d.socketFactory } : {}),
  });
  realtimeClient = client;
  socketStore = storage;

  const order = new MessageOrderManager<OrderedRecord>(undefined, d.runtime);
  order.onMessage((convId, list) => cb.onMessages(convId, list, catchUpConvs.has(convId)));
  orderManager = order;
  const sync = new DeltaSync<OrderedRecord>({
    cursors: client.cursors,
    orderManager: order,
    api: {
      fetchMessagesAfterSeq: async (convId, afterSeq, limit) => {
        const page = await d.fetchMessages(convId, afterSeq, limit);
        return {
          items: (page.items ?? []).map((m) => toMessageRecord(m as ServerMessage) as OrderedRecord),
          hasMore: page.hasMore === true,
        };
      },
    },
    getActiveConversationIds: () => activeIds,
    onSyncStart: (convId) => catchUpConvs.add(convId),
    onSyncComplete: (convId) => {
      catchUpConvs.delete(convId);
      cb.onSyncSettled(convId);
    },
    onSyncError: (convId) => catchUpConvs.delete(convId),
    runtime: d.runtime,
  });
  deltaSync = sync;

  subscribe(client, cb, session.deviceId);
  order.onGap((convId) => void sync.syncConversation(convId));
  client.onMessageAck((ack) => cb.onMessageAck(ack));
  client.onMessageFailed((entry) => cb.onMessageFailed(entry));

  const abandoned = () => gen !== generation || realtimeClient !== client;
  try {
    await client.initialize();
  } catch (err) {
    if (abandoned()) return;
    // A client that could not start must not stand in the way of the next start.
    dropClient();
    client.destroy();
    storage.close();
    throw err;
  }
  if (abandoned()) return;
  try {
    for (const head of cb.getConversationHeads()) {
      if (head.lastSeq > 0) await client.cursors.seedCursorIfMissing(head.id, head.lastSeq);
      await client.cursors.seedOrderFromCursor(order, head.id);
    }
  } catch {
    // The first sync then starts from the stored cursors or the order manager's position.
  }
  if (abandoned()) return;
  await client.connect();
}

/** The session renewal as the socket's token manager wants its answer. */
export async function renewForSocket(): Promise<RefreshResult> {
  const d = glueDeps;
  try {
    const renewed = await d.refreshSession();
    return {
      success: true,
      accessToken: renewed.accessToken,
      expiresInMs: renewed.accessExpiresAt - d.runtime.now(),
    };
  } catch (err) {
    return {
      success: false,
      error: err instanceof Error ? err.message : String(err),
      retryable: !d.isAuthLost(err),
    };
  }
}

async function syncAll(cb: GlueCallbacks): Promise<void> {
  const sync = deltaSync;
  if (!sync) return;
  try {
    activeIds = await cb.getActiveConversationIds();
  } catch {
    return;
  }
  if (sync === deltaSync) await sync.syncAllConversations();
}

const CALL_EVENTS = [
  'call:invite',
  'call:ringing',
  'call:accept',
  'call:decline',
  'call:cancel',
  'call:end',
  'call:upgrade',
  'call:missed',
];
const PSTN_EVENTS = ['call:pstn_invite', 'call:pstn_update', 'call:pstn_handover'];
const RTC_EVENTS: Record<string, string> = { 'rtc:offer': 'offer', 'rtc:answer': 'answer', 'rtc:ice': 'ice' };

function subscribe(client: SocketClient, cb: GlueCallbacks, deviceId: string): void {
  const on = (event: string, fn: (payload: unknown) => void) => client.on(event, (p: unknown) => fn(p));
  on('msg:new', (p) => {
    const rec = asRecord(p) as OrderedRecord;
    if (typeof rec.convId !== 'string' || typeof rec.seq !== 'number') return;
    orderManager?.handleRealtimeMessage(rec);
  });
  on('msg:update', (p) => cb.onMessageUpdate(asRecord(p) as MessageRecord));
  on('msg:reaction', (p) => cb.onReaction(p));
  on('sync:hint', (p) => {
    const hint = asRecord(p) as { reason?: string; convId?: string };
    const sync = deltaSync;
    if (sync) {
      if (typeof hint.convId === 'string' && hint.convId !== '') void sync.syncConversation(hint.convId);
      else void syncAll(cb);
    }
    cb.onSyncHint(hint);
  });
  on('conn:ready', () => {
    cb.onSyncedConversationsNeeded();
    void syncAll(cb);
  });
  on('msg:receipt', (p) => cb.onReceipt(p));
  on('msg:read_sync', (p) => cb.onReadSync(p));
  on('typing:update', (p) => cb.onTyping(p));
  on('presence:update', (p) => cb.onPresence(p));
  on('conv:meta', (p) => cb.onConvMeta(p));
  on('sys:account_disabled', (p) => cb.onAccountDisabled(asRecord(p).reason));
  on('sys:session_revoked', (p) => {
    const did = asRecord(p).did;
    if (did === undefined || did === null || did === deviceId) cb.onSessionRevoked(p);
  });
  on('sys:tenant_suspended', (p) => cb.onTenantSuspended(asRecord(p).reason));
  on('sys:policies_updated', (p) => cb.onPoliciesUpdated(p));
  on('sys:directory_changed', () => cb.onDirectoryChanged());
  on('activity:update', (p) => cb.onActivityUpdate(p));
  on('settings:sync', (p) => cb.onSettingsSync(asRecord(p)));
  for (const event of CALL_EVENTS) on(event, (p) => cb.onCallEvent(event, p ?? {}));
  for (const event of PSTN_EVENTS) on(event, (p) => cb.onPstnEvent(event, p ?? {}));
  for (const [event, kind] of Object.entries(RTC_EVENTS)) on(event, (p) => cb.onRtc(kind, p));
  on('call:media', (p) => cb.onCallMedia(p ?? {}));
}

// ---- authentication recovery ----

async function recoverAuth(): Promise<void> {
  if (authRecoveryRunning) return;
  authRecoveryRunning = true;
  const gen = generation;
  try {
    await glueDeps.refreshSession();
    if (gen === generation) scheduleReconnect();
  } catch (err) {
    // A lost session is signed out by the session store; anything else is worth retrying.
    if (!glueDeps.isAuthLost(err) && gen === generation) scheduleReconnect();
  } finally {
    authRecoveryRunning = false;
  }
}

function scheduleReconnect(): void {
  const rt = glueDeps.runtime;
  if (authReconnectTimer !== null) rt.clearTimeout(authReconnectTimer);
  authReconnectTimer = rt.setTimeout(() => {
    authReconnectTimer = null;
    const client = realtimeClient;
    if (!client || client.getStatus() === 'connected') {
      authReconnectDelay = AUTH_RECONNECT_START_MS;
      return;
    }
    client.connect().catch(() => undefined);
    authReconnectDelay = Math.min(authReconnectDelay * 2, AUTH_RECONNECT_MAX_MS);
    scheduleReconnect();
  }, authReconnectDelay);
}

// ---- stop ----

function dropClient(): void {
  realtimeClient = null;
  if (authReconnectTimer !== null) glueDeps.runtime.clearTimeout(authReconnectTimer);
  authReconnectTimer = null;
  authReconnectDelay = AUTH_RECONNECT_START_MS;
  deltaSync?.cancel();
  deltaSync = null;
  orderManager?.destroy();
  orderManager = null;
  socketStore = null;
  catchUpConvs = new Set();
  activeIds = [];
}

export async function stopRealtime(): Promise<void> {
  generation += 1;
  const client = realtimeClient;
  const storage = socketStore;
  dropClient();
  try {
    client?.destroy();
  } catch {
    // Tearing down must not stop the sign-out.
  }
  if (storage) {
    try {
      await storage.clearAll();
    } catch {
      // The database stays; a later start reads whatever is left.
    }
    storage.close();
  }
}

// ---- emits ----

export function getRealtimeClient(): SocketClient | null {
  return realtimeClient;
}

export async function socketEmit(event: string, payload: unknown): Promise<SocketAck> {
  const client = realtimeClient;
  if (!client) throw new NotConnectedError(event);
  return client.emit(event, payload);
}

export async function socketSendMessage(input: EnqueueInput): Promise<QueueEntry> {
  const client = realtimeClient;
  if (!client) throw new Error(REALTIME_OFF);
  return client.sendMessage(input);
}

export function setSocketActivity(state: 'active' | 'idle'): void {
  realtimeClient?.setActivityState(state);
}

export async function emitCallMedia(payload: unknown): Promise<{ ok: boolean }> {
  const client = realtimeClient;
  if (!client) return { ok: false };
  try {
    const ack = await client.emit('call:media', payload);
    return { ok: ack.ok === true };
  } catch {
    return { ok: false };
  }
}

export async function emitMessageDelete(
  convId: string,
  messageId: string,
): Promise<{ ok: boolean; code?: string; data?: Record<string, unknown> }> {
  try {
    const ack = await socketEmit('msg:delete', { convId, messageId });
    return { ok: ack.ok === true, code: ack.code, data: ack.data };
  } catch (err) {
    return { ok: false, code: err instanceof NotConnectedError ? 'NOT_CONNECTED' : 'FAILED' };
  }
}

export async function subscribePresence(userIds: string[]): Promise<void> {
  await realtimeClient?.subscribePresence(userIds);
}

// ---- cursors (the pipelines' side of the delta sync) ----

export async function advanceCursorContiguous(
  convId: string,
  seqs: readonly number[],
  maxSeq: number,
): Promise<void> {
  await realtimeClient?.cursors.advanceCursorContiguous(convId, seqs, maxSeq);
}

export async function noteUpdateCursor(convId: string, seq: number): Promise<void> {
  await realtimeClient?.cursors.noteUpdateCursor(convId, seq);
}

export async function getConvCursor(convId: string): Promise<number | null> {
  return (await realtimeClient?.cursors.getCursor(convId)) ?? null;
}

/** Raises a conversation's cursor and lets the order manager go on from it. */
export async function setConvCursor(convId: string, seq: number): Promise<void> {
  const client = realtimeClient;
  const order = orderManager;
  if (!client) return;
  await client.cursors.noteCursor(convId, seq);
  if (order && order === orderManager) await client.cursors.seedOrderFromCursor(order, convId);
}

export async function getUpdateCursor(convId: string): Promise<number | null> {
  return (await realtimeClient?.cursors.getUpdateCursor(convId)) ?? null;
}

export async function setUpdateCursor(convId: string, value: number): Promise<void> {
  await realtimeClient?.cursors.noteUpdateCursor(convId, value);
}
