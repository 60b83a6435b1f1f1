// What the pieces of the call media engine share: the injected browser interfaces and clock, and
// the one call's connection, streams, senders and statistics recorder. The engine owns one context
// and hands it to each piece; a piece keeps everything else it needs to itself.
import type { CallStatsRecorder } from './recorder';
import type { EngineCallState, VideoSource } from './types';

export type Timer = unknown;

export interface EngineDeps {
  RTCPeerConnection?: new (config: RTCConfiguration) => RTCPeerConnection;
  getCapabilities?: (kind: string) => RTCRtpCapabilities | null;
  MediaStream: new (tracks?: MediaStreamTrack[]) => MediaStream;
  getUserMedia?: (c: MediaStreamConstraints) => Promise<MediaStream>;
  getDisplayMedia?: (c: DisplayMediaStreamOptions) => Promise<MediaStream>;
  enumerateDevices?: () => Promise<MediaDeviceInfo[]>;
  AudioContext?: new () => AudioContext;
  setTimeout: (fn: () => void, ms: number) => Timer;
  clearTimeout: (t: Timer) => void;
  setInterval: (fn: () => void, ms: number) => Timer;
  clearInterval: (t: Timer) => void;
  now: () => number;
  emit: (name: string, payload: unknown) => void;
  storage: Pick<Storage, 'getItem'> | null;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
}

export const stopStream = (s: MediaStream | null | undefined) => s?.getTracks().forEach((t) => t.stop());

export const connectedIce = (pc: RTCPeerConnection) =>
  pc.iceConnectionState === 'connected' || pc.iceConnectionState === 'completed';

export class CallContext {
  /** The latest broadcast call state. */
  latest: EngineCallState | null = null;
  callId = '';
  pc: RTCPeerConnection | null = null;
  local: MediaStream | null = null;
  remote: MediaStream | null = null;
  audioSender: RTCRtpSender | null = null;
  videoSender: RTCRtpSender | null = null;
  recorder: CallStatsRecorder | null = null;
  /** What the video sender carries: the caps differ for a shared screen. */
  source: VideoSource = 'camera';
  /** The candidate types the connection may use: relay only while an escalation holds. */
  policy: RTCIceTransportPolicy = 'all';

  constructor(
    readonly deps: EngineDeps,
    readonly redraw: () => void,
  ) {}

  send(name: string, payload: unknown): void {
    try {
      this.deps.emit(name, payload);
    } catch {
      /* an event nobody could take changes nothing here */
    }
  }

  config(policy: RTCIceTransportPolicy = 'all'): RTCConfiguration {
    const s = this.latest;
    return {
      bundlePolicy: s?.pstn ? 'balanced' : 'max-bundle',
      rtcpMuxPolicy: 'require',
      iceTransportPolicy: policy,
      iceServers: s?.ice?.iceServers ?? [],
    };
  }
}
