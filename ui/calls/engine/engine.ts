// The one owner of call media: follows the broadcast call state, runs one peer connection per
// call, negotiates through the main window, samples the link, recovers outages and captures.
// Every browser interface and clock is injected so the rules run on fakes.
import { rewriteRemoteSdp } from './sdp';
import { CallStatsRecorder } from './recorder';
import {
  CAMERA_CONSTRAINTS,
  MIC_CONSTRAINTS,
  SpeakingDetector,
  captureKind,
  isCaptureError,
  type CaptureDeps,
} from './capture';
import {
  SAMPLE_INTERVAL_MS,
  audioClass,
  freshHysteresis,
  hysteresisStep,
  lossSince,
  readStats,
  setBitrate,
  videoCap,
  videoClass,
  type Hysteresis,
  type QualityClass,
  type RecvTotals,
  type SendTotals,
} from './quality';
import {
  CAM_KEY,
  MIC_KEY,
  SCREEN_CAPTURE_CONSTRAINTS,
  SCREEN_CONTENT_HINT,
  isLivePhase,
  isMediaCall,
  medianMean,
  storedDevice,
  type EngineCallState,
  type LinkClass,
  type PermError,
  type RtcSignal,
  type ScreenStopReason,
  type VideoSource,
} from './types';

export const CAPTURE_GATE_MS = 3000;
export const DISCONNECT_GRACE_MS = 2000;
export const RESTARTS_PER_OUTAGE = 3;
export const NEXT_STEP_MS = [2000, 5000, 10000];
export const RENEW_WAIT_MS = 2500;
export const EARLY_PROBE_MS = 2000;
export const EVALUATION_MS = 15000;
export const MIN_ESCALATION_GAP_MS = 8000;

type Timer = unknown;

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

export interface EngineView {
  remote: MediaStream | null;
  local: MediaStream | null;
  mediaError: string | null;
  permError: PermError | null;
  remoteVideoLive: boolean;
  localCamLive: boolean;
  screenSharing: boolean;
}

interface Parked {
  callId: string;
  pc: RTCPeerConnection;
  local: MediaStream | null;
  remote: MediaStream | null;
  audioSender: RTCRtpSender | null;
}

const stopStream = (s: MediaStream | null | undefined) => s?.getTracks().forEach((t) => t.stop());
const TYPES = new Set(['host', 'srflx', 'prflx', 'relay']);
const connectedIce = (pc: RTCPeerConnection) =>
  pc.iceConnectionState === 'connected' || pc.iceConnectionState === 'completed';

export class CallMediaEngine {
  private latest: EngineCallState | null = null;
  private callId = '';
  private pc: RTCPeerConnection | null = null;
  private polite = false;
  private makingOffer = false;
  private iceApplied = false;
  private pending: RTCIceCandidateInit[] = [];
  private early: RtcSignal[] = [];
  private chain: Promise<void> = Promise.resolve();
  private gateOpen: (() => void) | null = null;
  private gateTimer: Timer = null;
  private local: MediaStream | null = null;
  private remote: MediaStream | null = null;
  private audioSender: RTCRtpSender | null = null;
  private videoSender: RTCRtpSender | null = null;
  private screenTrack: MediaStreamTrack | null = null;
  private source: VideoSource = 'camera';
  private startingScreen = false;
  private camStarting = false;
  private recorder: CallStatsRecorder | null = null;
  private mediaError: string | null = null;
  private permError: PermError | null = null;
  private parked: Parked | null = null;
  private refusedCallId: string | null = null;
  private speaking: SpeakingDetector;
  private listeners = new Set<() => void>();

  // Link classes and caps.
  private link: LinkClass = 'good';
  private audioH: Hysteresis = freshHysteresis();
  private videoH: Hysteresis = freshHysteresis();
  private path: 'direct' | 'relay' | null = null;
  private prevRecv: RecvTotals | null = null;
  private prevSend: SendTotals | null = null;
  private limitation: string | null = null;
  private rttWin: number[] = [];
  private lossWin: number[] = [];
  private baseline = { count: 0, min: Infinity };
  private lossHighSince: number | null = null;
  private disconnects = 0;
  private capSig = '';
  private camProfile: { trackId: string; fps: number } | null = null;
  private screenFps: { trackId: string; fps: number } | null = null;
  private sampler: Timer = null;

  // Recovery and escalation.
  private graceTimer: Timer = null;
  private nextStepTimer: Timer = null;
  private renewTimer: Timer = null;
  private restartCount = 0;
  private renewPending = false;
  private escalations = 0;
  private lastEscalation = -Infinity;
  private snapshot: { rtt?: number; loss?: number } | null = null;
  private reverted = false;
  private evalTimer: Timer = null;
  private probeDone = false;
  private probeTimer: Timer = null;
  private policy: RTCIceTransportPolicy = 'all';

  constructor(private deps: EngineDeps) {
    this.speaking = new SpeakingDetector(deps, (speaking) => this.send('media:speaking', { speaking }));
  }

  // ---- what the window reads ----

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private version = 0;
  getVersion(): number {
    return this.version;
  }

  private redraw(): void {
    this.version++;
    for (const fn of this.listeners) fn();
  }

