// The pure rules of the call logic: every decision the hub, the actions and the flows carry out,
// the telephone-call rules, and the end-of-call report with its size cap. Nothing here touches
// the store, the windows or the network (fetchPstnIce only calls the function it is given).
import { formatPhoneDisplay } from './phoneNumber';
import { isLivePhase, isMediaCall, medianLow, percentile95 } from './engine/types';

// The phase and statistics helpers are the media engine's, which depends on nothing here.
export { isLivePhase, isMediaCall, medianLow, percentile95 };

export const BUSY_SIGNAL_WINDOW_MS = 30000;
export const STALE_PHASE_MS = 90000;
export const STALE_SIGNAL_MS = 300000;
export const HB_DEAD_LIMIT = 2;
export const STALE_CHECK_MS = 15000;
export const CALL_HB_INTERVAL_MS = 20000;
export const SETUP_WATCHDOG_MS = 60000;
export const PSTN_ICE_BUDGET_MS = 4000;
export const OWNER_ACK_REBROADCAST_MS = 700;
export const OWNER_ACK_REVIVE_MS = 2100;
export const RTC_IN_BUFFER_MAX = 64;
export const REPORT_MAX_BYTES = 8192;
export const STATS_SAMPLE_CAP = 4096;
export const REPORT_DELAY_MS = 900;
export const ENDED_CLEAR_MS = 1800;
export const UPGRADE_TIMEOUT_MS = 30000;
export const TRANSFER_WATCH_MS = 10000;
export const HISTORY_REFRESH_MS = 1200;
export const RECONNECT_DROP_VIDEO_MS = 20000;
export const RECONNECT_DROP_AUDIO_MS = 30000;

export type Phase = 'idle' | 'outgoing' | 'incoming' | 'connecting' | 'active' | 'ended';
export type LinkClass = 'good' | 'fair' | 'poor' | 'reconnecting';
export type EndReason = 'busy' | 'no-answer' | 'dropped' | 'failed' | 'transferred' | 'ended';
export type EndedBy = 'local' | 'remote' | 'server' | 'watchdog';

export interface CallRecord {
  phase: Phase;
  kind: 'audio' | 'video';
  direction: 'out' | 'in';
  callId: string;
  convId: string | null;
  peerId: string | null;
  peerName: string;
  peerTitle: string;
  peerInitials: string;
  connectedAt: number | null;
  endedAt: number | null;
  link: LinkClass;
  muted: boolean;
  camOn: boolean;
  hidden: boolean;
  offerer: boolean;
  ice: Record<string, unknown> | null;
  remoteRinging: boolean;
  peerMuted: boolean;
  peerCameraOn: boolean;
  upgradePending: boolean;
  peerMediaIssue: null | 'mic' | 'camera' | 'generic';
  screenSharing: boolean;
  peerScreenOn: boolean;
  screenPrompt: boolean;
  pstn?: true;
  peerNumber?: string;
  held?: true;
  toLabel?: string;
  transferFromName?: string;
  parkedCallId?: string;
  consultTransfer?: { targetUserId: string; targetName: string };
  transferring?: true;
  transferFailed?: 'unavailable' | 'failed';
  transferTargetName?: string;
  endReason?: EndReason;
  [key: string]: unknown;
}

export const IDLE_CALL_STATE: Readonly<CallRecord> = Object.freeze({
  phase: 'idle',
  kind: 'audio',
  direction: 'out',
  callId: '',
  convId: null,
  peerId: '',
  peerName: '',
  peerTitle: '',
  peerInitials: '',
  connectedAt: null,
  endedAt: null,
  link: 'good',
  muted: false,
  camOn: true,
  hidden: false,
  offerer: false,
  ice: null,
  remoteRinging: false,
  peerMuted: false,
  peerCameraOn: true,
  upgradePending: false,
  peerMediaIssue: null,
  screenSharing: false,
  peerScreenOn: false,
  screenPrompt: false,
}) as Readonly<CallRecord>;

