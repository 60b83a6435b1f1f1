// Call actions of the main store: starting, dialling and answering calls, the call windows'
// commands (`call:cmd`), the media owner's signalling relay, and the window listeners the main
// window registers once at bootstrap.
import { translate } from '../resources/i18n';
import type { DirectoryPerson } from '../resources/presenters';
import { initials } from '../resources/presenters';
import { env, isNotConnected, store } from './env';
import {
  armSetupWatchdog,
  armTransferWatch,
  clearTransferWatch,
  endCallLocally,
  onMediaError,
  onMediaLink,
  onMediaReport,
  onMediaScreen,
  refreshCallHistorySoon,
  resumeParkedCall,
  settleUpgrade,
  withDevice,
} from './flows';
import {
  clearResetTimers,
  commit,
  cs,
  current,
  hideCallWindows,
  noteServerSignal,
  onCallStateRequest,
  onOwnerAck,
  placeAndReveal,
  relayRtcIn,
  resetToIdle,
  revealCallWindow,
  updateQualityRecord,
} from './hub';
import { classifyDialInput, formatPhoneDisplay } from './phoneNumber';
import {
  PSTN_ICE_BUDGET_MS,
  callStartGate,
  fetchPstnIce,
  idleCall,
  isLivePhase,
  isPstnEnabled,
  isScreenShareAllowed,
  newCallReport,
  pstnErrorKey,
  screenShareStart,
  transferTargets,
  type CallRecord,
  type EndReason,
} from './rules';

export interface CallPerson {
  userId: string;
  name?: string;
  title?: string;
  initials?: string;
}

export interface CallCmdOptions {
  text?: string;
  digit?: string;
  targetUserId?: string;
}

function emitQuietly(event: string, payload: unknown): Promise<unknown> {
  return env.socketEmit(event, payload).catch(() => undefined);
}

function noWebrtc(): boolean {
  if (env.hasWebRtc()) return false;
  store().showToast(translate('calls:platform.noWebrtc'), { kind: 'error' });
  return true;
}

/** Applies the start gate: false when a call blocks the start. */
function passStartGate(): boolean {
  const call = current();
  const gate = callStartGate(call.phase);
  if (gate === 'block') return false;
  if (gate === 'stale-clear') {
    clearResetTimers();
    resetToIdle({ pstnParked: null });
    hideCallWindows();
  }
  return true;
}

function refusalReason(code: string): EndReason {
  if (code === 'BUSY') return 'busy';
  return code.includes('OFFLINE') ? 'no-answer' : 'failed';
}

/** Sends the invitation of an outgoing call and reads its answer. */
async function sendInvite(callId: string, convId: string, media: 'audio' | 'video'): Promise<void> {
  updateQualityRecord(callId, (r) => ({ ...r, inviteAtMs: env.now() }));
  try {
    const ack = await env.socketEmit('call:invite', { callId, convId, media });
    if (current().callId !== callId) return;
    if (ack?.ok === true) {
      noteServerSignal(callId);
      return;
    }
    const code = typeof ack?.code === 'string' ? ack.code : '';
    if (code === 'GLARE_LOST') updateQualityRecord(callId, (r) => ({ ...r, glare: true }));
    endCallLocally(refusalReason(code), { endedBy: 'server' });
  } catch (error) {
    if (current().callId !== callId) return;
    endCallLocally(isNotConnected(error) ? 'dropped' : 'failed');
  }
}

export async function startCall(person: CallPerson, kind: 'audio' | 'video'): Promise<void> {
  if (noWebrtc()) return;
  if (!passStartGate()) return;
  if (!(await env.preflight(kind))) return;
  const convId = await store().ensureChatWithPerson(person.userId);
  if (!convId) return;
  if (current().phase !== 'idle') return;
  const callId = env.uuid();
  cs.callReportDraft = newCallReport(callId, 'caller', kind);
  const name = person.name ?? '';
  commit({
    ...current(),
    phase: 'outgoing',
    kind,
    direction: 'out',
    callId,
    convId,
    offerer: true,
    peerId: person.userId,
    peerName: name,
    peerTitle: person.title ?? '',
    peerInitials: person.initials ?? initials(name),
  });
  placeAndReveal('call-compact');
  try {
    const ice = await env.iceConfig();
    const now = current();
    if (now.callId === callId) commit({ ...now, ice });
  } catch (error) {
    if (env.errorCode(error) === 'RTC_NOT_CONFIGURED' && current().callId === callId) {
      endCallLocally('failed');
      return;
    }
  }
  if (current().callId !== callId) return;
  await sendInvite(callId, convId, kind);
}