  view(): EngineView {
    const remoteTracks = this.remote?.getTracks() ?? [];
    const localTracks = this.local?.getTracks() ?? [];
    return {
      remote: remoteTracks.length ? this.remote : null,
      local: localTracks.length ? this.local : null,
      mediaError: this.mediaError,
      permError: this.permError,
      remoteVideoLive: remoteTracks.some((t) => t.kind === 'video' && t.readyState === 'live' && !t.muted),
      localCamLive: localTracks.some((t) => t.kind === 'video' && t.readyState === 'live'),
      screenSharing: !!this.screenTrack,
    };
  }

  private send(name: string, payload: unknown): void {
    try {
      this.deps.emit(name, payload);
    } catch {
      /* an event nobody could take changes nothing here */
    }
  }

  private captureDeps(): CaptureDeps {
    const d = this.deps;
    return {
      getUserMedia: d.getUserMedia ?? (() => Promise.reject(new Error('medya erişilemedi'))),
      enumerateDevices: d.enumerateDevices,
      setTimeout: d.setTimeout,
      clearTimeout: d.clearTimeout,
      now: d.now,
    };
  }

  // ---- following the call state ----

  setState(next: EngineCallState | null): void {
    const prev = this.latest;
    this.latest = next;
    const keyChanged =
      !prev || !next || prev.phase !== next.phase || prev.callId !== next.callId || prev.parkedCallId !== next.parkedCallId;
    if (keyChanged) this.follow(next);
    if (!next) return;
    if (this.pc && next.ice && (!prev || prev.ice !== next.ice) && !keyChanged) this.applyIce(next);
    else if (this.pc && next.ice && keyChanged && prev && prev.ice !== next.ice && prev.callId === next.callId)
      this.applyIce(next);
    if (prev && prev.muted !== next.muted) this.applyMute(next.muted);
    if (!prev || prev.camOn !== next.camOn || prev.kind !== next.kind || prev.phase !== next.phase) this.cameraRule();
  }

  private follow(s: EngineCallState | null): void {
    if (!s || s.phase === 'idle' || s.phase === 'ended') {
      this.endContext();
      this.closeParked();
      return;
    }
    if (this.callId && this.callId !== s.callId) {
      if (s.parkedCallId && s.parkedCallId === this.callId) this.park();
      else if (this.parked && this.parked.callId === s.callId) {
        this.endContext();
        this.resume(s);
      } else this.endContext();
    } else if (!this.pc && this.parked && this.parked.callId === s.callId) this.resume(s);
    if (this.parked && !s.parkedCallId && this.parked.callId !== s.callId) this.closeParked();
    this.callId = s.callId;
    if (isMediaCall(s)) {
      this.send('media:owner-ack', { callId: s.callId, phase: s.phase });
      if (!this.pc) void this.setup(s);
    }
  }

  private config(policy: RTCIceTransportPolicy = 'all'): RTCConfiguration {
    const s = this.latest;
    return {
      bundlePolicy: s?.pstn ? 'balanced' : 'max-bundle',
      rtcpMuxPolicy: 'require',
      iceTransportPolicy: policy,
      iceServers: s?.ice?.iceServers ?? [],
    };
  }

  private async setup(s: EngineCallState): Promise<void> {
    const Ctor = this.deps.RTCPeerConnection;
    if (!Ctor) {
      // The Linux web view has no WebRTC; the main window refuses calls there before they get here.
      if (this.refusedCallId !== s.callId) {
        this.refusedCallId = s.callId;
        this.deps.log.error('[callMedia] setup error:', 'RTCPeerConnection bu web görünümünde yok');
      }
      return;
    }
    let pc: RTCPeerConnection;
    try {
      this.policy = 'all';
      pc = new Ctor(this.config());
    } catch (e) {
      this.deps.log.error('[callMedia] setup error:', e);
      return;
    }
    try {
      this.pc = pc;
      this.polite = !s.pstn && s.direction === 'in';
      this.iceApplied = !!s.ice;
      this.pending = [];
      this.makingOffer = false;
      this.recorder = new CallStatsRecorder(this.deps.now());
      this.audioSender = null;
      this.videoSender = null;
      this.local = new this.deps.MediaStream();
      this.remote = new this.deps.MediaStream();
      this.mediaError = null;
      this.permError = null;
      this.resetLinkState();
      this.resetRecovery();
      this.escalations = 0;
      this.lastEscalation = -Infinity;
      this.reverted = false;
      this.snapshot = null;
      this.probeDone = false;
      this.disconnects = 0;

      pc.onicecandidate = (e) => {
        if (this.pc !== pc) return;
        if (e.candidate) {
          this.recorder?.noteGathered(e.candidate.type);
          const c = typeof e.candidate.toJSON === 'function' ? e.candidate.toJSON() : e.candidate;
          this.send('rtc:out', {
            kind: 'ice',
            callId: this.callId,
            candidate: {
              candidate: c.candidate,
              sdpMid: c.sdpMid,
              sdpMLineIndex: c.sdpMLineIndex,
              usernameFragment: c.usernameFragment,
            },
          });
        } else if (this.latest?.pstn) {
          this.send('rtc:out', { kind: 'ice', callId: this.callId, candidate: { candidate: '' } });
        }
      };
      pc.ontrack = (e) => this.onRemoteTrack(pc, e.track);
      pc.onnegotiationneeded = () => void this.negotiate(pc);
      pc.oniceconnectionstatechange = () => this.onIceState(pc);
      pc.onconnectionstatechange = () => this.onConnState(pc);
      this.sampler = this.deps.setInterval(() => void this.samplePass(pc), SAMPLE_INTERVAL_MS);
      this.chain = Promise.resolve();

      if (!s.offerer) {
        const gate = new Promise<void>((resolve) => {
          let open = false;
          this.gateOpen = () => {
            if (open) return;
            open = true;
            this.deps.clearTimeout(this.gateTimer);
            this.gateTimer = null;
            resolve();
          };
          this.gateTimer = this.deps.setTimeout(() => {
            this.gateTimer = null;
            if (open) return;
            open = true;
            this.deps.log.warn(
              '[callMedia] capture-kapısı tavanla açıldı — gUM hâlâ askıda (gizli-webview erteleme sınıfı)',
            );
            resolve();
          }, CAPTURE_GATE_MS);
        });
        this.chain = this.chain.then(() => gate);
      }
      const early = this.early;
      this.early = [];
      for (const sig of early) this.enqueue(pc, sig);
      this.redraw();

      let micTrack: MediaStreamTrack | undefined;
      try {
        const stream = await captureKind(this.captureDeps(), 'audio', MIC_CONSTRAINTS, storedDevice(this.deps.storage, MIC_KEY));
        if (this.pc !== pc) {
          stopStream(stream);
          return;
        }
        micTrack = stream.getAudioTracks()[0];
        stream.getTracks().forEach((t) => t !== micTrack && t.stop());
        if (micTrack) {
          micTrack.enabled = !(this.latest ?? s).muted;
          this.local.addTrack(micTrack);
          const held = this.audioSender as RTCRtpSender | null;
          if (held) await held.replaceTrack(micTrack);
        }
      } catch (e) {
        if (this.pc !== pc) return;
        this.reportCaptureError('mic', e);
      }
      this.gateOpen?.();
      if (this.pc !== pc) return;

      if (s.offerer) {
        const audio = pc.addTransceiver(micTrack ?? 'audio', { direction: 'sendrecv', streams: [this.local] });
        this.applyRed(audio);
        this.audioSender = audio.sender;
        if (!s.pstn) {
          const video = pc.addTransceiver('video', { direction: 'sendrecv', streams: [this.local] });
          this.videoSender = video.sender;
        }
      }
      this.redraw();
      const now = this.latest ?? s;
      if (now.kind === 'video' && now.camOn) await this.startCamera();
    } catch (e) {
      this.deps.log.error('[callMedia] setup error:', e);
    }
  }

