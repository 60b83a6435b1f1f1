// Bootstrap, sign-out, the local wipe and the two cache clearings.
import type { ServerSettings } from '../../prefs/settings';
import { clientPlatform } from '../../net/api';
import { ownerKey } from '../../net/hosts';
import type { SessionRecord } from '../../net/session';
import { translate } from '../../resources/i18n';
import { deps } from '../deps';
import { realtimeCallbacks } from '../realtimeWiring';
import { broadcastSettings, emitQuietly, isObj, presenceOf, quietly, statusText, toMe } from '../helpers';
import { notifiedUpTo } from '../localKeys';
import { createRetryKicker } from '../model/retryKicker';
import { moduleState, resetModuleState } from '../module';
import { msgdbOpen, msgdbWipe, startBackfill, stopBackfill } from '../msgdb';
import { seedNotifiedUpTo } from '../notify';
import { initialFields, RESET_ON_LOGOUT, type KvkkState, type MeUser, type Tenant } from '../state';
import type { AppState, GetState, SessionActions, SetState, Slice } from '../types';
import { forgetChatTexts } from './chatTexts';

export const BACKFILL_DELAY_MS = 2500;
const CALL_WINDOWS = ['call-toast', 'call-compact', 'call-video'];

let backfillTimer: ReturnType<typeof setTimeout> | null = null;
let callListenersRegistered = false;

function kvkkDue(kvkk: KvkkState | null): boolean {
  const current = kvkk?.currentVersion;
  const set = typeof current === 'number' ? current > 0 : typeof current === 'string' && current !== '';
  return set && kvkk?.acceptedVersion !== current;
}

function bindCaches(me: MeUser, session: SessionRecord): void {
  quietly(() => msgdbOpen(me.userId, session.slug, session.host));
  quietly(() => deps.media.ensureOwner(ownerKey(session.host, session.slug, me.userId)));
}

async function bootstrap(set: SetState, get: GetState): Promise<void> {
  if (moduleState.bootstrapStarted) return;
  moduleState.bootstrapStarted = true;
  let session: SessionRecord | null = null;
  try {
    session = await deps.session.readSession();
  } catch {
    session = null;
  }
  if (!session) {
    set({ authed: false, splash: false, booting: false });
    return;
  }
  const host = session.host;
  moduleState.myDeviceId = session.deviceId;
  quietly(async () => {
    const version = await deps.loadAppVersion();
    if (version) moduleState.clientBuild = `${version}+${clientPlatform()}`;
  });

  const profile = deps.session.loadProfile();
  const cachedMe = toMe(profile?.user);
  if (profile) {
    set({
      authed: true,
      me: cachedMe,
      tenant: (isObj(profile.tenant) ? profile.tenant : null) as Tenant | null,
      kvkk: (isObj(profile.kvkk) ? profile.kvkk : null) as KvkkState | null,
      statusMessage: statusText(cachedMe),
      myStatus: presenceOf(profile.settings),
      prefs: deps.settings.merge(deps.settings.load(), (profile.settings ?? {}) as ServerSettings),
    });
    if (cachedMe) bindCaches(cachedMe, session);
  } else {
    set({ authed: true, prefs: deps.settings.load() });
  }

  deps.session.setOnAuthLost(() => void get().logout());
  deps.session.setOnTenantSuspended(() => set({ fullState: 'suspended' }));
  deps.session.setOnAccountDisabled(() => {
    set({ fullState: 'disabled' });
    void get().wipeAllLocal();
  });
  quietly(() => deps.startUpdateChecks(host));
  quietly(async () => {
    if (await deps.loadAppVersion()) await deps.runOncePerDay(() => deps.api.stampDeviceVersion());
  });
  quietly(async () => {
    if (await deps.notifications.permitted()) return;
    if ((await deps.notifications.requestPermission()) !== 'granted') set({ permBanner: true });
  });
  const signedIn = session;
  const epoch = moduleState.sessionEpoch;
  quietly(async () => {
    const fetched = await deps.api.me();
    if (epoch !== moduleState.sessionEpoch) return;
    deps.session.saveProfile({ ...fetched, host });
    const prefs = deps.settings.merge(deps.settings.load(), (fetched.settings ?? {}) as ServerSettings);
    await step(() => deps.settings.save(prefs));
    broadcastSettings(prefs);
    const me = toMe(fetched.user);
    const kvkk = (isObj(fetched.kvkk) ? fetched.kvkk : null) as KvkkState | null;
    set({
      me,
      tenant: (isObj(fetched.tenant) ? fetched.tenant : null) as Tenant | null,
      kvkk,
      prefs,
      statusMessage: statusText(me),
      myStatus: presenceOf(fetched.settings),
    });
    if (me?.pstnEnabled) quietly(() => get().refreshPstnStatus());
    if (me) bindCaches(me, signedIn);
    if (kvkkDue(kvkk)) set({ dialog: 'kvkk' });
  });

  const s = get();
  await Promise.allSettled([
    Promise.resolve().then(() => s.refreshConversations()),
    Promise.resolve().then(() => s.refreshDirectory()),
    Promise.resolve().then(() => s.refreshCallHistory()),
    Promise.resolve().then(() => s.refreshActivity()),
  ]);
  set({ booting: false });
  quietly(() => get().fetchTaskCounts());
  seedNotifiedUpTo(get().chats);
  quietly(async () => {
    const chats = get().chats;
    if (chats.length === 0) return;
    let ids: string[] = [];
    try {
      const answer = await deps.invoke<unknown>('notif_active');
      ids = Array.isArray(answer) ? answer.filter((x): x is string => typeof x === 'string') : [];
    } catch {
      ids = [];
    }
    if (ids.length === 0) return;
    const { remove, keep } = deps.notifications.reconcileActive(ids, chats);
    if (remove.length > 0) quietly(() => deps.invoke('notif_remove', { ids: remove }));
    deps.notifications.seedRegistry(keep);
  });
  try {
    await get().migrateHiddenToArchive();
  } catch {
    // Tried again at the next bootstrap.
  }
  if (backfillTimer) clearTimeout(backfillTimer);
  backfillTimer = setTimeout(() => {
    backfillTimer = null;
    if (get().authed) startBackfill(() => get().chats.map((c) => c.id));
  }, BACKFILL_DELAY_MS);
  if (!callListenersRegistered) {
    callListenersRegistered = true;
    deps.calls.registerListeners();
  }
  try {
    await deps.realtime.startRealtime(realtimeCallbacks(set, get));
  } catch {
    // Without realtime the lists still show; the glue retries on its own.
  }
  try {
    await deps.calls.afterReconnect();
  } catch {
    // The call subsystem's own check, nothing to undo here.
  }
}