/** A reset always takes a fresh copy, so no window ever sees a shared object change. */
export function idleCall(): CallRecord {
  return { ...IDLE_CALL_STATE };
}

export function callStartGate(phase: string): 'proceed' | 'stale-clear' | 'block' {
  if (phase === 'idle') return 'proceed';
  return phase === 'ended' ? 'stale-clear' : 'block';
}

export type HeartbeatPlan = { op: 'noop' } | { op: 'stop' } | { op: 'start'; callId: string };

export function heartbeatPlan(slot: string | null, call: { phase: string; callId?: unknown }): HeartbeatPlan {
  const id = typeof call.callId === 'string' ? call.callId : '';
  if (isLivePhase(call.phase) && id) return slot === id ? { op: 'noop' } : { op: 'start', callId: id };
  return slot ? { op: 'stop' } : { op: 'noop' };
}

export function heartbeatVerdict(answer: unknown): 'alive' | 'dead' | 'unknown' {
  if (!answer || typeof answer !== 'object') return 'unknown';
  const a = answer as { ok?: unknown; code?: unknown };
  if (typeof a.ok !== 'boolean') return 'unknown';
  if (a.ok) return 'alive';
  if (a.code === 'CALL_NOT_FOUND' || a.code === 'NOT_IN_CALL') return 'dead';
  return a.code === 'RATE_LIMITED' ? 'alive' : 'unknown';
}

export function incomingVerdict(
  phase: string,
  sameCall: boolean,
  mediaUp: boolean,
  signalAgeMs: number,
): 'ring' | 'ignore' | 'busy-decline' | 'stale-clear' {
  if (phase === 'idle' || phase === 'ended') return 'ring';
  if (sameCall) return 'ignore';
  const recent = signalAgeMs <= BUSY_SIGNAL_WINDOW_MS;
  if (isLivePhase(phase)) return mediaUp || recent ? 'busy-decline' : 'stale-clear';
  return recent ? 'busy-decline' : 'stale-clear';
}

export function staleVerdict(
  phase: string,
  mediaUp: boolean,
  signalAgeMs: number,
  phaseAgeMs: number,
): 'clear' | 'keep' {
  if (phase === 'incoming' || phase === 'outgoing' || phase === 'ended' || phase === 'connecting') {
    return phaseAgeMs > STALE_PHASE_MS ? 'clear' : 'keep';
  }
  if (phase === 'active') {
    if (mediaUp) return 'keep';
    return signalAgeMs > STALE_SIGNAL_MS ? 'clear' : 'keep';
  }
  return 'keep';
}

export function linkVerdict(link: unknown): 'establish' | 'wait' {
  return link === 'good' || link === 'fair' || link === 'poor' ? 'establish' : 'wait';
}

export interface SyncAnswer {
  active?: unknown;
  call?: { callId?: unknown; media?: unknown; upgradePendingFrom?: unknown } | null;
}

export type SyncVerdict =
  | { verdict: 'noop' }
  | { verdict: 'clear'; reason: string }
  | { verdict: 'align'; toVideo: boolean; upgradePending?: boolean };

export function syncVerdict(
  phase: string,
  callId: string,
  localKind: string,
  localUpgradePending: boolean,
  myUserId: string,
  answer: SyncAnswer,
): SyncVerdict {
  if (phase === 'idle' || phase === 'ended' || !callId) return { verdict: 'noop' };
  if (answer.active !== true) return { verdict: 'clear', reason: 'sunucu: aktif arama yok' };
  const snap = answer.call;
  if (!snap || typeof snap !== 'object') {
    return {
      verdict: 'clear',
      reason: 'sunucu: aktif ama snapshot yok (savunmacı — active:true kontratı call taşır)',
    };
  }
  if (snap.callId !== callId) return { verdict: 'clear', reason: 'sunucu: kullanıcı kilidi FARKLI aramada' };
  const from =
    typeof snap.upgradePendingFrom === 'string' && snap.upgradePendingFrom ? snap.upgradePendingFrom : null;
  const toVideo = snap.media === 'video' && localKind === 'audio' && !from;
  if (toVideo) return { verdict: 'align', toVideo, upgradePending: false };
  if (!from || from === myUserId) {
    return localUpgradePending
      ? { verdict: 'align', toVideo, upgradePending: false }
      : { verdict: 'align', toVideo };
  }
  if (localKind === 'audio' && phase === 'active') {
    return localUpgradePending
      ? { verdict: 'align', toVideo }
      : { verdict: 'align', toVideo, upgradePending: true };
  }
  return { verdict: 'align', toVideo };
}