function personByExtension(ext: string): DirectoryPerson | undefined {
  return store().directory.find((p) => String((p as { ext?: unknown }).ext ?? '') === ext);
}

function asPerson(p: DirectoryPerson): CallPerson {
  return { userId: p.userId, name: p.name, title: p.title };
}

export async function dialPstn(input: string): Promise<void> {
  const s = store();
  if (!isPstnEnabled(s.me)) return;
  if (s.pstnDialError) patchError(null);
  const cls = classifyDialInput(input);
  // Emergency numbers never reach the server; the dialer shows its notice instead.
  if (cls.cls === 'emergency') return;
  if (cls.cls === 'invalid' || !cls.dial) {
    patchError('pstn.err.numberInvalid');
    return;
  }
  if (cls.cls === 'internal') {
    const status = (s.pstnStatus ?? {}) as { extensionDialingEnabled?: unknown; extension?: unknown };
    const person = personByExtension(cls.dial);
    if (status.extensionDialingEnabled === false) patchError('pstn.dialer.internalOff');
    else if (status.extension === cls.dial || (person && person.userId === s.me?.userId))
      patchError('pstn.dialer.ownExtension');
    else if (!person) patchError('pstn.dialer.internalMiss');
    else await startCall(asPerson(person), 'audio');
    return;
  }
  if (noWebrtc()) return;
  if (!passStartGate()) return;
  if (!(await env.preflight('audio'))) return;
  const callId = env.uuid();
  let ice: Record<string, unknown> | null = null;
  try {
    ice = await env.iceConfig();
  } catch (error) {
    if (env.errorCode(error) === 'RTC_NOT_CONFIGURED') {
      patchError('pstn.err.generic');
      return;
    }
  }
  let ack: Awaited<ReturnType<typeof env.socketEmit>>;
  try {
    ack = await env.socketEmit('call:dial', { callId, toNumber: cls.dial, media: 'audio' });
  } catch (error) {
    patchError(isNotConnected(error) ? 'pstn.err.offline' : 'pstn.err.generic');
    return;
  }
  if (ack?.ok !== true) {
    const code = typeof ack?.code === 'string' ? ack.code : '';
    if (code === 'USE_INTERNAL') {
      const target = store().directory.find((p) => p.userId === ack.targetUserId);
      if (target) await startCall(asPerson(target), 'audio');
      else patchError('pstn.dialer.internalMiss');
      return;
    }
    patchError(pstnErrorKey(code));
    if (code === 'TRUNK_UNAVAILABLE')
      void store()
        .refreshPstnStatus()
        .catch(() => {});
    return;
  }
  if (current().phase !== 'idle') {
    void emitQuietly('call:cancel', withDevice({ callId }));
    return;
  }
  // Telephone calls this client dials carry no quality record, so they send no report.
  commit({
    ...current(),
    phase: 'outgoing',
    kind: 'audio',
    direction: 'out',
    callId,
    convId: null,
    offerer: true,
    pstn: true,
    peerId: null,
    peerNumber: cls.dial,
    peerName: formatPhoneDisplay(cls.dial),
    peerTitle: '',
    peerInitials: '',
    ice,
  });
  placeAndReveal('call-compact');
}

function patchError(key: string | null): void {
  (store() as unknown as { setPstnDialError(key: string | null): void }).setPstnDialError(key);
}

// ---- accept ----