  private onRemoteTrack(pc: RTCPeerConnection, track: MediaStreamTrack): void {
    if (this.pc !== pc || !this.remote) return;
    const remote = this.remote;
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

  private async negotiate(pc: RTCPeerConnection): Promise<void> {
    // Without a transceiver the offer has no media section, which max-bundle refuses and which
    // leaves the connection unable to take the peer's offer.
    if (this.pc !== pc || pc.getTransceivers().length === 0) return;
    this.makingOffer = true;
    try {
      await pc.setLocalDescription();
      if (this.pc === pc && pc.localDescription)
        this.send('rtc:out', { kind: 'offer', callId: this.callId, sdp: pc.localDescription.sdp });
    } catch (e) {
      this.deps.log.error('[callMedia] offer error:', e);
    } finally {
      this.makingOffer = false;
    }
  }

  private applyRed(t: RTCRtpTransceiver): void {
    try {
      const codecs = this.deps.getCapabilities?.('audio')?.codecs ?? [];
      const isRed = (c: RTCRtpCodec) => /audio\/red/i.test(c.mimeType);
      if (!codecs.some(isRed)) return;
      t.setCodecPreferences([...codecs.filter(isRed), ...codecs.filter((c) => !isRed(c))]);
    } catch (e) {
      this.deps.log.warn('[callMedia] RED codec tercihi uygulanamadı (Opus ile sürer):', e);
    }
  }

  // ---- signalling ----

  onSignal(sig: RtcSignal): void {
    if (!sig || sig.callId !== this.callId || !this.callId) return;
    if (!this.pc) {
      this.early.push(sig);
      return;
    }
    this.enqueue(this.pc, sig);
  }

  private enqueue(pc: RTCPeerConnection, sig: RtcSignal): void {
    this.chain = this.chain
      .then(() => this.handleSignal(pc, sig))
      .catch((e) => this.deps.log.error('[callMedia] signal error:', e));
  }

  private async addPending(pc: RTCPeerConnection): Promise<void> {
    const list = this.pending;
    this.pending = [];
    for (const c of list) await pc.addIceCandidate(c).catch(() => {});
  }

  private async handleSignal(pc: RTCPeerConnection, sig: RtcSignal): Promise<void> {
    if (this.pc !== pc) return;
    if (sig.kind === 'ice') {
      if (!sig.candidate) return;
      if (pc.remoteDescription) await pc.addIceCandidate(sig.candidate).catch(() => {});
      else this.pending.push(sig.candidate);
      return;
    }
    if (!sig.sdp) return;
    if (sig.kind === 'answer') {
      if (pc.signalingState !== 'have-local-offer') return;
      await pc.setRemoteDescription({ type: 'answer', sdp: rewriteRemoteSdp(sig.sdp) });
      await this.addPending(pc);
      return;
    }
    const collision = this.makingOffer || pc.signalingState !== 'stable';
    if (collision && !this.polite) return;
    await pc.setRemoteDescription({ type: 'offer', sdp: rewriteRemoteSdp(sig.sdp) });
    if (this.pc !== pc) return;
    await this.addPending(pc);
    await this.adoptTransceivers(pc);
    await pc.setLocalDescription(await pc.createAnswer());
    if (this.pc === pc && pc.localDescription)
      this.send('rtc:out', { kind: 'answer', callId: this.callId, sdp: pc.localDescription.sdp });
  }

  private async adoptTransceivers(pc: RTCPeerConnection): Promise<void> {
    for (const t of pc.getTransceivers()) {
      const kind = t.receiver.track?.kind;
      if (kind !== 'audio' && kind !== 'video') continue;
      if (kind === 'audio') this.applyRed(t);
      const held = kind === 'audio' ? this.audioSender : this.videoSender;
      if (held) continue;
      if (kind === 'audio') this.audioSender = t.sender;
      else this.videoSender = t.sender;
      try {
        t.direction = 'sendrecv';
      } catch {
        /* a stopped transceiver keeps its direction */
      }
      const local = this.local;
      if (!local) continue;
      const withStreams = t.sender as RTCRtpSender & { setStreams?: (...s: MediaStream[]) => void };
      if (typeof withStreams.setStreams === 'function') withStreams.setStreams(local);
      const track = kind === 'audio' ? local.getAudioTracks()[0] : local.getVideoTracks()[0];
      if (track && !t.sender.track) await t.sender.replaceTrack(track);
    }
  }

  // ---- ICE configuration ----

  private applyIce(s: EngineCallState): void {
    const pc = this.pc;
    if (!pc || !s.ice) return;
    if (!this.iceApplied) {
      this.iceApplied = true;
      try {
        pc.setConfiguration(this.config(this.policy));
        if (pc.remoteDescription && !connectedIce(pc)) this.restartConnection(pc, '[callMedia] restartIce:');
      } catch (e) {
        this.deps.log.error('[callMedia] setConfiguration:', e);
      }
      return;
    }
    if (this.renewPending) {
      this.renewPending = false;
      this.clear('renewTimer');
      // A renewal always returns to all candidate types, which also ends a relay-only escalation.
      this.policy = 'all';
      try {
        pc.setConfiguration(this.config('all'));
      } catch (e) {
        this.deps.log.error('[callMedia] renew setConfiguration:', e);
      }
      this.restartConnection(pc, '[callMedia] restartIce:');
    }
  }

  // ---- parking (attended transfer) ----

  private park(): void {
    this.speaking.stop();
    this.resetRecovery();
    this.resetLinkState();
    this.send('media:speaking', { speaking: false });
    this.local?.getAudioTracks().forEach((t) => (t.enabled = false));
    if (this.pc)
      this.parked = {
        callId: this.callId,
        pc: this.pc,
        local: this.local,
        remote: this.remote,
        audioSender: this.audioSender,
      };
    this.recorder = null;
    this.pc = null;
    this.local = null;
    this.remote = null;
    this.audioSender = null;
    this.videoSender = null;
    this.iceApplied = false;
    this.pending = [];
    this.early = [];
    this.callId = '';
    this.redraw();
  }

  private resume(s: EngineCallState): void {
    const p = this.parked;
    if (!p) return;
    this.parked = null;
    this.pc = p.pc;
    this.local = p.local;
    this.remote = p.remote;
    this.audioSender = p.audioSender;
    this.videoSender = null;
    this.callId = p.callId;
    this.iceApplied = true;
    this.polite = !s.pstn && s.direction === 'in';
    this.local?.getAudioTracks().forEach((t) => (t.enabled = !s.muted));
    if (this.remote?.getAudioTracks().length) this.speaking.start(this.remote);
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
    if (!this.pc && !this.callId) return;
    this.speaking.stop();
    this.resetRecovery();
    this.resetLinkState();
    this.send('media:speaking', { speaking: false });
    if (this.screenTrack) this.stopScreenShare('call-ended');
    this.source = 'camera';
    if (this.recorder && this.callId) {
      const report = this.recorder.finalize(this.deps.now());
      this.send('media:report', { callId: this.callId, ...report });
    }
    this.recorder = null;
    this.callId = '';
    this.pending = [];
    this.early = [];
    this.audioSender = null;
    this.videoSender = null;
    this.iceApplied = false;
    this.gateOpen?.();
    this.gateOpen = null;
    const pc = this.pc;
    this.pc = null;
    try {
      pc?.close();
    } catch {
      /* closing twice is harmless */
    }
    stopStream(this.local);
    this.local = null;
    this.remote = null;
    this.mediaError = null;
    this.permError = null;
    this.redraw();
  }

  // ---- link classes and caps ----

  private resetLinkState(): void {
    if (this.sampler !== null) this.deps.clearInterval(this.sampler);
    this.sampler = null;
    this.link = 'good';
    this.audioH = freshHysteresis();
    this.videoH = freshHysteresis();
    this.path = null;
    this.prevRecv = null;
    this.prevSend = null;
    this.limitation = null;
    this.rttWin = [];
    this.lossWin = [];
    this.baseline = { count: 0, min: Infinity };
    this.lossHighSince = null;
    this.capSig = '';
    this.camProfile = null;
    this.screenFps = null;
  }

  private setLink(link: LinkClass, force = false): void {
    if (!force && link === this.link) return;
    this.link = link;
    this.recorder?.noteLink(link, this.deps.now());
    if (this.callId) this.send('media:link', { callId: this.callId, link });
  }

  private async samplePass(pc: RTCPeerConnection): Promise<void> {
    if (this.pc !== pc || !isMediaCall(this.latest) || this.link === 'reconnecting' || !connectedIce(pc)) return;
    let raw: RTCStatsReport;
    try {
      raw = await pc.getStats();
    } catch {
      return;
    }
    if (this.pc !== pc) return;
    const snap = readStats(raw as unknown as Iterable<Record<string, unknown>>);
    const rec = this.recorder;
    if (snap.localType) this.path = snap.localType === 'relay' ? 'relay' : 'direct';
    if (
      TYPES.has(snap.localType ?? '') &&
      TYPES.has(snap.remoteType ?? '') &&
      (snap.localProtocol === 'udp' || snap.localProtocol === 'tcp')
    )
      rec?.noteSelectedPair(snap.localType!, snap.remoteType!, snap.localProtocol);
    this.limitation = snap.limitation ?? null;
    await this.applyCap(this.videoH.cls);
    const prevRecv = this.prevRecv;
    const prevSend = this.prevSend;
    this.prevRecv = snap.recv;
    this.prevSend = snap.send;
    if (!prevRecv) return;
    const loss = lossSince(prevRecv, snap.recv, prevSend, snap.send);
    rec?.noteSample(snap.rtt, snap.jitter, loss.total);
    rec?.notePerceptual({ ...snap.perceptual, txLossPct: loss.farEnd });
    if (this.source === 'screen') rec?.noteScreenSample(snap.screen);

    const now = this.deps.now();
    if (snap.rtt !== undefined && snap.rtt > 0) {
      if (this.baseline.count < 4) {
        this.baseline.count++;
        this.baseline.min = Math.min(this.baseline.min, snap.rtt);
      }
      this.rttWin = [...this.rttWin, snap.rtt].slice(-4);
    }
    const fraction = loss.total / 100;
    this.lossWin = [...this.lossWin, fraction].slice(-4);
    if (fraction >= 0.08) this.lossHighSince ??= now;
    else this.lossHighSince = null;

    const aCls = audioClass(loss.audio, snap.rtt, snap.jitter);
    const vCls = videoClass(loss.video, snap.rtt);
    const trigger = this.escalationTrigger(now);
    if (trigger) this.escalate(pc, trigger);
    const a = hysteresisStep(this.audioH, aCls);
    if (a) this.setLink(a);
    const v = hysteresisStep(this.videoH, vCls);
    if (v) await this.applyCap(v);
  }

  private async applyCap(cls: QualityClass): Promise<void> {
    const sender = this.videoSender;
    const track = sender?.track;
    if (!sender || !track) return;
    const screen = this.source === 'screen';
    const cap = videoCap(this.source, cls, this.path === 'relay', this.limitation);
    if (screen) this.setScreenFps(track, cap.maxFramerate ?? 15);
    else this.setCaptureProfile(track, cap.maxFramerate ?? 30);
    const bitrate = setBitrate(cap.maxBitrate);
    const sig = `${bitrate}:${cap.maxFramerate ?? 0}${screen ? ':screen' : ''}`;
    if (sig === this.capSig) return;
    try {
      const params = sender.getParameters();
      if (!params.encodings?.length) return;
      for (const enc of params.encodings) {
        enc.maxBitrate = bitrate;
        if (cap.maxFramerate !== undefined) enc.maxFramerate = cap.maxFramerate;
        else delete enc.maxFramerate;
      }
      (params as RTCRtpSendParameters & { degradationPreference?: string }).degradationPreference = screen
        ? 'maintain-resolution'
        : 'maintain-framerate';
      this.capSig = sig;
      await sender.setParameters(params);
    } catch (e) {
      this.capSig = '';
      this.deps.log.warn('[callMedia] video cap setParameters:', e);
    }
  }

  private setCaptureProfile(track: MediaStreamTrack, fps: number): void {
    const memo = this.camProfile;
    if (memo && memo.trackId === track.id && memo.fps === fps) return;
    this.camProfile = { trackId: track.id, fps };
    // A fresh track at full rate keeps the constraints it was captured with.
    if (fps >= 30 && (!memo || memo.trackId !== track.id)) return;
    const constraints: MediaTrackConstraints =
      fps < 30
        ? { width: { ideal: 640 }, height: { ideal: 360 }, frameRate: { ideal: fps, max: fps } }
        : { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } };
    Promise.resolve()
      .then(() => track.applyConstraints(constraints))
      .catch((e) => {
        this.camProfile = null;
        this.deps.log.warn('[callMedia] yakalama profili applyConstraints:', e);
      });
  }

