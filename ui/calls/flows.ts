// Call flows: what server events, the media owner's reports, watchdogs and transfer choices do
// to the call record. Every change goes through `commit`, so it is stored and broadcast.
import { showMicBlocked, showMicMissing } from './permissions';
import { initials } from '../resources/presenters';
import { moduleState } from '../store/module';
import { env, isNotConnected, store } from './env';
import {
  armTimer,
  clearResetTimers,
  clearTimer,
  commit,
  cs,
  current,
  hideCallWindows,
  mediaUpFor,
  noteMediaLink,
  noteServerSignal,
  placeAndReveal,
  resetToIdle,
  revealCallWindow,
  scheduleCallReport,
  signalAgeFor,
  syncCallState,
  timerArmed,
  updateQualityRecord,
  bindFlows,
} from './hub';
import {
  ENDED_CLEAR_MS,
  HISTORY_REFRESH_MS,
  RECONNECT_DROP_AUDIO_MS,
  RECONNECT_DROP_VIDEO_MS,
  SETUP_WATCHDOG_MS,
  TRANSFER_WATCH_MS,
  UPGRADE_TIMEOUT_MS,
  captureErrorKind,
  idleCall,
  incomingVerdict,
  isAnonymousNumber,
  isLivePhase,
  isScreenUpgradeSource,
  linkVerdict,
  newCallReport,
  pstnCallerName,
  pstnFailureReason,
  pstnProgress,
  screenMediaFlags,
  type CallRecord,
  type EndReason,
  type EndedBy,
  type LinkClass,
} from './rules';
import { translate } from '../resources/i18n';

type Payload = Record<string, unknown>;