async function acceptCall(): Promise<void> {
  const start = current();
  if (start.phase !== 'incoming') return;
  const callId = start.callId;
  if (!env.hasWebRtc()) {
    // This web view cannot carry the media: decline at once rather than ring into a dead call.
    void emitQuietly('call:decline', withDevice({ callId, reason: 'auto' }));
    resetToIdle();
    env.hideWindow('call-toast').catch(() => {});
    refreshCallHistorySoon();
    env.showWindow('main', true).catch(() => {});
    store().showToast(translate('calls:platform.noWebrtc'), { kind: 'error' });
    return;
  }
  if (!(await env.preflight(start.kind))) return;
  if (current().phase !== 'incoming' || current().callId !== callId) return;
  if (start.pstn === true && !current().ice) {
    const outcome = await fetchPstnIce(
      true,
      null,
      () => env.iceConfig(),
      PSTN_ICE_BUDGET_MS,
      (late) => {
        const now = current();
        if (late.outcome === 'ok' && late.ice && now.callId === callId && !now.ice)
          commit({ ...now, ice: late.ice });
      },
    );
    if (outcome.result === 'sealed') {
      const now = current();
      if (now.callId === callId) commit({ ...now, ice: outcome.ice });
    } else if (outcome.result === 'timeout') {
      env.log(
        `[arama] PSTN kabul ICE peşin-çekimi ${PSTN_ICE_BUDGET_MS} ms bütçesinde dönmedi — ICE'sız devam ediliyor (yedek dal tazeler).`,
      );
    } else if (outcome.result === 'error') {
      env.log("[arama] PSTN kabul ICE peşin-çekimi düştü — ICE'sız denenecek:", outcome.error);
    }
    if (current().phase !== 'incoming' || current().callId !== callId) return;
  }
  updateQualityRecord(callId, (r) => ({ ...r, acceptAtMs: env.now() }));
  env.socketEmit('call:accept', withDevice({ callId })).then(
    (ack) => {
      if (current().callId !== callId) return;
      if (ack?.ok === true) noteServerSignal(callId);
      else endCallLocally('failed', { endedBy: 'server' });
    },
    () => {
      if (current().callId === callId) endCallLocally('dropped');
    },
  );
  const call = current();
  commit({ ...call, phase: 'connecting' });
  armSetupWatchdog(callId);
  env.hideWindow('call-toast').catch(() => {});
  if (call.kind === 'video') revealCallWindow('call-video');
  else placeAndReveal('call-compact');
  if (!call.ice) {
    env.iceConfig().then(
      (ice) => {
        const now = current();
        if (now.callId === callId && !now.ice) commit({ ...now, ice });
      },
      () => {},
    );
  }
}

// ---- call:cmd ----

function declineHere(call: CallRecord): void {
  void emitQuietly('call:decline', withDevice({ callId: call.callId, reason: 'user' }));
  resetToIdle();
  env.hideWindow('call-toast').catch(() => {});
  refreshCallHistorySoon();
}

async function msgReply(call: CallRecord, replyText: string): Promise<void> {
  declineHere(call);
  env.showWindow('main', true).catch(() => {});
  let convId = call.convId;
  if (!convId && call.peerId) convId = await store().ensureChatWithPerson(call.peerId);
  if (!convId) return;
  store().selectChat(convId);
  const trimmed = replyText.trim();
  if (trimmed) store().sendMessage(trimmed);
}

function goToChat(call: CallRecord): void {
  env.showWindow('main', true).catch(() => {});
  if (call.convId) store().selectChat(call.convId);
  else if (call.peerId) void store().openChatWithPerson(call.peerId);
}

function holdCall(call: CallRecord): void {
  const on = call.held !== true;
  env
    .socketEmit('call:hold', { callId: call.callId, on })
    .then((ack) => {
      const now = current();
      if (ack?.ok !== true || now.callId !== call.callId || now.phase !== 'active') return;
      const next = { ...now };
      if (on) next.held = true;
      else delete next.held;
      commit(next);
    })
    .catch(() => {});
}