export interface OwnerAckWatch {
  callId: string;
  acked: boolean;
  revived: boolean;
}

export const INITIAL_OWNER_ACK: Readonly<OwnerAckWatch> = Object.freeze({
  callId: '',
  acked: false,
  revived: false,
});

export function ownerAckPlan(
  watch: OwnerAckWatch,
  call: { phase: string; callId?: unknown; pstn?: unknown },
): { watch: OwnerAckWatch; effect: 'clear' | 'keep' | 'arm' } {
  const id = typeof call.callId === 'string' ? call.callId : '';
  if (!isMediaCall(call) || !id) return { watch: { ...INITIAL_OWNER_ACK }, effect: 'clear' };
  if (id === watch.callId) return { watch, effect: 'keep' };
  return { watch: { callId: id, acked: false, revived: false }, effect: 'arm' };
}

export function ownerAckMatch(
  watch: OwnerAckWatch,
  callId: unknown,
): { watch: OwnerAckWatch; matched: boolean } {
  if (typeof callId !== 'string' || !callId || callId !== watch.callId) return { watch, matched: false };
  return { watch: { ...watch, acked: true }, matched: true };
}

export function isOwnerAcked(watch: OwnerAckWatch, callId: string): boolean {
  return watch.acked && !!callId && watch.callId === callId;
}

export function ownerAckRearm(
  watch: OwnerAckWatch,
  label: unknown,
  call: { phase: string; callId?: unknown; pstn?: unknown },
): { watch: OwnerAckWatch; rearm: boolean } {
  if (label === 'call-video' && isMediaCall(call) && call.callId === watch.callId && watch.acked) {
    return { watch: { ...watch, acked: false }, rearm: true };
  }
  return { watch, rearm: false };
}

export function ownerAckTimerVerdict(
  watch: OwnerAckWatch,
  which: 'rebroadcast' | 'revive',
  call: { phase: string; callId?: unknown; pstn?: unknown },
): 'none' | 'rebroadcast' | 'revive' {
  if (!isMediaCall(call) || call.callId !== watch.callId || watch.acked) return 'none';
  if (which === 'rebroadcast') return 'rebroadcast';
  return watch.revived ? 'none' : 'revive';
}

// Telephone calls.

export function isPstnEnabled(user: { pstnEnabled?: unknown } | null | undefined): boolean {
  return user?.pstnEnabled === true;
}

export type PstnProgress =
  | { op: 'ringing' | 'activate' | 'silent-close' | 'missed-close' | 'ignore' }
  | { op: 'end'; reason: EndReason };

export function pstnProgress(kind: unknown, call: { direction: string; phase: string }): PstnProgress {
  switch (kind) {
    case 'progress':
      return { op: call.direction === 'out' && call.phase === 'outgoing' ? 'ringing' : 'ignore' };
    case 'answered':
      return { op: 'activate' };
    case 'answered_elsewhere':
      return { op: 'silent-close' };
    case 'cancelled':
      return { op: call.direction === 'in' && call.phase === 'incoming' ? 'missed-close' : 'silent-close' };
    case 'remote_hangup':
      return { op: 'end', reason: 'ended' };
    case 'transferred':
      return { op: 'end', reason: 'transferred' };
    case 'failed':
      return { op: 'end', reason: 'failed' };
    default:
      return { op: 'ignore' };
  }
}