  private setScreenFps(track: MediaStreamTrack, fps: number): void {
    const memo = this.screenFps;
    if (memo && memo.trackId === track.id && memo.fps === fps) return;
    this.screenFps = { trackId: track.id, fps };
    Promise.resolve()
      .then(() => track.applyConstraints({ frameRate: { ideal: fps, max: fps } }))
      .catch((e) => {
        this.screenFps = null;
        this.deps.log.warn('[callMedia] ekran fps applyConstraints:', e);
      });
  }

  // ---- recovery ----

  private clear(name: 'graceTimer' | 'nextStepTimer' | 'renewTimer' | 'evalTimer' | 'probeTimer'): void {
    if (this[name] !== null) this.deps.clearTimeout(this[name]);
    this[name] = null;
  }

  private resetRecovery(): void {
    this.clear('graceTimer');
    this.clear('nextStepTimer');
    this.clear('renewTimer');
    this.clear('evalTimer');
    this.clear('probeTimer');
    this.restartCount = 0;
    this.renewPending = false;
  }

  private onIceState(pc: RTCPeerConnection): void {
    if (this.pc !== pc) return;
    const state = pc.iceConnectionState;
    if (state === 'disconnected') {
      this.disconnects++;
      if (this.graceTimer === null && this.link !== 'reconnecting') {
        this.graceTimer = this.deps.setTimeout(() => {
          this.graceTimer = null;
          if (this.pc === pc && pc.iceConnectionState === 'disconnected') this.beginOutage(pc);
        }, DISCONNECT_GRACE_MS);
      }
    } else if (state === 'failed') {
      this.disconnects++;
      this.recorder?.noteFailure();
      this.clear('graceTimer');
      if (this.link !== 'reconnecting') this.beginOutage(pc);
    } else if (state === 'connected' || state === 'completed') {
      this.onConnected(pc, true);
    }
  }