function transferBlind(call: CallRecord, targetUserId: string): void {
  const next: CallRecord = { ...call, transferring: true };
  delete next.transferFailed;
  const target = store().directory.find((p) => p.userId === targetUserId);
  if (target) next.transferTargetName = target.name;
  commit(next);
  armTransferWatch(call.callId);
  const failed = (code: string) => {
    clearTransferWatch();
    const now = current();
    if (now.callId !== call.callId) return;
    const back: CallRecord = {
      ...now,
      transferFailed: code === 'TRANSFER_TARGET_UNAVAILABLE' ? 'unavailable' : 'failed',
    };
    delete back.transferring;
    commit(back);
  };
  env.socketEmit('call:transfer', { callId: call.callId, targetUserId, mode: 'blind' }).then(
    (ack) => {
      if (ack?.ok !== true) failed(typeof ack?.code === 'string' ? ack.code : '');
    },
    () => failed(''),
  );
}

export async function startConsultTransfer(targetUserId: string): Promise<void> {
  const call = current();
  if (call.pstn !== true || call.phase !== 'active' || store().pstnParked) return;
  const target = store().directory.find((p) => p.userId === targetUserId);
  if (!target) return;
  let held = false;
  try {
    held = (await env.socketEmit('call:hold', { callId: call.callId, on: true }))?.ok === true;
  } catch {
    held = false;
  }
  const now = current();
  if (now.callId !== call.callId || now.phase !== 'active') return;
  if (!held) {
    commit({ ...now, transferFailed: 'failed' });
    return;
  }
  const convId = await store().ensureChatWithPerson(targetUserId);
  if (!convId) {
    void emitQuietly('call:hold', { callId: call.callId, on: false });
    return;
  }
  const parked: CallRecord = { ...current(), held: true };
  const consultId = env.uuid();
  cs.callReportDraft = newCallReport(consultId, 'caller', 'audio');
  commit(
    {
      ...idleCall(),
      hidden: parked.hidden,
      phase: 'outgoing',
      kind: 'audio',
      direction: 'out',
      callId: consultId,
      convId,
      offerer: true,
      peerId: target.userId,
      peerName: target.name,
      peerTitle: target.title ?? '',
      peerInitials: initials(target.name),
      parkedCallId: call.callId,
      consultTransfer: { targetUserId, targetName: target.name },
    },
    { pstnParked: parked as never },
  );
  try {
    const ice = await env.iceConfig();
    const c = current();
    if (c.callId === consultId) commit({ ...c, ice });
  } catch {
    // the consult call goes on without ICE servers
  }
  if (current().callId !== consultId) return;
  await sendInvite(consultId, convId, 'audio');
}

export async function completeConsultTransfer(): Promise<void> {
  const parked = store().pstnParked as unknown as CallRecord | null;
  const consult = current();
  if (!parked || !consult.consultTransfer || consult.phase !== 'active') return;
  const { targetUserId, targetName } = consult.consultTransfer;
  let code: string | null = null;
  try {
    const ack = await env.socketEmit('call:transfer', {
      callId: parked.callId,
      targetUserId,
      mode: 'attended',
      consultCallId: consult.callId,
    });
    if (ack?.ok !== true) code = typeof ack?.code === 'string' ? ack.code : '';
  } catch {
    code = '';
  }
  if (code !== null) {
    if (current().callId !== consult.callId) return;
    void emitQuietly('call:end', { callId: consult.callId });
    resumeParkedCall(code === 'TRANSFER_TARGET_UNAVAILABLE' ? 'unavailable' : 'failed');
    store().showToast(translate('calls:pstn.transfer.failedAttended', { ad: targetName }), { kind: 'error' });
    return;
  }
  (store() as unknown as { setPstnParked(v: null): void }).setPstnParked(null);
  const now = current();
  if (now.callId === consult.callId) commit({ ...now, transferTargetName: targetName });
  endCallLocally('transferred', { endedBy: 'local' });
}