export function pstnFailureReason(code: unknown): EndReason {
  if (code === 'busy') return 'busy';
  return code === 'no_answer' ? 'no-answer' : 'failed';
}

const PSTN_ERROR_KEYS: Record<string, string> = {
  PSTN_DISABLED: 'pstn.err.disabled',
  TRUNK_UNAVAILABLE: 'pstn.err.trunkUnavailable',
  LINES_BUSY: 'pstn.err.linesBusy',
  CAP_EXCEEDED: 'pstn.err.capExceeded',
  NUMBER_INVALID: 'pstn.err.numberInvalid',
  DESTINATION_BLOCKED: 'pstn.err.destinationBlocked',
  CALLER_ID_MISSING: 'pstn.err.callerIdMissing',
  RATE_LIMITED: 'pstn.err.rateLimited',
  ALREADY_IN_CALL: 'pstn.err.alreadyInCall',
  NOT_CONNECTED: 'pstn.err.offline',
};

export function pstnErrorKey(code: unknown): string {
  return (
    (typeof code === 'string' && Object.hasOwn(PSTN_ERROR_KEYS, code) && PSTN_ERROR_KEYS[code]) ||
    'pstn.err.generic'
  );
}

export const ANONYMOUS_NUMBER = 'anonymous';

export function isAnonymousNumber(number: unknown): boolean {
  return number === ANONYMOUS_NUMBER;
}

export function pstnCallerName(number: unknown, display: unknown): string | null {
  if (typeof display === 'string' && display.trim()) return display.trim();
  if (isAnonymousNumber(number)) return null;
  return formatPhoneDisplay(typeof number === 'string' ? number : '');
}

export interface DirectoryEntry {
  userId: string;
  name?: string;
  title?: string | null;
  pstnEnabled?: unknown;
  pstnClientReady?: unknown;
  ext?: unknown;
}

export interface TransferTarget {
  userId: string;
  name: string;
  title: string;
  block?: 'no_flag' | 'old_app';
}

const trCollator = new Intl.Collator('tr');

export function transferTargets(directory: readonly DirectoryEntry[], myUserId: string): TransferTarget[] {
  const items: TransferTarget[] = directory
    .filter((p) => p.userId !== myUserId)
    .map((p) => {
      const item: TransferTarget = { userId: p.userId, name: p.name ?? '', title: p.title ?? '' };
      if (p.pstnEnabled !== true) item.block = 'no_flag';
      else if (p.pstnClientReady !== true) item.block = 'old_app';
      return item;
    });
  return items.sort((a, b) => Number(!!a.block) - Number(!!b.block) || trCollator.compare(a.name, b.name));
}

export function isTrunkDown(status: { trunkState?: unknown } | null | undefined): boolean {
  const s = status?.trunkState;
  return typeof s === 'string' && s !== '' && s !== 'REGED';
}

export function myPstnNumber(
  status: { number?: unknown } | null | undefined,
): { display: string; label: string | null; shared: boolean } | null {
  const n = status?.number;
  if (!n || typeof n !== 'object') return null;
  const rec = n as { e164?: unknown; label?: unknown; shared?: unknown };
  if (typeof rec.e164 !== 'string' || !rec.e164) return null;
  return {
    display: formatPhoneDisplay(rec.e164),
    label: typeof rec.label === 'string' && rec.label ? rec.label : null,
    shared: rec.shared === true,
  };
}

export type PstnIceResult =
  | { result: 'skip' }
  | { result: 'sealed'; ice: Record<string, unknown> }
  | { result: 'error'; error: unknown }
  | { result: 'timeout' };

export interface LateSettle {
  outcome: 'ok' | 'fail';
  elapsedMs: number;
  ice: Record<string, unknown> | null;
  errName: string | null;
}