  private onConnState(pc: RTCPeerConnection): void {
    if (this.pc !== pc) return;
    if (pc.connectionState === 'failed') {
      this.recorder?.noteFailure();
      this.clear('graceTimer');
      if (this.link !== 'reconnecting') this.beginOutage(pc);
    } else if (pc.connectionState === 'connected') this.onConnected(pc, false);
  }

  private onConnected(pc: RTCPeerConnection, fromIce: boolean): void {
    this.clear('graceTimer');
    this.clear('nextStepTimer');
    this.clear('renewTimer');
    this.restartCount = 0;
    this.renewPending = false;
    this.audioH = freshHysteresis();
    this.videoH = freshHysteresis();
    if (fromIce && !this.probeDone && this.probeTimer === null) {
      this.probeTimer = this.deps.setTimeout(() => {
        this.probeTimer = null;
        void this.earlyProbe(pc);
      }, EARLY_PROBE_MS);
    }
    this.setLink('good', true);
  }

  private beginOutage(pc: RTCPeerConnection): void {
    this.recorder?.noteDisconnect();
    this.setLink('reconnecting');
    this.restartStep(pc);
  }

  private restartStep(pc: RTCPeerConnection): void {
    if (this.pc !== pc || !isMediaCall(this.latest) || this.restartCount >= RESTARTS_PER_OUTAGE) return;
    const n = this.restartCount++;
    this.recorder?.noteRestart();
    this.renewPending = true;
    this.send('rtc:renew', { callId: this.callId });
    this.clear('renewTimer');
    this.renewTimer = this.deps.setTimeout(() => {
      this.renewTimer = null;
      if (this.pc !== pc || !this.renewPending) return;
      this.renewPending = false;
      this.restartConnection(pc, '[callMedia] restartIce:');
    }, RENEW_WAIT_MS);
    this.clear('nextStepTimer');
    this.nextStepTimer = this.deps.setTimeout(
      () => {
        this.nextStepTimer = null;
        if (this.pc !== pc || !isMediaCall(this.latest)) return;
        if (!connectedIce(pc)) this.restartStep(pc);
        // The connection's state can report the outage after ICE already came back; without this
        // the link would stay reconnecting (and unsampled) while media flows again.
        else if (this.link === 'reconnecting') this.onConnected(pc, false);
      },
      NEXT_STEP_MS[Math.min(n, NEXT_STEP_MS.length - 1)],
    );
  }