export function cancelConsultTransfer(): void {
  const consult = current();
  if (!store().pstnParked || !consult.consultTransfer) return;
  if (consult.phase === 'outgoing') void emitQuietly('call:cancel', withDevice({ callId: consult.callId }));
  else void emitQuietly('call:end', { callId: consult.callId });
  resumeParkedCall();
}

export function runCallCmd(verb: string, options: CallCmdOptions = {}): void {
  const call = { ...current() };
  if (!call.callId && verb !== 'restore') return;
  const id = call.callId;
  switch (verb) {
    case 'accept':
      void acceptCall();
      break;
    case 'decline':
      declineHere(call);
      break;
    case 'end':
      if (call.phase === 'outgoing') void emitQuietly('call:cancel', withDevice({ callId: id }));
      else void emitQuietly('call:end', { callId: id });
      endCallLocally('ended', { endedBy: 'local' });
      break;
    case 'mute':
      commit({ ...call, muted: !call.muted });
      void env.emitCallMedia({ callId: id, muted: !call.muted });
      break;
    case 'cam':
      if (call.screenSharing) break;
      commit({ ...call, camOn: !call.camOn });
      void env.emitCallMedia({ callId: id, cameraOn: !call.camOn });
      break;
    case 'to-video':
      if (call.phase === 'active' && call.pstn !== true) void emitQuietly('call:upgrade', { callId: id });
      break;
    case 'to-compact':
      commit(call);
      env.hideWindow('call-video').catch(() => {});
      placeAndReveal('call-compact');
      break;
    case 'hide':
      commit({ ...call, hidden: true });
      env.hideWindow('call-compact').catch(() => {});
      env.hideWindow('call-video').catch(() => {});
      break;
    case 'restore':
      commit({ ...call, hidden: false });
      if (call.kind === 'video') revealCallWindow('call-video');
      else placeAndReveal('call-compact');
      break;
    case 'dtmf':
      if (call.pstn === true && call.phase === 'active' && options.digit) {
        void emitQuietly('call:dtmf', { callId: id, digit: options.digit });
      }
      break;
    case 'hold':
      if (call.pstn === true && call.phase === 'active') holdCall(call);
      break;
    case 'transfer-blind':
      if (call.pstn === true && call.phase === 'active' && !call.transferring && options.targetUserId) {
        transferBlind(call, options.targetUserId);
      }
      break;
    case 'transfer-attended':
      if (call.pstn === true && call.phase === 'active' && options.targetUserId) {
        void startConsultTransfer(options.targetUserId);
      }
      break;
    case 'transfer-commit':
      void completeConsultTransfer();
      break;
    case 'transfer-cancel':
      cancelConsultTransfer();
      break;
    case 'share-screen':
      shareScreen(call);
      break;
    case 'share-screen-cancel':
      if (call.screenPrompt) commit({ ...call, screenPrompt: false });
      break;
    case 'upgrade-accept':
      settleUpgrade(false);
      void emitQuietly('call:upgrade', { callId: id, accept: true });
      break;
    case 'upgrade-decline':
      settleUpgrade(true);
      break;
    case 'go-to-chat':
      goToChat(call);
      break;
    case 'msg-reply':
      void msgReply(call, options.text ?? '');
      break;
    default:
      break;
  }
}

function shareScreen(call: CallRecord): void {
  if (call.phase !== 'active' || call.screenSharing || call.pstn === true) return;
  if (!isScreenShareAllowed(store().tenant?.policies as { screenShare?: unknown })) return;
  if (screenShareStart(call.kind) === 'prompt') {
    commit({ ...call, screenPrompt: true });
    if (!call.hidden) revealCallWindow('call-video');
    return;
  }
  cs.screenUpgradeCallId = call.callId;
  env.socketEmit('call:upgrade', { callId: call.callId, source: 'screen' }).then(
    (ack) => {
      if (ack?.ok !== true && cs.screenUpgradeCallId === call.callId) cs.screenUpgradeCallId = null;
    },
    () => {
      if (cs.screenUpgradeCallId === call.callId) cs.screenUpgradeCallId = null;
    },
  );
}

// ---- signalling relay from the media owner ----

