// The calls slice: the call record's actions, telephone status and dialer errors, and the call
// history with its seen mark. The call logic itself lives in ui/calls; this slice binds it to
// the store and plugs its sign-out and reconnect hooks into the store's deps.
import { startCall, dialPstn, registerCallListeners, onRemoteRtc, runCallCmd } from './actions';
import { bindCallStore, env, store } from './env';
import { onCallEvent, onPeerMedia, onPstnEvent } from './flows';
import { loadCallsSeenAt, saveCallsSeenAt } from './history';
import {
  broadcastCallState,
  checkCallAfterReconnect,
  current,
  dropReportDraft,
  stopCallTimers,
  stopHeartbeat,
  syncCallState,
} from './hub';
import { idleCall, isPstnEnabled, type CallRecord } from './rules';
import { toCallEntry, type CallEntry } from '../resources/presenters';
import { translate } from '../resources/i18n';
import type { CallDeps } from '../store/deps';
import type { AppState, CallListActions, Slice } from '../store/types';

type HistoryRecord = Parameters<typeof toCallEntry>[0];

function mapItems(items: unknown[]): CallEntry[] {
  return items.map((item) => toCallEntry(item as HistoryRecord));
}

let loadingMore = false;

export const callsSlice: Slice<CallListActions> = (set, get) => {
  bindCallStore(set, get);
  return {
    refreshCallHistory: async () => {
      const page = await env.callHistory();
      set({ callHistory: mapItems(page.items ?? []), callCursor: page.nextCursor ?? null });
    },
    loadMoreCallHistory: async () => {
      const cursor = get().callCursor;
      if (!cursor || loadingMore) return;
      loadingMore = true;
      try {
        const page = await env.callHistory(cursor);
        const have = new Set(get().callHistory.map((e) => e.id));
        const fresh = mapItems(page.items ?? []).filter((e) => !have.has(e.id));
        set((s) => ({ callHistory: [...s.callHistory, ...fresh], callCursor: page.nextCursor ?? null }));
      } catch {
        get().showToast(translate('errors:callHistoryLoadFailed'), { kind: 'error' });
      } finally {
        loadingMore = false;
      }
    },
    markCallsSeen: () => {
      const now = env.now();
      saveCallsSeenAt(now);
      set({ callsSeenAt: now });
    },
    deleteCallEntry: async (id) => {
      const before = get().callHistory;
      set({ callHistory: before.filter((e) => e.id !== id) });
      try {
        await env.deleteCallEntry(id);
      } catch {
        set({ callHistory: before });
      }
    },
    refreshPstnStatus: async () => {
      if (!isPstnEnabled(get().me)) {
        set({ pstnStatus: null });
        return;
      }
      try {
        set({ pstnStatus: await env.pstnStatus() });
      } catch {
        // the last known status stays
      }
    },
    clearPstnDialError: () => {
      if (get().pstnDialError) set({ pstnDialError: null });
    },
    setPstnDialError: (key) => set({ pstnDialError: key }),
    setPstnParked: (parked) => set({ pstnParked: parked }),
    callCmd: (cmd, options) => {
      runCallCmd(cmd, options);
      env.pushTray();
    },
    startCall: (person, kind) => startCall(person, kind),
    dialPstn: (input) => dialPstn(input),
  };
};

/** The seen mark's initial value. */
export { loadCallsSeenAt };

/** The store's hooks into the call logic (bootstrap, reconnect, sign-out). */
export const callDeps: CallDeps = {
  idleState: () => idleCall() as unknown as AppState['call'],
  registerListeners: () => registerCallListeners(() => env.pushTray()),
  realtimeHandlers: () => ({
    onCallEvent: (event, payload) => onCallEvent(event, payload),
    onPstnEvent: (event, payload) => onPstnEvent(event, payload),
    onCallMedia: (payload) => onPeerMedia(payload),
    onRtc: (kind, payload) => onRemoteRtc(kind, payload),
  }),
  afterReconnect: async () => {
    await syncCallState();
    checkCallAfterReconnect();
  },
  stopCallTimers: () => stopCallTimers(),
  stopHeartbeat: () => stopHeartbeat(),
  dropReportDraft: () => dropReportDraft(),
  broadcastIdle: (state) => broadcastCallState(state as unknown as CallRecord),
  refreshPstnStatus: () => store().refreshPstnStatus(),
  resendScreenFlags: () => {
    const call = current();
    if (call.screenSharing && call.callId)
      void env.emitCallMedia({ callId: call.callId, screenOn: true, cameraOn: true });
  },
};
