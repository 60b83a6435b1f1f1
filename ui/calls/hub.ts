// The main window as hub of every call: the one CallState record, its broadcast to the call
// windows, the media owner's acknowledgement watch with its buffer of remote signals, the call
// heartbeat, the liveness and stale watch, reconciliation by call:sync, and the report timing.
// Module state lives here, outside the store; the store holds only the record itself.
import { SOCKET_CORE_VERSION } from '../realtime/protocol';
import { moduleState } from '../store/module';
import type { AppState } from '../store/types';
import { env, patch, store } from './env';
import {
  CALL_HB_INTERVAL_MS,
  HB_DEAD_LIMIT,
  INITIAL_OWNER_ACK,
  OWNER_ACK_REBROADCAST_MS,
  OWNER_ACK_REVIVE_MS,
  REPORT_DELAY_MS,
  RTC_IN_BUFFER_MAX,
  STALE_CHECK_MS,
  UPGRADE_TIMEOUT_MS,
  buildCallReport,
  heartbeatPlan,
  heartbeatVerdict,
  idleCall,
  isScreenShareAllowed,
  ownerAckMatch,
  ownerAckPlan,
  ownerAckRearm,
  ownerAckTimerVerdict,
  reportEndedReason,
  staleVerdict,
  syncVerdict,
  type CallQualityRecord,
  type CallRecord,
  type EndedBy,
  type EndReason,
  type OwnerAckWatch,
  type SyncAnswer,
} from './rules';

/** The call flows the hub hands back to: ending a call, refreshing the history, a lapsed upgrade. */
export interface HubFlows {
  endCallLocally(reason: EndReason, options?: { endedBy?: EndedBy; remote?: boolean }): void;
  refreshCallHistorySoon(): void;
  settleUpgradeTimerOnly(): void;
}

let flows: HubFlows | null = null;

/** The flows module binds itself here when it loads. */
export function bindFlows(next: HubFlows): void {
  flows = next;
}

function flow(): HubFlows {
  if (!flows) throw new Error('call flows not bound');
  return flows;
}

export const CALL_WINDOWS = ['call-toast', 'call-compact', 'call-video'] as const;

export interface RtcSignal {
  kind: 'offer' | 'answer' | 'ice';
  callId: string;
  sdp?: unknown;
  candidate?: unknown;
}

interface PendingReport {
  record: CallQualityRecord;
  reason: string;
  endedBy: EndedBy;
  endedAtMs: number;
  timer: unknown;
}

type TimerName =
  | 'endedClearTimer'
  | 'reconnectDropTimer'
  | 'upgradeTimer'
  | 'setupWatchdogTimer'
  | 'transferWatchTimer'
  | 'historyRefreshTimer';

export const cs = {
  timers: {} as Partial<Record<TimerName, unknown>>,
  callReportDraft: null as CallQualityRecord | null,
  // Reports of ended calls wait here by call id until they are sent, so a new call's draft
  // never replaces one that is still collecting the media owner's last sections.
  pendingReports: new Map<string, PendingReport>(),
  screenUpgradeCallId: null as string | null,
  ownerAckWatch: { ...INITIAL_OWNER_ACK } as OwnerAckWatch,
  ownerAckTimers: [] as unknown[],
  rtcInBuffer: [] as RtcSignal[],
  heartbeat: { callId: null as string | null, interval: null as unknown },
  liveness: { callId: '', phase: 'idle', phaseAt: 0, serverSignalAt: 0, mediaUp: false, hbDeadStreak: 0 },
  staleInterval: null as unknown,
};

export function current(): CallRecord {
  return store().call as unknown as CallRecord;
}

export function clearTimer(name: TimerName): void {
  const h = cs.timers[name];
  if (h !== undefined) env.clearTimeout(h);
  delete cs.timers[name];
}

export function armTimer(name: TimerName, ms: number, fn: () => void): void {
  clearTimer(name);
  cs.timers[name] = env.setTimeout(() => {
    delete cs.timers[name];
    fn();
  }, ms);
}