  /** Only the offerer restarts ICE; the answerer asks the peer to, through the main window. */
  private restartConnection(pc: RTCPeerConnection, failLine: string): void {
    if (this.pc !== pc || !isMediaCall(this.latest)) return;
    if (this.latest?.offerer) {
      try {
        pc.restartIce();
      } catch (e) {
        this.deps.log.warn(failLine, e);
      }
    } else this.send('call:nudge-out', { callId: this.callId });
  }

  onNudge(payload: { callId?: string } | null): void {
    const pc = this.pc;
    if (!pc || !payload || payload.callId !== this.callId || !this.latest?.offerer) return;
    if (!isLivePhase(this.latest.phase)) return;
    if (this.link !== 'reconnecting') this.setLink('reconnecting');
    this.restartStep(pc);
  }

  private async earlyProbe(pc: RTCPeerConnection): Promise<void> {
    if (this.pc !== pc || this.probeDone) return;
    this.probeDone = true;
    try {
      const snap = readStats((await pc.getStats()) as unknown as Iterable<Record<string, unknown>>);
      if (this.pc !== pc) return;
      if (snap.rtt === undefined || !snap.localType || snap.localType === 'relay') return;
      if (snap.localNetworkType && snap.localNetworkType.toLowerCase() === 'vpn') this.escalate(pc, 'vpn-path');
      else if (snap.rtt > 300) this.escalate(pc, 'early-rtt');
    } catch {
      /* the probe is a hint only */
    }
  }

  private escalationTrigger(now: number): string | null {
    if (this.path !== 'direct' || this.escalations >= 2 || now - this.lastEscalation < MIN_ESCALATION_GAP_MS)
      return null;
    if (this.disconnects >= 2) return 'ice-disconnect';
    if (this.rttWin.length >= 4) {
      const median = medianMean(this.rttWin)!;
      const limit = this.baseline.count >= 4 ? Math.max(3 * this.baseline.min, 250) : Infinity;
      if (median > 450 || median > limit) return 'rtt-sustained';
    }
    if (this.lossHighSince !== null && now - this.lossHighSince >= 10000 && this.limitation !== 'bandwidth')
      return 'loss-at-floor';
    return null;
  }