export function onRtcOut(payload: unknown): void {
  const p = (payload ?? {}) as { kind?: unknown; callId?: unknown; sdp?: unknown; candidate?: unknown };
  const callId = typeof p.callId === 'string' ? p.callId : '';
  if (p.kind === 'ice') {
    void emitQuietly('rtc:ice', { callId, candidate: p.candidate });
    return;
  }
  if (p.kind !== 'offer' && p.kind !== 'answer') return;
  const stamp = p.kind === 'offer' ? 'firstOfferAtMs' : 'firstAnswerAtMs';
  updateQualityRecord(callId, (r) => (r[stamp] === undefined ? { ...r, [stamp]: env.now() } : r));
  void emitQuietly(p.kind === 'offer' ? 'rtc:offer' : 'rtc:answer', {
    callId,
    sdp: typeof p.sdp === 'string' ? p.sdp : '',
  });
}

export function onRtcRenew(payload: unknown): void {
  const callId = (payload as { callId?: unknown } | null)?.callId;
  const call = current();
  if (!callId || callId !== call.callId || !isLivePhase(call.phase)) return;
  env.iceConfig().then(
    (ice) => {
      const now = current();
      if (now.callId === callId && isLivePhase(now.phase)) commit({ ...now, ice });
    },
    () => {
      const now = current();
      // A fresh copy of the old servers still makes the media owner restart.
      if (now.callId === callId && isLivePhase(now.phase) && now.ice) commit({ ...now, ice: { ...now.ice } });
    },
  );
}

export function onNudgeOut(payload: unknown): void {
  const callId = (payload as { callId?: unknown } | null)?.callId;
  const call = current();
  if (!callId || callId !== call.callId || !isLivePhase(call.phase)) return;
  void env.emitCallMedia({ callId, iceRestartRequest: true });
}

export function onTransferTargetsReq(): void {
  const s = store();
  env.emitWindow('call:transfer-targets', { items: transferTargets(s.directory, s.me?.userId ?? '') });
}

/** A remote SDP or ICE signal from the server. */
export function onRemoteRtc(kind: string, payload: unknown): void {
  const p = (payload ?? {}) as { callId?: unknown; sdp?: unknown; candidate?: unknown };
  const call = current();
  const short = kind.startsWith('rtc:') ? kind.slice(4) : kind;
  if (!p.callId || p.callId !== call.callId) return;
  if (short !== 'offer' && short !== 'answer' && short !== 'ice') return;
  noteServerSignal(call.callId);
  if (short !== 'ice') {
    const stamp = short === 'offer' ? 'firstOfferAtMs' : 'firstAnswerAtMs';
    updateQualityRecord(call.callId, (r) => (r[stamp] === undefined ? { ...r, [stamp]: env.now() } : r));
  }
  relayRtcIn({ kind: short, callId: call.callId, sdp: p.sdp, candidate: p.candidate });
}

// ---- listeners ----

let listenersRegistered = false;

export function registerCallListeners(pushTray: () => void): void {
  if (listenersRegistered) return;
  listenersRegistered = true;
  const on = (name: string, handler: (payload: unknown) => void) => {
    env.onWindowEvent(name, handler).catch(() => {});
  };
  on('call:state-req', onCallStateRequest);
  on('media:owner-ack', onOwnerAck);
  on('rtc:out', onRtcOut);
  on('rtc:renew', onRtcRenew);
  on('call:nudge-out', onNudgeOut);
  on('call:transfer-targets-req', onTransferTargetsReq);
  on('media:link', onMediaLink);
  on('media:error', onMediaError);
  on('media:screen', (p) => onMediaScreen(p, pushTray));
  on('media:report', onMediaReport);
  on('call:cmd', (p) => {
    const cmd = (p ?? {}) as { cmd?: unknown } & CallCmdOptions;
    if (typeof cmd.cmd === 'string') store().callCmd(cmd.cmd, cmd);
  });
}

/** Tests: allow registering again. */
export function resetCallListeners(): void {
  listenersRegistered = false;
}