export async function fetchPstnIce(
  pstn: boolean,
  ice: unknown,
  fetchIce: () => Promise<Record<string, unknown>>,
  budgetMs: number = PSTN_ICE_BUDGET_MS,
  onLateSettle?: (late: LateSettle) => void,
  now: () => number = Date.now,
): Promise<PstnIceResult> {
  if (!pstn || ice) return { result: 'skip' };
  const started = now();
  let timedOut = false;
  const fetch = fetchIce().then(
    (value) => {
      if (timedOut) onLateSettle?.({ outcome: 'ok', elapsedMs: now() - started, ice: value, errName: null });
      return { result: 'sealed', ice: value } as PstnIceResult;
    },
    (error: unknown) => {
      const errName = error instanceof Error ? error.name : null;
      if (timedOut) onLateSettle?.({ outcome: 'fail', elapsedMs: now() - started, ice: null, errName });
      return { result: 'error', error } as PstnIceResult;
    },
  );
  let timer: ReturnType<typeof setTimeout> | undefined;
  const budget = new Promise<PstnIceResult>((resolve) => {
    timer = setTimeout(() => {
      timedOut = true;
      resolve({ result: 'timeout' });
    }, budgetMs);
  });
  const first = await Promise.race([fetch, budget]);
  clearTimeout(timer);
  return first;
}

// The end-of-call report.

export type CaptureResult = 'denied' | 'notfound' | 'error';

export interface CallQualityRecord {
  callId: string;
  role: 'caller' | 'callee';
  videoAttempted: boolean;
  mediaEstablished: boolean;
  inviteAtMs?: number;
  acceptAtMs?: number;
  firstOfferAtMs?: number;
  firstAnswerAtMs?: number;
  iceConnectedAtMs?: number;
  gumAudio?: CaptureResult;
  gumVideo?: CaptureResult;
  gumErrName?: string;
  glare?: true;
  ice?: Record<string, unknown>;
  quality?: Record<string, unknown>;
  screen?: Record<string, unknown>;
}

export function newCallReport(callId: string, role: 'caller' | 'callee', kind: string): CallQualityRecord {
  return { callId, role, videoAttempted: kind === 'video', mediaEstablished: false };
}

export type ReportEndedReason = 'glare' | 'ended' | 'busy' | 'noAnswer' | 'dropped' | 'failed';

export function reportEndedReason(reason: string, glare: boolean): ReportEndedReason {
  if (glare) return 'glare';
  switch (reason) {
    case 'busy':
    case 'declined':
      return 'busy';
    case 'no-answer':
      return 'noAnswer';
    case 'dropped':
      return 'dropped';
    case 'failed':
      return 'failed';
    default:
      return 'ended';
  }
}

export function captureErrorKind(denied: boolean, errName: unknown): CaptureResult {
  if (denied) return 'denied';
  return errName === 'NotFoundError' ||
    errName === 'DevicesNotFoundError' ||
    errName === 'OverconstrainedError'
    ? 'notfound'
    : 'error';
}

export interface ReportEnding {
  endedReason: ReportEndedReason;
  endedBy: EndedBy;
  appVersion?: string;
  socketCoreVersion?: string;
  deviceId?: string;
  clientEndedAtMs: number;
}

export type CallReport = Record<string, unknown>;

const SETUP_STAMPS = [
  'inviteAtMs',
  'acceptAtMs',
  'firstOfferAtMs',
  'firstAnswerAtMs',
  'iceConnectedAtMs',
] as const;

export function buildCallReport(record: CallQualityRecord, ending: ReportEnding): CallReport {
  const report: CallReport = { callId: record.callId, role: record.role, platform: 'desktop' };
  if (ending.appVersion) report.appVersion = ending.appVersion;
  if (ending.socketCoreVersion) report.socketCoreVersion = ending.socketCoreVersion;
  report.endedReason = ending.endedReason;
  report.endedBy = ending.endedBy;
  if (ending.deviceId) report.deviceId = ending.deviceId;
  const setup: Record<string, unknown> = {};
  for (const key of SETUP_STAMPS) if (typeof record[key] === 'number') setup[key] = record[key];
  setup.mediaEstablished = record.mediaEstablished;
  report.setup = setup;
  const gum: Record<string, unknown> = {
    audio: record.gumAudio ?? 'ok',
    video: record.videoAttempted ? (record.gumVideo ?? 'ok') : 'n/a',
  };
  if (record.gumErrName) gum.errName = record.gumErrName;
  report.gum = gum;
  if (record.ice) report.ice = record.ice;
  if (record.quality) report.quality = record.quality;
  if (record.screen) report.screen = record.screen;
  report.clientEndedAtMs = ending.clientEndedAtMs;
  return trimCallReport(report);
}