  private setPolicy(pc: RTCPeerConnection, policy: RTCIceTransportPolicy): void {
    this.policy = policy;
    try {
      pc.setConfiguration(this.config(policy));
    } catch (e) {
      this.deps.log.warn(`[callMedia] setConfiguration(${policy}) başarısız (restart yine denenir):`, e);
    }
  }

  private escalate(pc: RTCPeerConnection, trigger: string): void {
    this.escalations++;
    this.lastEscalation = this.deps.now();
    this.snapshot = { rtt: medianMean(this.rttWin), loss: medianMean(this.lossWin) };
    this.deps.log.warn(`[callMedia] «KALİTE-2» TURN relay tırmanması #${this.escalations} (tetik=${trigger})`);
    this.setPolicy(pc, 'relay');
    this.recorder?.noteRestart();
    this.restartConnection(pc, '[callMedia] escalate restartIce:');
    if (this.evalTimer === null)
      this.evalTimer = this.deps.setTimeout(() => {
        this.evalTimer = null;
        this.evaluate(pc);
      }, EVALUATION_MS);
  }

  private evaluate(pc: RTCPeerConnection): void {
    const old = this.snapshot;
    if (this.pc !== pc || !old) return;
    const rtt = medianMean(this.rttWin);
    const loss = medianMean(this.lossWin);
    const improved =
      (rtt === undefined && loss === undefined) ||
      ((rtt ?? 0) < 250 && (loss ?? 0) < 0.05) ||
      (rtt !== undefined && old.rtt !== undefined && rtt <= 0.8 * old.rtt) ||
      (loss !== undefined && old.loss !== undefined && loss <= Math.max(0.67 * old.loss, 0.02));
    if (improved || this.path !== 'relay' || this.reverted) return;
    this.reverted = true;
    this.deps.log.warn('[callMedia] «KALİTE-2»: relay iyileştirmedi — doğrudan yola TEK geri dönüş');
    this.setPolicy(pc, 'all');
    this.restartConnection(pc, '[callMedia] revert restartIce:');
  }

  // ---- capture ----

  private reportCaptureError(kind: 'mic' | 'camera', e: unknown): void {
    const err = (isCaptureError(e) ? e : { name: (e as Error)?.name, message: (e as Error)?.message, noDevice: false }) as {
      name?: string;
      message?: string;
      noDevice?: boolean;
    };
    const denied = err.name === 'NotAllowedError' || err.name === 'SecurityError';
    const noDevice = !denied && err.noDevice === true;
    this.mediaError = err.message || 'medya erişilemedi';
    this.permError = { kind, denied, noDevice };
    if (this.callId)
      this.send('media:error', { callId: this.callId, kind, denied, errName: err.name ?? 'Error', noDevice });
    this.redraw();
  }

  private applyMute(muted: boolean): void {
    this.local?.getAudioTracks().forEach((t) => (t.enabled = !muted));
  }

  private cameraRule(): void {
    const s = this.latest;
    if (!s || !isLivePhase(s.phase) || !this.pc || this.source !== 'camera') return;
    const hasVideo = !!this.local?.getVideoTracks().length;
    if (s.kind === 'video' && s.camOn && !hasVideo) void this.startCamera();
    else if ((!s.camOn || s.kind !== 'video') && hasVideo) void this.stopCamera();
  }

  private async putVideoTrack(pc: RTCPeerConnection, track: MediaStreamTrack): Promise<void> {
    if (this.videoSender) {
      await this.videoSender.replaceTrack(track);
      return;
    }
    if (!pc.remoteDescription || !this.local) return;
    const free = pc.getTransceivers().find((t) => t.receiver.track?.kind === 'video' && !t.sender.track);
    if (free) {
      this.videoSender = free.sender;
      free.direction = 'sendrecv';
      await free.sender.replaceTrack(track);
    } else {
      this.videoSender = pc.addTransceiver(track, { direction: 'sendrecv', streams: [this.local] }).sender;
    }
  }

  private async startCamera(): Promise<void> {
    const pc = this.pc;
    if (this.camStarting || !pc || this.local?.getVideoTracks().length) return;
    this.camStarting = true;
    try {
      const stream = await captureKind(this.captureDeps(), 'video', CAMERA_CONSTRAINTS, storedDevice(this.deps.storage, CAM_KEY));
      const track = stream.getVideoTracks()[0];
      stream.getTracks().forEach((t) => t !== track && t.stop());
      const s = this.latest;
      if (!track || this.pc !== pc || !s || !isLivePhase(s.phase) || !s.camOn || s.kind !== 'video' || !this.local) {
        track?.stop();
        return;
      }
      this.local.addTrack(track);
      await this.putVideoTrack(pc, track);
      this.capSig = '';
      await this.applyCap(this.videoH.cls);
    } catch (e) {
      if (this.pc === pc) this.reportCaptureError('camera', e);
    } finally {
      this.camStarting = false;
      this.redraw();
    }
  }

  private async stopCamera(): Promise<void> {
    const track = this.local?.getVideoTracks()[0];
    try {
      if (this.videoSender?.track) await this.videoSender.replaceTrack(null);
    } catch {
      /* the track is stopped below anyway */
    }
    if (track) {
      track.stop();
      this.local?.removeTrack(track);
    }
    this.camProfile = null;
    this.redraw();
  }

