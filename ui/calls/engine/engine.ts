// The one owner of call media: follows the broadcast call state, runs one peer connection per
// call, negotiates through the main window, samples the link, recovers outages and captures.
// Every browser interface and clock is injected so the rules run on fakes. This file ties the
// pieces together and carries a call through set-up, parking and its end; each piece keeps its
// own rules: negotiation.ts, media.ts, link.ts and recovery.ts.
import { CallStatsRecorder } from './recorder';
import { SpeakingDetector } from './capture';
import {
  isMediaCall,
  type EngineCallState,
  type PermError,
  type RtcSignal,
  type ScreenStopReason,
} from './types';
import { CallContext, stopStream, type EngineDeps } from './context';
import { LinkQuality } from './link';
import { Recovery } from './recovery';
import { Negotiation } from './negotiation';
import { LocalMedia } from './media';

export type { EngineDeps } from './context';
export { CAPTURE_GATE_MS } from './negotiation';
export {
  DISCONNECT_GRACE_MS,
  EARLY_PROBE_MS,
  EVALUATION_MS,
  MIN_ESCALATION_GAP_MS,
  NEXT_STEP_MS,
  RENEW_WAIT_MS,
  RESTARTS_PER_OUTAGE,
} from './recovery';

export interface EngineView {
  remote: MediaStream | null;
  local: MediaStream | null;
  mediaError: string | null;
  permError: PermError | null;
  remoteVideoLive: boolean;
  localCamLive: boolean;
  screenSharing: boolean;
}

/** A call on hold during an attended transfer: its connection and media wait to be resumed. */
interface Parked {
  callId: string;
  pc: RTCPeerConnection;
  local: MediaStream | null;
  remote: MediaStream | null;
  audioSender: RTCRtpSender | null;
}

export class CallMediaEngine {
  private readonly ctx: CallContext;
  private readonly quality: LinkQuality;
  private readonly recovery: Recovery;
  private readonly negotiation: Negotiation;
  private readonly media: LocalMedia;
  private readonly speaking: SpeakingDetector;
  private parked: Parked | null = null;
  private listeners = new Set<() => void>();
  private version = 0;