export function timerArmed(name: TimerName): boolean {
  return cs.timers[name] !== undefined;
}

/** Clears the timers a reset to idle by an incoming-call or stale clear must not leave behind. */
export function clearResetTimers(): void {
  clearTimer('endedClearTimer');
  clearTimer('reconnectDropTimer');
  clearTimer('upgradeTimer');
  clearTimer('setupWatchdogTimer');
}

// ---- broadcast ----

export function broadcastCallState(call: CallRecord): void {
  const out: Record<string, unknown> = { ...call };
  try {
    out.screenSharePolicy = isScreenShareAllowed(store().tenant?.policies as { screenShare?: unknown })
      ? 'enabled'
      : 'disabled';
  } catch {
    // no policy field when it cannot be read
  }
  if (!(call.phase === 'incoming' && call.direction === 'in')) env.dismissRing();
  try {
    if (store().myStatus === 'dnd') out.silent = true;
  } catch {
    // status unknown: ring aloud
  }
  try {
    env.emitWindow('call:state', out);
  } catch {
    // a window that cannot be reached asks again with call:state-req
  }
  syncHeartbeat(call);
  trackCallLiveness(call);
  syncOwnerAck(call);
}

/** Stores a new record and broadcasts it: the one way the record changes. */
export function commit(call: CallRecord, extra: Partial<AppState> = {}): void {
  patch({ ...extra, call: call as unknown as AppState['call'] });
  broadcastCallState(call);
}

export function resetToIdle(extra: Partial<AppState> = {}): void {
  commit(idleCall(), extra);
}

export function rebroadcastCallState(): void {
  const call = current();
  if (call.phase !== 'idle') broadcastCallState(call);
}

export function revealCallWindow(label: string, focus = true): void {
  env
    .showWindow(label, focus)
    .then(() => {
      env.setTimeout(rebroadcastCallState, 90);
    })
    .catch(() => {});
}

export function placeAndReveal(label: string, focus = true): void {
  env
    .placeCallWindow(label)
    .catch(() => {})
    .then(() => revealCallWindow(label, focus));
}

export function hideCallWindows(labels: readonly string[] = CALL_WINDOWS): void {
  for (const label of labels) env.hideWindow(label).catch(() => {});
}

export function onCallStateRequest(payload: unknown): void {
  const call = current();
  if (call.phase === 'idle') return;
  const win = (payload as { win?: unknown } | null)?.win;
  const rearm = ownerAckRearm(cs.ownerAckWatch, win, call);
  if (rearm.rearm) {
    cs.ownerAckWatch = rearm.watch;
    env.log('[arama] medya-sahibi ARAMA ORTASINDA yeniden doğdu — teslim tampona döndü, taze ack bekleniyor');
    armOwnerAckTimers();
  }
  env.log('[arama] pencere durum istedi — call:state yeniden yayınlanıyor', {
    win,
    callId: call.callId,
    phase: call.phase,
  });
  broadcastCallState(call);
}

// ---- owner acknowledgement ----

function clearOwnerAckTimers(): void {
  for (const t of cs.ownerAckTimers) env.clearTimeout(t);
  cs.ownerAckTimers = [];
}

function armOwnerAckTimers(): void {
  clearOwnerAckTimers();
  cs.ownerAckTimers.push(
    env.setTimeout(() => {
      const call = current();
      if (ownerAckTimerVerdict(cs.ownerAckWatch, 'rebroadcast', call) !== 'rebroadcast') return;
      env.log('[arama] medya-sahibi ack GECİKTİ — call:state yeniden yayınlanıyor', { callId: call.callId });
      broadcastCallState(call);
    }, OWNER_ACK_REBROADCAST_MS),
    env.setTimeout(() => {
      const call = current();
      if (ownerAckTimerVerdict(cs.ownerAckWatch, 'revive', call) !== 'revive') return;
      cs.ownerAckWatch = { ...cs.ownerAckWatch, revived: true };
      env.log('[arama] medya-sahibi CEVAPSIZ — call-video webview diriltiliyor (webview_reload)', {
        callId: call.callId,
      });
      env.invoke('webview_reload', { label: 'call-video' }).catch((error: unknown) => {
        env.log('[arama] webview_reload BAŞARISIZ — kurulum-watchdog son emniyet:', error);
      });
    }, OWNER_ACK_REVIVE_MS),
  );
}