  async retryMedia(): Promise<void> {
    const pc = this.pc;
    if (!pc || !isLivePhase(this.latest?.phase)) return;
    this.mediaError = null;
    this.permError = null;
    this.redraw();
    if (!this.local?.getAudioTracks().length) {
      try {
        const stream = await captureKind(this.captureDeps(), 'audio', MIC_CONSTRAINTS, storedDevice(this.deps.storage, MIC_KEY));
        const track = stream.getAudioTracks()[0];
        if (this.pc !== pc || !track || !this.local) {
          stopStream(stream);
          return;
        }
        track.enabled = !this.latest?.muted;
        this.local.addTrack(track);
        if (this.audioSender) await this.audioSender.replaceTrack(track);
      } catch (e) {
        if (this.pc === pc) this.reportCaptureError('mic', e);
        return;
      }
    }
    const s = this.latest;
    if (s?.kind === 'video' && s.camOn && !this.local?.getVideoTracks().length) await this.startCamera();
    this.redraw();
  }

  async switchDevice(kind: 'audio' | 'video', deviceId: string): Promise<void> {
    const pc = this.pc;
    if (!pc || !isLivePhase(this.latest?.phase) || !this.local) return;
    const old = kind === 'audio' ? this.local.getAudioTracks()[0] : this.local.getVideoTracks()[0];
    if (kind === 'video' && !old) return;
    try {
      const stream = await captureKind(
        this.captureDeps(),
        kind,
        kind === 'audio' ? MIC_CONSTRAINTS : CAMERA_CONSTRAINTS,
        deviceId || undefined,
      );
      if (this.pc !== pc || !isLivePhase(this.latest?.phase) || !this.local) {
        stopStream(stream);
        return;
      }
      const track = kind === 'audio' ? stream.getAudioTracks()[0] : stream.getVideoTracks()[0];
      stream.getTracks().forEach((t) => t !== track && t.stop());
      if (!track) return;
      if (kind === 'audio') track.enabled = !this.latest?.muted;
      const sender = kind === 'audio' ? this.audioSender : this.videoSender;
      await sender?.replaceTrack(track);
      const current = kind === 'audio' ? this.local.getAudioTracks()[0] : this.local.getVideoTracks()[0];
      if (current) {
        current.stop();
        this.local.removeTrack(current);
      }
      this.local.addTrack(track);
      if (kind === 'video') {
        this.camProfile = null;
        this.capSig = '';
        await this.applyCap(this.videoH.cls);
      }
    } catch (e) {
      this.deps.log.warn('[callMedia] switchTrack:', e);
    }
    this.redraw();
  }

  onMediaCmd(payload: { cmd?: string; deviceId?: string } | null): void {
    if (payload?.cmd === 'set-mic') void this.switchDevice('audio', payload.deviceId ?? '');
    else if (payload?.cmd === 'set-cam') void this.switchDevice('video', payload.deviceId ?? '');
  }

  onScreenCmd(payload: { cmd?: string } | null): void {
    if (payload?.cmd === 'stop') this.stopScreenShare('user');
  }

  async startScreenShare(): Promise<boolean> {
    const pc = this.pc;
    const s = this.latest;
    if (!pc || !s || !isLivePhase(s.phase) || s.kind !== 'video' || this.startingScreen) return false;
    if (this.screenTrack) return true;
    if (!this.deps.getDisplayMedia) return false;
    this.startingScreen = true;
    try {
      const stream = await this.deps.getDisplayMedia(SCREEN_CAPTURE_CONSTRAINTS);
      const track = stream.getVideoTracks()[0];
      stream.getTracks().forEach((t) => t !== track && t.stop());
      if (!track) return false;
      if (this.pc !== pc || !isLivePhase(this.latest?.phase) || !this.local) {
        track.stop();
        return false;
      }
      try {
        track.contentHint = SCREEN_CONTENT_HINT;
      } catch {
        /* a hint the browser does not know is no reason to refuse the share */
      }
      const cam = this.local.getVideoTracks()[0];
      this.restoreCam = !!cam && cam.readyState === 'live';
      if (cam) {
        cam.stop();
        this.local.removeTrack(cam);
      }
      this.local.addTrack(track);
      this.screenTrack = track;
      this.source = 'screen';
      this.capSig = '';
      this.camProfile = null;
      this.screenFps = null;
      await this.putVideoTrack(pc, track);
      this.recorder?.noteScreenStart(this.deps.now());
      track.addEventListener?.('ended', () => {
        if (this.screenTrack === track) this.stopScreenShare('track-ended');
      });
      await this.applyCap(this.videoH.cls);
      this.send('media:screen', { callId: this.callId, on: true });
      return true;
    } catch {
      return false;
    } finally {
      this.startingScreen = false;
      this.redraw();
    }
  }

  private restoreCam = false;

  stopScreenShare(reason: ScreenStopReason = 'user'): void {
    const track = this.screenTrack;
    if (!track) return;
    this.recorder?.noteScreenStop(this.deps.now(), reason);
    track.stop();
    this.local?.removeTrack(track);
    this.screenTrack = null;
    this.source = 'camera';
    this.capSig = '';
    this.screenFps = null;
    if (reason !== 'call-ended') {
      if (this.videoSender?.track) void this.videoSender.replaceTrack(null).catch(() => {});
      this.send('media:screen', { callId: this.callId, on: false, reason, restoreCam: this.restoreCam });
    }
    this.redraw();
  }

  /** Ends everything, as when the window goes away. */
  dispose(): void {
    this.setState(null);
    this.listeners.clear();
  }
}
