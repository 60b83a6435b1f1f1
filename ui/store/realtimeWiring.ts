// The realtime wiring of the main store: the callbacks object given to `startRealtime`, with
// the connection state, server pushes of settings and policies, and the reconnect steps.
import type { ServerSettings } from '../prefs/settings';
import { deps, type RealtimeCallbacks } from './deps';
import { isTasksEnabled } from './model/derived';
import { moduleState } from './module';
import { broadcastSettings, emitQuietly, isObj, quietly, STATUSES, toMe, type Obj } from './helpers';
import type { AppFields, Tenant } from './state';
import type { GetState, SetState } from './types';

const FLASH_MS = 1500;
const TASK_SYNC_REASONS = ['tasks-updated', 'missed_while_offline'];
const ignore = () => {};
let flashTimer: ReturnType<typeof setTimeout> | null = null;

function connStatus(set: SetState, get: GetState, status: string): void {
  if (flashTimer) clearTimeout(flashTimer);
  flashTimer = null;
  if (status === 'connected') {
    set({ conn: 'flash' });
    flashTimer = setTimeout(() => {
      flashTimer = null;
      if (get().conn === 'flash') set({ conn: 'connected' });
    }, FLASH_MS);
  } else {
    set({ conn: status === 'offline' ? 'offline' : 'reconnecting' });
  }
}

function applyServerPush(set: SetState, get: GetState, server: Obj): void {
  const prefs = deps.settings.merge(get().prefs, server as ServerSettings);
  try {
    deps.settings.save(prefs);
  } catch {
    // The store keeps the merged settings; the next push stores them again.
  }
  const status = server.presenceStatus;
  set(STATUSES.includes(status as never) ? { prefs, myStatus: status as AppFields['myStatus'] } : { prefs });
  broadcastSettings(prefs);
  const me = get().me;
  if (typeof server.pstnEnabled === 'boolean' && me && me.pstnEnabled !== server.pstnEnabled) {
    set({ me: { ...me, pstnEnabled: server.pstnEnabled } });
    if (server.pstnEnabled) quietly(() => get().refreshPstnStatus());
    else set({ pstnStatus: null, pstnDialError: null });
  } else if (me?.pstnEnabled) {
    quietly(() => get().refreshPstnStatus());
  }
}

async function policiesUpdated(set: SetState, get: GetState): Promise<void> {
  const epoch = moduleState.sessionEpoch;
  const fetched = await deps.api.me();
  if (epoch !== moduleState.sessionEpoch) return;
  const me = toMe(fetched.user);
  const tenant = (isObj(fetched.tenant) ? fetched.tenant : null) as Tenant | null;
  const host = deps.session.loadProfile()?.host ?? (await deps.session.readSession())?.host ?? '';
  deps.session.saveProfile({
    user: fetched.user,
    tenant: fetched.tenant,
    settings: fetched.settings,
    kvkk: fetched.kvkk,
    host,
  });
  set({ tenant, me });
  if (me?.pstnEnabled) quietly(() => get().refreshPstnStatus());
  else set({ pstnStatus: null, pstnDialError: null });
  if (isTasksEnabled(tenant?.policies)) {
    quietly(() => get().fetchTaskCounts());
  } else {
    get().resetAllTaskLists();
    set((s) => ({
      tasksOpen: {},
      tasksDone: {},
      tasksDoneCursor: {},
      tasksState: {},
      myTasks: null,
      myTasksCursor: null,
      taskCounts: null,
      myTasksState: 'idle',
      myTasksStale: false,
      ...(s.tab === 'tasks' ? { tab: 'chats' as const } : {}),
    }));
  }
}

function reconnectSteps(set: SetState, get: GetState): void {
  moduleState.conversationRefresher?.kick();
  const sel = get().sel;
  if (sel) emitQuietly('conv:join', { convId: sel });
  quietly(() => deps.media.resumeParkedUploads());
  quietly(() => deps.realtime.subscribePresence(get().directory.map((p) => p.userId)));
  quietly(() => get().refreshDirectoryOnReconnect());
  quietly(() => get().refreshActivity());
  quietly(() => get().resetAllTaskLists());
  quietly(() => get().refreshCallHistory());
  quietly(async () => {
    await deps.calls.afterReconnect();
    deps.calls.resendScreenFlags();
  });
}

export function realtimeCallbacks(set: SetState, get: GetState): RealtimeCallbacks {
  const own: RealtimeCallbacks = {
    onStatus: (status) => connStatus(set, get, status),
    onMessages: (convId, records, fromCatchUp) =>
      deps.pipelines.applyIncomingMessages(convId, records, set, get, fromCatchUp),
    onMessageUpdate: (record) => deps.pipelines.applyMessageUpdate(record, set, get),
    onReaction: ignore,
    onReceipt: ignore,
    onReadSync: ignore,
    onTyping: ignore,
    onPresence: ignore,
    onPresenceSnapshot: (items) => get().onPresenceSnapshot(items),
    onConvMeta: ignore,
    onMessageAck: ignore,
    onMessageFailed: ignore,
    onSyncSettled: ignore,
    onSettingsSync: (server) => applyServerPush(set, get, server),
    onSyncHint: (hint) => {
      if (!TASK_SYNC_REASONS.includes(hint?.reason ?? '')) return;
      if (hint.convId) get().invalidateConvTasks(hint.convId);
      else get().resetAllTaskLists();
    },
    onSyncedConversationsNeeded: () => reconnectSteps(set, get),
    onCallEvent: ignore,
    onPstnEvent: ignore,
    onCallMedia: ignore,
    onRtc: ignore,
    onAccountDisabled: () => {
      set({ fullState: 'disabled' });
      void get().wipeAllLocal();
    },
    onSessionRevoked: () => void get().logout({ skipApi: true }),
    onTenantSuspended: () => set({ fullState: 'suspended' }),
    onPoliciesUpdated: () => quietly(() => policiesUpdated(set, get)),
    onDirectoryChanged: () => get().onDirectoryChanged(),
    onActivityUpdate: (payload) => get().applyActivityUpdate(payload),
    onProtocolUnsupported: () => set({ update: 'forced', updateProgress: 0 }),
    getActiveConversationIds: async () => get().chats.map((c) => c.id),
    getConversationHeads: () => get().chats.map((c) => ({ id: c.id, lastSeq: c.lastSeq ?? 0 })),
  };
  return { ...own, ...deps.pipelines.realtimeHandlers(set, get), ...deps.calls.realtimeHandlers(set, get) };
}