function syncOwnerAck(call: CallRecord): void {
  const plan = ownerAckPlan(cs.ownerAckWatch, call);
  if (plan.effect === 'keep') return;
  cs.ownerAckWatch = plan.watch;
  cs.rtcInBuffer = [];
  if (plan.effect === 'clear') clearOwnerAckTimers();
  else armOwnerAckTimers();
}

export function onOwnerAck(payload: unknown): void {
  const callId = (payload as { callId?: unknown } | null)?.callId;
  const match = ownerAckMatch(cs.ownerAckWatch, callId);
  if (!match.matched) return;
  const wasRevived = cs.ownerAckWatch.revived;
  cs.ownerAckWatch = match.watch;
  clearOwnerAckTimers();
  if (wasRevived) env.log('[arama] medya-sahibi REVIVE ile toparlandı');
  const buffered = cs.rtcInBuffer;
  cs.rtcInBuffer = [];
  const mine = buffered.filter((s) => s.callId === callId);
  if (mine.length === 0) return;
  env.log('[arama] tamponlanmış rtc sinyalleri medya sahibine boşaltılıyor', { callId, adet: mine.length });
  for (const signal of mine) env.emitWindow('rtc:in', signal);
}

export function relayRtcIn(signal: RtcSignal): void {
  const w = cs.ownerAckWatch;
  if (w.acked && signal.callId && w.callId === signal.callId) {
    env.emitWindow('rtc:in', signal);
    return;
  }
  cs.rtcInBuffer.push(signal);
  if (cs.rtcInBuffer.length > RTC_IN_BUFFER_MAX) cs.rtcInBuffer.shift();
}

// ---- heartbeat ----

function sendHeartbeat(callId: string): void {
  env.socketEmit('call:hb', { callId }).then(
    (ack) => {
      if (callId !== cs.liveness.callId || current().callId !== callId) return;
      const verdict = heartbeatVerdict(ack);
      if (verdict === 'alive') noteServerSignal(callId);
      else if (verdict === 'dead') {
        cs.liveness.hbDeadStreak += 1;
        if (cs.liveness.hbDeadStreak >= HB_DEAD_LIMIT)
          clearStaleCall('sunucu-terminal — call:hb CALL_NOT_FOUND', 'server');
      }
    },
    () => {},
  );
}

export function stopHeartbeat(): void {
  if (cs.heartbeat.interval !== null) env.clearInterval(cs.heartbeat.interval);
  cs.heartbeat = { callId: null, interval: null };
}

function syncHeartbeat(call: CallRecord): void {
  const plan = heartbeatPlan(cs.heartbeat.callId, call);
  if (plan.op === 'stop') stopHeartbeat();
  if (plan.op !== 'start') return;
  stopHeartbeat();
  const callId = plan.callId;
  cs.heartbeat.callId = callId;
  sendHeartbeat(callId);
  cs.heartbeat.interval = env.setInterval(() => sendHeartbeat(callId), CALL_HB_INTERVAL_MS);
}

// ---- liveness ----

function stopStaleCheck(): void {
  if (cs.staleInterval !== null) env.clearInterval(cs.staleInterval);
  cs.staleInterval = null;
}