function rec(payload: unknown): Payload {
  return payload && typeof payload === 'object' ? (payload as Payload) : {};
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function emitQuietly(event: string, payload: unknown): Promise<unknown> {
  return env.socketEmit(event, payload).catch(() => undefined);
}

/** `deviceId` goes along only when the session record has one. */
export function withDevice(payload: Payload): Payload {
  const deviceId = moduleState.myDeviceId;
  return deviceId ? { ...payload, deviceId } : payload;
}

function myUserId(): string {
  return store().me?.userId ?? '';
}

function directoryPerson(userId: unknown) {
  if (typeof userId !== 'string' || !userId) return undefined;
  return store().directory.find((p) => p.userId === userId);
}

// ---- history soon ----

export function refreshCallHistorySoon(): void {
  if (timerArmed('historyRefreshTimer')) return;
  armTimer('historyRefreshTimer', HISTORY_REFRESH_MS, () => {
    store()
      .refreshCallHistory()
      .catch(() => {});
  });
}

// ---- setup watchdog ----

export function armSetupWatchdog(callId: string): void {
  armTimer('setupWatchdogTimer', SETUP_WATCHDOG_MS, () => {
    const call = current();
    if (call.phase !== 'connecting' || call.callId !== callId) return;
    env.log('[arama] kurulum-watchdog: 60 sn içinde medya kurulamadı — failed', { callId });
    void emitQuietly('call:end', { callId });
    endCallLocally('failed', { endedBy: 'watchdog' });
  });
}

export function clearSetupWatchdog(): void {
  clearTimer('setupWatchdogTimer');
}

// ---- ending ----

export function endCallLocally(
  reason: EndReason,
  options: { endedBy?: EndedBy; remote?: boolean } = {},
): void {
  const call = current();
  if (call.phase === 'idle') return;
  if (call.phase !== 'ended' && call.parkedCallId && store().pstnParked && reason !== 'transferred') {
    resumeParkedCall(reason === 'ended' ? undefined : 'failed');
    return;
  }
  if (call.phase === 'ended') {
    if (!timerArmed('endedClearTimer')) armEndedClear();
    return;
  }
  clearSetupWatchdog();
  clearTransferWatch();
  clearTimer('reconnectDropTimer');
  clearTimer('upgradeTimer');
  const endedBy: EndedBy = options.endedBy ?? (options.remote ? 'remote' : 'local');
  scheduleCallReport(call.callId, reason, endedBy);
  commit({ ...call, phase: 'ended', endedAt: env.now(), endReason: reason });
  env.hideWindow('call-compact').catch(() => {});
  env.hideWindow('call-video').catch(() => {});
  placeAndReveal('call-toast', false);
  armEndedClear();
  refreshCallHistorySoon();
}

function armEndedClear(): void {
  armTimer('endedClearTimer', ENDED_CLEAR_MS, () => {
    resetToIdle();
    env.hideWindow('call-toast').catch(() => {});
  });
}

// ---- link classes ----

export function onMediaLink(payload: unknown): void {
  const p = rec(payload);
  const callId = text(p.callId);
  const link = p.link as LinkClass;
  const call = current();
  if (!callId || callId !== call.callId || !isLivePhase(call.phase)) return;
  noteMediaLink(callId, link);
  const usable = linkVerdict(link) === 'establish';
  if (usable) {
    updateQualityRecord(callId, (r) => ({
      ...r,
      mediaEstablished: true,
      iceConnectedAtMs: r.iceConnectedAtMs ?? env.now(),
    }));
  }
  if (call.phase === 'connecting') {
    if (!usable) return;
    clearSetupWatchdog();
    commit({ ...call, phase: 'active', connectedAt: call.connectedAt ?? env.now(), link });
    return;
  }
  if (link !== call.link) commit({ ...call, link });
  if (link === 'reconnecting') {
    if (timerArmed('reconnectDropTimer')) return;
    const ms = call.kind === 'video' ? RECONNECT_DROP_VIDEO_MS : RECONNECT_DROP_AUDIO_MS;
    armTimer('reconnectDropTimer', ms, () => {
      const now = current();
      if (now.callId !== callId || now.phase !== 'active' || now.link !== 'reconnecting') return;
      void emitQuietly('call:end', { callId });
      endCallLocally('dropped', { endedBy: 'watchdog' });
    });
  } else {
    clearTimer('reconnectDropTimer');
  }
}

// ---- video upgrade ----

export function settleUpgrade(decline = false): void {
  clearTimer('upgradeTimer');
  const call = current();
  if (decline && call.callId) void emitQuietly('call:upgrade', { callId: call.callId, accept: false });
  if (call.upgradePending) commit({ ...call, upgradePending: false });
}

/** The upgrade question's time-out: declines when still pending on an active call. */
export function settleUpgradeTimerOnly(): void {
  const call = current();
  if (call.upgradePending && call.phase === 'active') settleUpgrade(true);
}

bindFlows({ endCallLocally, refreshCallHistorySoon, settleUpgradeTimerOnly });

function onUpgrade(call: CallRecord, p: Payload): void {
  const phase = p.phase;
  if (phase === 'request') {
    if (call.phase !== 'active' || call.kind !== 'audio') return;
    if (isScreenUpgradeSource(p.source)) {
      void emitQuietly('call:upgrade', { callId: call.callId, accept: true });
      return;
    }
    if (!call.upgradePending) commit({ ...call, upgradePending: true });
    armTimer('upgradeTimer', UPGRADE_TIMEOUT_MS, settleUpgradeTimerOnly);
    return;
  }
  if (phase === 'confirmed') {
    clearTimer('upgradeTimer');
    const fromPeer = text(p.fromUserId) !== myUserId();
    const answersScreen = fromPeer && cs.screenUpgradeCallId === call.callId;
    if (answersScreen) cs.screenUpgradeCallId = null;
    updateQualityRecord(call.callId, (r) => ({ ...r, videoAttempted: true }));
    commit({
      ...call,
      kind: 'video',
      upgradePending: false,
      camOn: fromPeer && !answersScreen,
      screenPrompt: answersScreen ? true : call.screenPrompt,
    });
    if (!call.hidden) {
      env.hideWindow('call-compact').catch(() => {});
      revealCallWindow('call-video');
    }
    return;
  }
  if (phase === 'rejected') {
    if (cs.screenUpgradeCallId === call.callId) cs.screenUpgradeCallId = null;
    clearTimer('upgradeTimer');
    if (call.upgradePending) commit({ ...call, upgradePending: false });
  }
}

// ---- peer media ----

export function onPeerMedia(payload: unknown): void {
  const p = rec(payload);
  const call = current();
  if (!p.callId || p.callId !== call.callId || !isLivePhase(call.phase)) return;
  noteServerSignal(call.callId);
  if (p.iceRestartRequest === true && call.offerer) env.emitWindow('call:nudge-in', { callId: call.callId });
  const next = { ...call };
  if (typeof p.muted === 'boolean') next.peerMuted = p.muted;
  if (typeof p.cameraOn === 'boolean') next.peerCameraOn = p.cameraOn;
  if (typeof p.screenOn === 'boolean') next.peerScreenOn = p.screenOn;
  if (typeof p.mediaError === 'string') {
    next.peerMediaIssue =
      p.mediaError === 'mic_denied' ? 'mic' : p.mediaError === 'cam_denied' ? 'camera' : 'generic';
  }
  const changed =
    next.peerMuted !== call.peerMuted ||
    next.peerCameraOn !== call.peerCameraOn ||
    next.peerScreenOn !== call.peerScreenOn ||
    next.peerMediaIssue !== call.peerMediaIssue;
  if (changed) commit(next);
}

// ---- server call events ----

function ringFor(next: CallRecord): void {
  commit(next);
  placeAndReveal('call-toast', false);
  const s = store();
  if (!s.windowFocused || s.locked) env.notifyIncomingCall(next as never);
}

/** Applies the incoming verdict; true when the new call may ring. */
function admitInvitation(callId: string, clearParked: boolean): boolean {
  const call = current();
  const verdict = incomingVerdict(
    call.phase,
    call.callId === callId,
    mediaUpFor(call.callId),
    signalAgeFor(call.callId),
  );
  if (verdict === 'ignore') {
    noteServerSignal(call.callId);
    return false;
  }
  if (verdict === 'busy-decline') {
    void emitQuietly('call:decline', withDevice({ callId, reason: 'auto' }));
    return false;
  }
  if (verdict === 'stale-clear') {
    env.log('[arama] bayat yerel oturum temizlendi — gelen davet zile düşüyor', {
      eskiCallId: call.callId,
      faz: call.phase,
      yeniCallId: callId,
    });
    clearResetTimers();
    resetToIdle(clearParked ? { pstnParked: null } : {});
    hideCallWindows();
  }
  if (call.phase === 'ended') clearResetTimers();
  return true;
}

function onInvite(p: Payload): void {
  const callId = text(p.callId);
  if (!callId) return;
  if (!admitInvitation(callId, false)) return;
  const kind = p.media === 'video' ? 'video' : 'audio';
  cs.callReportDraft = { ...newCallReport(callId, 'callee', kind), inviteAtMs: env.now() };
  const person = directoryPerson(p.fromUserId);
  const name = text(p.fromName) || person?.name || 'Bilinmeyen';
  const next: CallRecord = {
    ...idleCall(),
    phase: 'incoming',
    kind,
    direction: 'in',
    callId,
    convId: typeof p.convId === 'string' ? p.convId : null,
    offerer: false,
    peerId: text(p.fromUserId),
    peerName: name,
    peerTitle: person?.title ?? '',
    peerInitials: initials(name),
  };
  commit(next);
  void emitQuietly('call:ringing', { callId });
  placeAndReveal('call-toast', false);
  const s = store();
  if (!s.windowFocused || s.locked) env.notifyIncomingCall(next as never);
}

export function onCallEvent(name: string, payload: unknown): void {
  const p = rec(payload);
  if (name === 'call:invite') {
    onInvite(p);
    return;
  }
  const call = current();
  const callId = text(p.callId);
  const historyEvent =
    name === 'call:end' || name === 'call:cancel' || name === 'call:missed' || name === 'call:decline';
  if (historyEvent) refreshCallHistorySoon();
  if (!callId || callId !== call.callId || call.phase === 'idle') return;
  noteServerSignal(callId);
  switch (name) {
    case 'call:ringing':
      if (call.phase === 'outgoing' && call.direction === 'out' && !call.remoteRinging)
        commit({ ...call, remoteRinging: true });
      return;
    case 'call:accept':
      if (call.phase === 'incoming' && call.direction === 'in' && text(p.userId) === myUserId()) {
        resetToIdle();
        env.hideWindow('call-toast').catch(() => {});
      } else if (call.phase === 'outgoing') {
        updateQualityRecord(callId, (r) => ({ ...r, acceptAtMs: r.acceptAtMs ?? env.now() }));
        commit({ ...call, phase: 'connecting' });
        armSetupWatchdog(callId);
        if (call.kind === 'video' && !call.hidden) {
          env.hideWindow('call-compact').catch(() => {});
          revealCallWindow('call-video');
        }
      }
      return;
    case 'call:decline':
      if (call.direction === 'in' && text(p.userId) === myUserId()) {
        resetToIdle();
        env.hideWindow('call-toast').catch(() => {});
      } else {
        endCallLocally('busy', { endedBy: 'remote' });
      }
      return;
    case 'call:cancel':
      resetToIdle();
      hideCallWindows();
      return;
    case 'call:end':
      endCallLocally(p.reason === 'dropped' ? 'dropped' : 'ended', { endedBy: 'remote' });
      return;
    case 'call:missed':
      if (call.direction === 'out') endCallLocally('no-answer', { endedBy: 'server' });
      else {
        resetToIdle();
        env.hideWindow('call-toast').catch(() => {});
        env.notifyMissedCall(call as never);
      }
      return;
    case 'call:upgrade':
      onUpgrade(call, p);
      return;
    default:
      return;
  }
}

// ---- telephone calls ----

function pstnPeer(p: Payload): Pick<CallRecord, 'peerName'> & { peerNumber?: string } {
  const number = text(p.fromNumber);
  const out: { peerName: string; peerNumber?: string } = {
    peerName: pstnCallerName(number, p.fromDisplay) ?? translate('calls:pstn.anonymous'),
  };
  if (!isAnonymousNumber(number)) out.peerNumber = number;
  return out;
}

function onPstnInvite(p: Payload): void {
  const callId = text(p.callId);
  if (!callId || !text(p.fromNumber)) return;
  if (!admitInvitation(callId, true)) return;
  const next: CallRecord = {
    ...idleCall(),
    phase: 'incoming',
    kind: 'audio',
    direction: 'in',
    callId,
    convId: null,
    offerer: true,
    pstn: true,
    peerId: null,
    ...pstnPeer(p),
  };
  if (typeof p.toLabel === 'string' && p.toLabel) next.toLabel = p.toLabel;
  const from = directoryPerson(rec(p.transfer).fromUserId);
  if (from?.name) next.transferFromName = from.name;
  ringFor(next);
}

// A handover only continues a call this client already has with the colleague who hands it over;
// anything else would open the microphone on a call nobody answered here.
function handoverAllowed(call: CallRecord, fromUserId: string): boolean {
  if (!fromUserId || call.pstn === true || call.peerId !== fromUserId) return false;
  return call.phase === 'connecting' || call.phase === 'active' || call.phase === 'ended';
}

function onPstnHandover(p: Payload): void {
  const callId = text(p.callId);
  if (!callId || !text(p.fromNumber)) return;
  const call = current();
  const fromUserId = text(p.fromUserId);
  if (!handoverAllowed(call, fromUserId)) {
    env.log('[arama] call:pstn_handover yok sayıldı — bu çalışma arkadaşıyla süren arama yok', {
      callId,
      fromUserId,
      phase: call.phase,
    });
    return;
  }
  if (call.phase === 'ended') clearTimer('endedClearTimer');
  cs.callReportDraft = null;
  const next: CallRecord = {
    ...idleCall(),
    phase: 'connecting',
    kind: 'audio',
    direction: 'in',
    callId,
    convId: null,
    offerer: true,
    pstn: true,
    peerId: null,
    ...pstnPeer(p),
    ice: call.ice,
    hidden: call.hidden,
  };
  const from = directoryPerson(fromUserId);
  if (from?.name) next.transferFromName = from.name;
  armSetupWatchdog(callId);
  commit(next);
  if (!next.hidden) placeAndReveal('call-compact');
}

function closePstn(call: CallRecord, missed: boolean): void {
  clearTimer('endedClearTimer');
  clearTimer('reconnectDropTimer');
  clearSetupWatchdog();
  resetToIdle();
  hideCallWindows();
  refreshCallHistorySoon();
  if (missed) env.notifyMissedCall(call as never);
}

function onPstnUpdate(p: Payload): void {
  const callId = text(p.callId);
  if (!callId) return;
  const call = current();
  const parked = store().pstnParked as unknown as CallRecord | null;
  if (parked && parked.callId === callId && call.callId !== callId) {
    const op = pstnProgress(p.kind, parked).op;
    if (op === 'end' || op === 'silent-close' || op === 'missed-close') {
      const next = { ...call };
      delete next.parkedCallId;
      delete next.consultTransfer;
      commit(next, { pstnParked: null });
      store().showToast(translate('calls:pstn.transfer.parkedEnded'));
      refreshCallHistorySoon();
    }
    return;
  }
  if (callId !== call.callId || call.pstn !== true) return;
  noteServerSignal(callId);
  const verdict = pstnProgress(p.kind, call);
  switch (verdict.op) {
    case 'ringing':
      if (!call.remoteRinging) commit({ ...call, remoteRinging: true });
      return;
    case 'activate':
      clearSetupWatchdog();
      if (call.phase !== 'active') {
        commit({
          ...call,
          phase: 'active',
          connectedAt: call.connectedAt ?? env.now(),
          remoteRinging: false,
        });
      }
      return;
    case 'silent-close':
      closePstn(call, false);
      return;
    case 'missed-close':
      closePstn(call, true);
      return;
    case 'end': {
      const wasTransferring = call.transferring === true;
      clearTransferWatch();
      const reason = p.kind === 'failed' ? pstnFailureReason(p.code) : verdict.reason;
      if (wasTransferring && reason !== 'transferred')
        store().showToast(translate('calls:pstn.transfer.blindFailed'));
      endCallLocally(reason, { endedBy: 'remote' });
      return;
    }
    default:
      return;
  }
}

export function onPstnEvent(name: string, payload: unknown): void {
  const p = rec(payload);
  if (name === 'call:pstn_invite') onPstnInvite(p);
  else if (name === 'call:pstn_handover') onPstnHandover(p);
  else if (name === 'call:pstn_update') onPstnUpdate(p);
}

// ---- transfers ----

export function armTransferWatch(callId: string): void {
  armTimer('transferWatchTimer', TRANSFER_WATCH_MS, () => {
    const call = current();
    if (call.callId !== callId || call.transferring !== true) return;
    env.log('[arama] aktarma sonucu 10 sn içinde gelmedi — call:sync mutabakatı', { callId });
    void syncCallState();
    const next = { ...current() };
    if (next.callId !== callId) return;
    delete next.transferring;
    commit(next);
  });
}

export function clearTransferWatch(): void {
  clearTimer('transferWatchTimer');
}

export function resumeParkedCall(failure?: 'unavailable' | 'failed'): boolean {
  const parked = store().pstnParked as unknown as CallRecord | null;
  if (!parked) return false;
  clearSetupWatchdog();
  clearTimer('reconnectDropTimer');
  clearTimer('endedClearTimer');
  cs.callReportDraft = null;
  const back: CallRecord = { ...parked, held: true };
  if (failure) back.transferFailed = failure;
  commit(back, { pstnParked: null });
  const callId = back.callId;
  env
    .socketEmit('call:hold', { callId, on: false })
    .then((ack) => {
      const now = current();
      if (ack?.ok !== true || now.callId !== callId) return;
      const next = { ...now };
      delete next.held;
      commit(next);
    })
    .catch(() => {});
  refreshCallHistorySoon();
  return true;
}

// ---- the media owner's reports ----

export function onMediaError(payload: unknown): void {
  const p = rec(payload);
  const call = current();
  if (!p.callId || p.callId !== call.callId || !isLivePhase(call.phase)) return;
  const denied = p.denied === true;
  const mic = p.kind === 'mic';
  void env.emitCallMedia({
    callId: call.callId,
    mediaError: denied ? (mic ? 'mic_denied' : 'cam_denied') : 'capture_failed',
  });
  const kind = captureErrorKind(denied, p.errName);
  updateQualityRecord(call.callId, (r) => {
    const next = mic ? { ...r, gumAudio: kind } : { ...r, gumVideo: kind, videoAttempted: true };
    if (!next.gumErrName && typeof p.errName === 'string' && p.errName) next.gumErrName = p.errName;
    return next;
  });
  if (mic && call.kind === 'audio') {
    env.log('[arama] sesli aramada mikrofon edinilemedi — dürüst kapanış', p);
    void emitQuietly('call:end', { callId: call.callId });
    endCallLocally('failed', { endedBy: 'watchdog' });
    if (denied) showMicBlocked('microphone');
    else if (p.noDevice === true) showMicMissing();
  }
}

export function onMediaReport(payload: unknown): void {
  const p = rec(payload);
  updateQualityRecord(p.callId, (r) => {
    const next = { ...r };
    for (const section of ['ice', 'quality', 'screen'] as const) {
      const v = p[section];
      if (v && typeof v === 'object') next[section] = v as Record<string, unknown>;
    }
    return next;
  });
}

export function onMediaScreen(payload: unknown, pushTray: () => void): void {
  const p = rec(payload);
  const call = current();
  if (!p.callId || p.callId !== call.callId || !isLivePhase(call.phase)) return;
  if (p.on === true) {
    commit({ ...call, screenSharing: true, screenPrompt: false, camOn: false });
    void env.emitCallMedia({ callId: call.callId, ...screenMediaFlags(true, false) });
  } else {
    const camOn = p.restoreCam === true && call.kind === 'video';
    commit({ ...call, camOn, screenSharing: false });
    void env.emitCallMedia({ callId: call.callId, ...screenMediaFlags(false, camOn) });
  }
  pushTray();
}

export { isNotConnected };