const encoder = new TextEncoder();

export function reportBytes(report: CallReport): number {
  return encoder.encode(JSON.stringify(report)).length;
}

// Sections go in order of how little they say about why a call failed.
const TRIM_ORDER = ['screen', 'quality', 'ice', 'gum', 'setup'] as const;

export function trimCallReport(report: CallReport): CallReport {
  let out = report;
  for (const section of TRIM_ORDER) {
    if (reportBytes(out) <= REPORT_MAX_BYTES) return out;
    if (section in out) {
      const next = { ...out };
      delete next[section];
      out = next;
    }
  }
  return out;
}

// Screen sharing.

export const SCREEN_CAPTURE_CONSTRAINTS = {
  video: { width: { max: 1920 }, height: { max: 1080 }, frameRate: { ideal: 15, max: 15 } },
  audio: false,
} as const;
export const SCREEN_CONTENT_HINT = 'detail';

export function isScreenShareAllowed(policies: { screenShare?: unknown } | null | undefined): boolean {
  return (policies?.screenShare ?? 'enabled') !== 'disabled';
}

export function shareCapability(isMac: boolean, hasDisplayMedia: boolean, nativeReady = false): boolean {
  if (isMac && !nativeReady) return false;
  return hasDisplayMedia;
}

export function shareButtonState(
  capable: boolean,
  phase: string,
  policyAllowed: boolean,
): 'hidden' | 'enabled' | 'locked' {
  if (!capable || phase !== 'active') return 'hidden';
  return policyAllowed ? 'enabled' : 'locked';
}

export function screenShareStart(kind: string): 'upgrade' | 'prompt' {
  return kind === 'audio' ? 'upgrade' : 'prompt';
}

export function isScreenUpgradeSource(source: unknown): boolean {
  return source === 'screen';
}

export function screenMediaFlags(
  sharing: boolean,
  cameraOn: boolean,
): { screenOn: boolean; cameraOn: boolean } {
  return sharing ? { screenOn: true, cameraOn: true } : { screenOn: false, cameraOn };
}

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 4;
export const ZOOM_STEP = 0.25;
export interface ZoomView {
  scale: number;
  x: number;
  y: number;
}
export const ZOOM_RESET: Readonly<ZoomView> = Object.freeze({ scale: 1, x: 0, y: 0 });

export function clampPan(view: ZoomView, width: number, height: number): ZoomView {
  const f = 1 - 1 / view.scale;
  const mx = (width / 2) * f;
  const my = (height / 2) * f;
  return {
    scale: view.scale,
    x: Math.max(-mx, Math.min(mx, view.x)),
    y: Math.max(-my, Math.min(my, view.y)),
  };
}

export function zoomByWheel(view: ZoomView, deltaY: number, width: number, height: number): ZoomView {
  const scale = Math.max(ZOOM_MIN, Math.min(ZOOM_MAX, view.scale + (deltaY < 0 ? ZOOM_STEP : -ZOOM_STEP)));
  if (scale === 1) return { ...ZOOM_RESET };
  return clampPan({ ...view, scale }, width, height);
}

export function toggleZoom(view: ZoomView): ZoomView {
  return view.scale > 1 ? { ...ZOOM_RESET } : { scale: 2, x: 0, y: 0 };
}

export function panBy(view: ZoomView, dx: number, dy: number, width: number, height: number): ZoomView {
  if (view.scale <= 1) return view;
  return clampPan({ ...view, x: view.x + dx / view.scale, y: view.y + dy / view.scale }, width, height);
}