function trackCallLiveness(call: CallRecord): void {
  const now = env.now();
  if (call.phase === 'idle' || !call.callId) {
    cs.liveness = {
      callId: '',
      phase: 'idle',
      phaseAt: 0,
      serverSignalAt: 0,
      mediaUp: false,
      hbDeadStreak: 0,
    };
    stopStaleCheck();
    return;
  }
  if (call.callId !== cs.liveness.callId) {
    cs.liveness = {
      callId: call.callId,
      phase: call.phase,
      phaseAt: now,
      serverSignalAt: now,
      mediaUp: false,
      hbDeadStreak: 0,
    };
  } else if (call.phase !== cs.liveness.phase) {
    cs.liveness = { ...cs.liveness, phase: call.phase, phaseAt: now };
  }
  if (cs.staleInterval === null) cs.staleInterval = env.setInterval(runStaleCheck, STALE_CHECK_MS);
}

export function noteServerSignal(callId: unknown): void {
  if (!callId || callId !== cs.liveness.callId) return;
  cs.liveness.serverSignalAt = env.now();
  cs.liveness.hbDeadStreak = 0;
}

export function noteMediaLink(callId: unknown, link: unknown): void {
  if (!callId || callId !== cs.liveness.callId) return;
  if (link !== 'reconnecting') cs.liveness.mediaUp = true;
}

/** Age of the last server signal for this call (infinite when not measured). */
export function signalAgeFor(callId: string): number {
  const l = cs.liveness;
  if (!callId || l.callId !== callId || !l.serverSignalAt) return Infinity;
  return env.now() - l.serverSignalAt;
}

export function mediaUpFor(callId: string): boolean {
  return !!callId && cs.liveness.callId === callId && cs.liveness.mediaUp;
}

export function runStaleCheck(): void {
  const call = current();
  if (call.phase === 'idle') return;
  const l = cs.liveness;
  const same = !!call.callId && l.callId === call.callId;
  const signalAge = same && l.serverSignalAt ? env.now() - l.serverSignalAt : Infinity;
  const phaseAge = same ? env.now() - l.phaseAt : Infinity;
  if (staleVerdict(call.phase, same && l.mediaUp, signalAge, phaseAge) === 'clear')
    clearStaleCall('yaş-tavanı aşıldı');
}

export function clearStaleCall(why: string, endedBy: EndedBy = 'watchdog'): void {
  const call = current();
  if (call.phase === 'idle') return;
  env.log(`[arama] bayat yerel arama durumu temizlendi (${why})`, { callId: call.callId, phase: call.phase });
  if (call.phase === 'incoming') {
    clearResetTimers();
    resetToIdle();
    hideCallWindows();
    flow().refreshCallHistorySoon();
    return;
  }
  flow().endCallLocally('ended', { endedBy });
}

export function checkCallAfterReconnect(): void {
  runStaleCheck();
  const call = current();
  if ((call.phase === 'active' || call.phase === 'connecting') && call.callId) sendHeartbeat(call.callId);
}

// ---- reconciliation ----

export async function syncCallState(): Promise<void> {
  const asked = current().callId;
  let ack: Awaited<ReturnType<typeof env.socketEmit>>;
  try {
    ack = await env.socketEmit('call:sync', asked ? { callId: asked } : {});
  } catch {
    return;
  }
  if (!ack || ack.ok !== true || !ack.data) return;
  const call = current();
  if (call.callId !== asked) return;
  const answer = ack.data as SyncAnswer;
  if (call.phase === 'idle') {
    if (answer.active === true) {
      env.log('[arama] call:sync sapması: yerel idle, sunucuda aktif arama', {
        sunucuCallId: (answer.call as { callId?: unknown } | undefined)?.callId,
      });
    }
    return;
  }
  const myId = store().me?.userId ?? '';
  const verdict = syncVerdict(call.phase, call.callId, call.kind, call.upgradePending, myId, answer);
  if (verdict.verdict === 'noop') return;
  if (verdict.verdict === 'clear') {
    clearStaleCall(`call:sync kanonik hüküm — ${verdict.reason}`, 'server');
    return;
  }
  noteServerSignal(call.callId);
  let next = call;
  let video = false;
  if (verdict.toVideo && call.kind === 'audio') {
    clearTimer('upgradeTimer');
    next = { ...next, kind: 'video', upgradePending: false };
    video = true;
    env.log('[arama] call:sync hizası: kesintide onaylanmış upgrade — tür video');
  }
  if (
    verdict.upgradePending === true &&
    !next.upgradePending &&
    next.phase === 'active' &&
    next.kind === 'audio'
  ) {
    next = { ...next, upgradePending: true };
    armTimer('upgradeTimer', UPGRADE_TIMEOUT_MS, () => flow().settleUpgradeTimerOnly());
  } else if (verdict.upgradePending === false && next.upgradePending) {
    clearTimer('upgradeTimer');
    next = { ...next, upgradePending: false };
  }
  if (next === call) return;
  commit(next);
  if (video && !next.hidden) {
    env.hideWindow('call-compact').catch(() => {});
    revealCallWindow('call-video');
  }
}

