// The call records this window reads and the small rules it shares with the main window's call
// state. Kept here so the media engine depends on nothing but the broadcast record itself.

export type CallPhase = 'idle' | 'outgoing' | 'incoming' | 'connecting' | 'active' | 'ended';
export type LinkClass = 'good' | 'fair' | 'poor' | 'reconnecting';
export type VideoSource = 'camera' | 'screen';
export type ScreenStopReason = 'user' | 'track-ended' | 'call-ended';

export interface IceConfig {
  iceServers?: RTCIceServer[];
  [key: string]: unknown;
}

/** The fields of the broadcast call state that the media engine reads. */
export interface EngineCallState {
  phase: CallPhase;
  callId: string;
  direction: 'in' | 'out';
  kind: 'audio' | 'video';
  pstn?: boolean;
  offerer: boolean;
  ice: IceConfig | null;
  muted: boolean;
  camOn: boolean;
  parkedCallId?: string;
}

export interface RtcSignal {
  kind: 'offer' | 'answer' | 'ice';
  callId: string;
  sdp?: string;
  candidate?: RTCIceCandidateInit | null;
}

export interface PermError {
  kind: 'mic' | 'camera';
  denied: boolean;
  noDevice: boolean;
}

export function isLivePhase(phase: string | undefined): boolean {
  return phase === 'active' || phase === 'connecting';
}

export function isMediaCall(call: { phase: string; pstn?: unknown } | null | undefined): boolean {
  if (!call) return false;
  return isLivePhase(call.phase) || (call.pstn === true && call.phase === 'outgoing');
}

const sorted = (values: readonly number[]) => [...values].sort((a, b) => a - b);

/** Lower of the two middle values for an even count. */
export function medianLow(values: readonly number[]): number | undefined {
  if (values.length === 0) return undefined;
  return sorted(values)[Math.floor((values.length - 1) / 2)];
}

export function percentile95(values: readonly number[]): number | undefined {
  if (values.length === 0) return undefined;
  const s = sorted(values);
  return s[Math.min(s.length - 1, Math.ceil((s.length - 1) * 0.95))];
}

/** Mean of the two middle values for an even count (the escalation windows use this one). */
export function medianMean(values: readonly number[]): number | undefined {
  if (values.length === 0) return undefined;
  const s = sorted(values);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

export const SCREEN_CAPTURE_CONSTRAINTS: DisplayMediaStreamOptions = {
  video: { width: { max: 1920 }, height: { max: 1080 }, frameRate: { ideal: 15, max: 15 } },
  audio: false,
};
export const SCREEN_CONTENT_HINT = 'detail';

export const MIC_KEY = 'velmora.dev.micId';
export const CAM_KEY = 'velmora.dev.camId';

/** A stored device choice; empty or "default" means the system default. */
export function storedDevice(storage: Pick<Storage, 'getItem'> | null, key: string): string | undefined {
  try {
    const v = storage?.getItem(key);
    return v && v !== 'default' ? v : undefined;
  } catch {
    return undefined;
  }
}