  constructor(deps: EngineDeps) {
    const ctx = new CallContext(deps, () => this.redraw());
    this.ctx = ctx;
    this.quality = new LinkQuality(ctx, (pc, rtt, loss) => this.recovery.observe(pc, rtt, loss));
    this.recovery = new Recovery(ctx, this.quality);
    this.negotiation = new Negotiation(ctx, this.recovery);
    this.media = new LocalMedia(ctx, this.quality);
    this.speaking = new SpeakingDetector(deps, (speaking) => ctx.send('media:speaking', { speaking }));
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  getVersion(): number {
    return this.version;
  }

  private redraw(): void {
    this.version++;
    for (const fn of this.listeners) fn();
  }

  view(): EngineView {
    const { local, remote } = this.ctx;
    const remoteTracks = remote?.getTracks() ?? [];
    const localTracks = local?.getTracks() ?? [];
    const { mediaError, permError, screenSharing } = this.media.status();
    return {
      remote: remoteTracks.length ? remote : null,
      local: localTracks.length ? local : null,
      mediaError,
      permError,
      remoteVideoLive: remoteTracks.some((t) => t.kind === 'video' && t.readyState === 'live' && !t.muted),
      localCamLive: localTracks.some((t) => t.kind === 'video' && t.readyState === 'live'),
      screenSharing,
    };
  }

  setState(next: EngineCallState | null): void {
    const ctx = this.ctx;
    const prev = ctx.latest;
    ctx.latest = next;
    const keyChanged =
      !prev ||
      !next ||
      prev.phase !== next.phase ||
      prev.callId !== next.callId ||
      prev.parkedCallId !== next.parkedCallId;
    if (keyChanged) this.follow(next);
    if (!next) return;
    if (ctx.pc && next.ice && (!prev || prev.ice !== next.ice) && !keyChanged)
      this.negotiation.applyIce(next);
    else if (ctx.pc && next.ice && keyChanged && prev && prev.ice !== next.ice && prev.callId === next.callId)
      this.negotiation.applyIce(next);
    if (prev && prev.muted !== next.muted) this.media.applyMute(next.muted);
    if (!prev || prev.camOn !== next.camOn || prev.kind !== next.kind || prev.phase !== next.phase)
      this.media.cameraRule();
  }

  onSignal(sig: RtcSignal): void {
    this.negotiation.onSignal(sig);
  }

  onNudge(payload: { callId?: string } | null): void {
    this.recovery.onNudge(payload);
  }

  retryMedia(): Promise<void> {
    return this.media.retryMedia();
  }

  switchDevice(kind: 'audio' | 'video', deviceId: string): Promise<void> {
    return this.media.switchDevice(kind, deviceId);
  }

  onMediaCmd(payload: { cmd?: string; deviceId?: string } | null): void {
    if (payload?.cmd === 'set-mic') void this.switchDevice('audio', payload.deviceId ?? '');
    else if (payload?.cmd === 'set-cam') void this.switchDevice('video', payload.deviceId ?? '');
  }

  onScreenCmd(payload: { cmd?: string } | null): void {
    if (payload?.cmd === 'stop') this.stopScreenShare('user');
  }

  startScreenShare(): Promise<boolean> {
    return this.media.startScreenShare();
  }

  stopScreenShare(reason: ScreenStopReason = 'user'): void {
    this.media.stopScreenShare(reason);
  }

  /** Ends everything, as when the window goes away. */
  dispose(): void {
    this.setState(null);
    this.listeners.clear();
  }

  private follow(s: EngineCallState | null): void {
    const ctx = this.ctx;
    if (!s || s.phase === 'idle' || s.phase === 'ended') {
      this.endContext();
      this.closeParked();
      return;
    }
    if (ctx.callId && ctx.callId !== s.callId) {
      if (s.parkedCallId && s.parkedCallId === ctx.callId) this.park();
      else if (this.parked && this.parked.callId === s.callId) {
        this.endContext();
        this.resume(s);
      } else this.endContext();
    } else if (!ctx.pc && this.parked && this.parked.callId === s.callId) this.resume(s);
    if (this.parked && !s.parkedCallId && this.parked.callId !== s.callId) this.closeParked();
    ctx.callId = s.callId;
    if (isMediaCall(s)) {
      ctx.send('media:owner-ack', { callId: s.callId, phase: s.phase });
      if (!ctx.pc) void this.setup(s);
    }
  }

  private async setup(s: EngineCallState): Promise<void> {
    const pc = this.negotiation.create(s);
    if (!pc) return;
    const ctx = this.ctx;
    try {
      ctx.pc = pc;
      ctx.recorder = new CallStatsRecorder(ctx.deps.now());
      ctx.audioSender = null;
      ctx.videoSender = null;
      ctx.local = new ctx.deps.MediaStream();
      ctx.remote = new ctx.deps.MediaStream();
      this.media.clearErrors();
      this.quality.reset();
      this.recovery.reset();
      this.recovery.newCall();

      pc.ontrack = (e) => this.onRemoteTrack(pc, e.track);
      pc.oniceconnectionstatechange = () => this.recovery.onIceState(pc);
      pc.onconnectionstatechange = () => this.recovery.onConnState(pc);
      this.quality.startSampling(pc);
      this.negotiation.begin(pc, s);
      this.redraw();

      let micTrack: MediaStreamTrack | null = null;
      try {
        const stream = await this.media.capture('audio', this.media.savedDevice('audio'));
        micTrack = this.media.trackFor(pc, 'audio', stream);
        if (ctx.pc !== pc) return;
        if (micTrack) {
          ctx.local.addTrack(micTrack);
          // A callee whose gate opened on its ceiling may have adopted the sender meanwhile.
          const held = ctx.audioSender as RTCRtpSender | null;
          if (held) await held.replaceTrack(micTrack);
        }
      } catch (e) {
        if (ctx.pc !== pc) return;
        this.media.reportCaptureError('mic', e);
      }
      this.negotiation.openGate();
      if (ctx.pc !== pc) return;

      if (s.offerer) this.negotiation.addTransceivers(pc, s, micTrack, ctx.local);
      this.redraw();
      const now = ctx.latest ?? s;
      if (now.kind === 'video' && now.camOn) await this.media.startCamera();
    } catch (e) {
      ctx.deps.log.error('[callMedia] setup error:', e);
    }
  }

  private onRemoteTrack(pc: RTCPeerConnection, track: MediaStreamTrack): void {
    const ctx = this.ctx;
    if (ctx.pc !== pc || !ctx.remote) return;
    const remote = ctx.remote;
    if (!remote.getTracks().some((t) => t.id === track.id)) remote.addTrack(track);
    track.addEventListener?.('mute', () => this.redraw());
    track.addEventListener?.('unmute', () => this.redraw());
    track.addEventListener?.('ended', () => {
      remote.removeTrack(track);
      this.redraw();
    });
    if (track.kind === 'audio') this.speaking.start(remote);
    this.redraw();
  }

  /** Holds the call for an attended transfer: silent, unsampled, its connection kept open. */
  private park(): void {
    const ctx = this.ctx;
    this.speaking.stop();
    this.recovery.reset();
    this.quality.reset();
    ctx.send('media:speaking', { speaking: false });
    ctx.local?.getAudioTracks().forEach((t) => (t.enabled = false));
    if (ctx.pc)
      this.parked = {
        callId: ctx.callId,
        pc: ctx.pc,
        local: ctx.local,
        remote: ctx.remote,
        audioSender: ctx.audioSender,
      };
    ctx.recorder = null;
    ctx.pc = null;
    ctx.local = null;
    ctx.remote = null;
    ctx.audioSender = null;
    ctx.videoSender = null;
    this.negotiation.park();
    ctx.callId = '';
    this.redraw();
  }

  private resume(s: EngineCallState): void {
    const p = this.parked;
    if (!p) return;
    const ctx = this.ctx;
    this.parked = null;
    ctx.pc = p.pc;
    ctx.local = p.local;
    ctx.remote = p.remote;
    ctx.audioSender = p.audioSender;
    ctx.videoSender = null;
    ctx.callId = p.callId;
    this.negotiation.resume(s);
    // Sampled again for the link class and caps; it still sends no report of its own.
    this.quality.startSampling(p.pc);
    ctx.local?.getAudioTracks().forEach((t) => (t.enabled = !s.muted));
    if (ctx.remote?.getAudioTracks().length) this.speaking.start(ctx.remote);
    this.redraw();
  }

  private closeParked(): void {
    const p = this.parked;
    if (!p) return;
    this.parked = null;
    try {
      p.pc.close();
    } catch {
      /* already closed */
    }
    stopStream(p.local);
  }

  private endContext(): void {
    const ctx = this.ctx;
    if (!ctx.pc && !ctx.callId) return;
    this.speaking.stop();
    this.recovery.reset();
    this.quality.reset();
    ctx.send('media:speaking', { speaking: false });
    this.media.endCall();
    if (ctx.recorder && ctx.callId) {
      const report = ctx.recorder.finalize(ctx.deps.now());
      ctx.send('media:report', { callId: ctx.callId, ...report });
    }
    ctx.recorder = null;
    ctx.callId = '';
    this.negotiation.end();
    ctx.audioSender = null;
    ctx.videoSender = null;
    const pc = ctx.pc;
    ctx.pc = null;
    try {
      pc?.close();
    } catch {
      /* closing twice is harmless */
    }
    stopStream(ctx.local);
    ctx.local = null;
    ctx.remote = null;
    this.media.clearErrors();
    this.redraw();
  }
}