// ---- report ----

export function scheduleCallReport(callId: string, reason: string, endedBy: EndedBy): void {
  const draft = cs.callReportDraft;
  if (!draft || draft.callId !== callId || cs.pendingReports.has(callId)) return;
  cs.callReportDraft = null;
  const entry: PendingReport = { record: draft, reason, endedBy, endedAtMs: env.now(), timer: null };
  entry.timer = env.setTimeout(() => sendPendingReport(callId), REPORT_DELAY_MS);
  cs.pendingReports.set(callId, entry);
}

function sendPendingReport(callId: string): void {
  const entry = cs.pendingReports.get(callId);
  if (!entry) return;
  cs.pendingReports.delete(callId);
  const report = buildCallReport(entry.record, {
    endedReason: reportEndedReason(entry.reason, entry.record.glare === true),
    endedBy: entry.endedBy,
    appVersion: moduleState.clientBuild || undefined,
    socketCoreVersion: SOCKET_CORE_VERSION,
    deviceId: moduleState.myDeviceId || undefined,
    clientEndedAtMs: entry.endedAtMs,
  });
  env.socketEmit('call:report', report).catch(() => {});
}

/** The quality record of a call: the live draft, or the one waiting to be sent. */
export function qualityRecordOf(callId: unknown): CallQualityRecord | null {
  if (typeof callId !== 'string' || !callId) return null;
  if (cs.callReportDraft?.callId === callId) return cs.callReportDraft;
  return cs.pendingReports.get(callId)?.record ?? null;
}

export function updateQualityRecord(
  callId: unknown,
  change: (r: CallQualityRecord) => CallQualityRecord,
): void {
  if (typeof callId !== 'string' || !callId) return;
  if (cs.callReportDraft?.callId === callId) {
    cs.callReportDraft = change(cs.callReportDraft);
    return;
  }
  const entry = cs.pendingReports.get(callId);
  if (entry) entry.record = change(entry.record);
}

/** Sign-out: the draft and every waiting report are dropped unsent. */
export function dropReportDraft(): void {
  cs.callReportDraft = null;
  for (const entry of cs.pendingReports.values()) env.clearTimeout(entry.timer);
  cs.pendingReports.clear();
}

/** Cancels every call timer and watch (sign-out, tests). */
export function stopCallTimers(): void {
  for (const name of Object.keys(cs.timers) as TimerName[]) clearTimer(name);
  clearOwnerAckTimers();
  stopStaleCheck();
  cs.rtcInBuffer = [];
  cs.ownerAckWatch = { ...INITIAL_OWNER_ACK };
  cs.screenUpgradeCallId = null;
}

/** Tests: back to a blank module state. */
export function resetCallModule(): void {
  stopCallTimers();
  stopHeartbeat();
  dropReportDraft();
  cs.liveness = { callId: '', phase: 'idle', phaseAt: 0, serverSignalAt: 0, mediaUp: false, hbDeadStreak: 0 };
}