async function step(run: () => unknown): Promise<void> {
  try {
    await run();
  } catch {
    // Every step of the wipe is independent: one failing leaves the others to run.
  }
}

async function wipeAllLocal(set: SetState, get: GetState): Promise<void> {
  moduleState.sessionEpoch += 1;
  const call = get().call;
  if (call.phase !== 'idle') {
    await step(() => {
      if (call.callId && call.phase !== 'ended') {
        const callId = call.callId;
        const deviceId = moduleState.myDeviceId;
        if (call.phase === 'outgoing') emitQuietly('call:cancel', { callId, deviceId });
        else if (call.phase === 'incoming') emitQuietly('call:decline', { callId, deviceId, reason: 'auto' });
        else emitQuietly('call:end', { callId });
      }
      deps.calls.stopCallTimers();
      const parked = get().pstnParked;
      if (parked) emitQuietly('call:end', { callId: parked.callId });
      const idle = deps.calls.idleState();
      set({ call: idle, pstnParked: null });
      deps.calls.broadcastIdle(idle);
      for (const label of CALL_WINDOWS) quietly(() => deps.hideWindow(label));
    });
  }
  await step(() => deps.calls.dropReportDraft());
  // Realtime stops before the session goes, and the session before local storage.
  await step(() => deps.realtime.stopRealtime());
  await step(() => deps.calls.stopHeartbeat());
  await step(() => deps.session.clearSession());
  await step(() => deps.settings.wipeLocalStorage());
  await step(() => deps.media.clearUrls());
  if (backfillTimer) clearTimeout(backfillTimer);
  backfillTimer = null;
  stopBackfill();
  await step(() => msgdbWipe());
  await step(() => deps.media.wipe());
  await step(() => {
    forgetChatTexts();
    resetModuleState();
    deps.media.resetUploads();
    deps.pipelines.resetModuleState();
    deps.notifications.clearRegistry();
    notifiedUpTo.clear();
  });
  await step(() => deps.notifications.dismissRing());
  quietly(async () => {
    const answer = await deps.invoke<unknown>('notif_active');
    const ids = Array.isArray(answer) ? answer.filter((x): x is string => typeof x === 'string') : [];
    if (ids.length > 0) await deps.invoke('notif_remove', { ids });
  });
}

async function logout(set: SetState, get: GetState, skipApi: boolean): Promise<void> {
  if (!skipApi) await step(() => deps.api.logout());
  await wipeAllLocal(set, get);
  const initial = initialFields({
    prefs: get().prefs,
    snoozeUntil: null,
    drafts: {},
    tasksSeenAt: null,
    callsSeenAt: 0,
    call: get().call,
  });
  const reset: Partial<AppState> = {};
  for (const key of RESET_ON_LOGOUT) (reset as Record<string, unknown>)[key] = initial[key];
  set({ ...reset, drafts: {}, callsSeenAt: 0, tasksSeenAt: null });
  deps.emitEvent('auth:changed', { authed: false });
  await step(() => deps.showWindow('login'));
  await step(() => deps.hideWindow('main'));
}

export const sessionSlice: Slice<SessionActions> = (set, get) => {
  moduleState.conversationRefresher = createRetryKicker({
    run: () => get().refreshConversations(),
    isActive: () => get().authed,
  });
  return {
    bootstrap: () => bootstrap(set, get),
    setAuthed(authed) {
      set({ authed });
      if (!authed) return;
      moduleState.bootstrapStarted = false;
      void get().bootstrap();
    },
    wipeAllLocal: () => wipeAllLocal(set, get),
    logout: (options) => logout(set, get, options?.skipApi === true),
    async clearMsgCache() {
      stopBackfill();
      await step(() => msgdbWipe());
      const me = get().me;
      let session: SessionRecord | null = null;
      try {
        session = await deps.session.readSession();
      } catch {
        session = null;
      }
      if (me && session?.slug) {
        await step(() => msgdbOpen(me.userId, session.slug, session.host));
        if (get().authed) startBackfill(() => get().chats.map((c) => c.id));
      }
      get().showToast(translate('notifications:toast.localCacheCleared'), { kind: 'ok' });
    },
    async clearMediaCache() {
      await step(() => deps.media.wipe());
      await step(() => deps.media.clearUrls());
      get().showToast(translate('notifications:toast.mediaCacheCleared'), { kind: 'ok' });
    },
  };
};
