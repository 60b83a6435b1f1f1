// Signalling for the call's one peer connection: an offer whenever the browser asks for one, an
// answer to the peer's offer (the polite side gives way on crossed offers), candidates held until
// a remote description exists, and a callee's signals held until its microphone is open.
import { rewriteRemoteSdp } from './sdp';
import type { EngineCallState, RtcSignal } from './types';
import { connectedIce, type CallContext, type Timer } from './context';
import type { Recovery } from './recovery';

export const CAPTURE_GATE_MS = 3000;

export class Negotiation {
  private polite = false;
  private makingOffer = false;
  private iceApplied = false;
  private pending: RTCIceCandidateInit[] = [];
  private early: RtcSignal[] = [];
  private chain: Promise<void> = Promise.resolve();
  private gateOpen: (() => void) | null = null;
  private gateTimer: Timer = null;
  private refusedCallId: string | null = null;

  constructor(
    private ctx: CallContext,
    private recovery: Recovery,
  ) {}

  /** The call's connection, or null (logged) where the web view has none or refuses the configuration. */
  create(s: EngineCallState): RTCPeerConnection | null {
    const { deps } = this.ctx;
    const Ctor = deps.RTCPeerConnection;
    if (!Ctor) {
      // The Linux web view has no WebRTC; the main window refuses calls there before they get here.
      if (this.refusedCallId !== s.callId) {
        this.refusedCallId = s.callId;
        deps.log.error('[callMedia] setup error:', 'RTCPeerConnection bu web görünümünde yok');
      }
      return null;
    }
    try {
      this.ctx.policy = 'all';
      return new Ctor(this.ctx.config());
    } catch (e) {
      deps.log.error('[callMedia] setup error:', e);
      return null;
    }
  }

  /**
   * Starts signalling on a fresh connection. A callee holds every signal until its microphone
   * is open (or the gate's ceiling passes), so its answer already carries the track.
   */
  begin(pc: RTCPeerConnection, s: EngineCallState): void {
    this.polite = !s.pstn && s.direction === 'in';
    this.iceApplied = !!s.ice;
    this.pending = [];
    this.makingOffer = false;
    pc.onicecandidate = (e) => this.sendCandidate(pc, e.candidate);
    pc.onnegotiationneeded = () => void this.negotiate(pc);
    this.chain = Promise.resolve();
    if (!s.offerer) {
      const gate = this.captureGate();
      this.chain = this.chain.then(() => gate);
    }
    const early = this.early;
    this.early = [];
    for (const sig of early) this.enqueue(pc, sig);
  }

  private captureGate(): Promise<void> {
    const { deps } = this.ctx;
    return new Promise<void>((resolve) => {
      let open = false;
      this.gateOpen = () => {
        if (open) return;
        open = true;
        deps.clearTimeout(this.gateTimer);
        this.gateTimer = null;
        resolve();
      };
      this.gateTimer = deps.setTimeout(() => {
        this.gateTimer = null;
        if (open) return;
        open = true;
        deps.log.warn(
          '[callMedia] capture-kapısı tavanla açıldı — gUM hâlâ askıda (gizli-webview erteleme sınıfı)',
        );
        resolve();
      }, CAPTURE_GATE_MS);
    });
  }

  openGate(): void {
    this.gateOpen?.();
  }

  /** The offerer's media sections: audio (RED first), and video unless it is a telephone call. */
  addTransceivers(
    pc: RTCPeerConnection,
    s: EngineCallState,
    mic: MediaStreamTrack | null,
    local: MediaStream,
  ): void {
    const audio = pc.addTransceiver(mic ?? 'audio', { direction: 'sendrecv', streams: [local] });
    this.applyRed(audio);
    this.ctx.audioSender = audio.sender;
    if (!s.pstn) {
      // A camera that came up while the microphone was still being opened has no sender yet.
      const camera = local.getVideoTracks()[0] ?? 'video';
      const video = pc.addTransceiver(camera, { direction: 'sendrecv', streams: [local] });
      this.ctx.videoSender = video.sender;
    }
  }

  /** A parked connection: its held signals go, and it takes ICE servers again when resumed. */
  park(): void {
    this.iceApplied = false;
    this.pending = [];
    this.early = [];
  }

  resume(s: EngineCallState): void {
    this.iceApplied = true;
    this.polite = !s.pstn && s.direction === 'in';
  }

  end(): void {
    this.pending = [];
    this.early = [];
    this.iceApplied = false;
    this.gateOpen?.();
    this.gateOpen = null;
  }

  private sendCandidate(pc: RTCPeerConnection, candidate: RTCIceCandidate | null): void {
    const ctx = this.ctx;
    if (ctx.pc !== pc) return;
    if (candidate) {
      ctx.recorder?.noteGathered(candidate.type);
      const c = typeof candidate.toJSON === 'function' ? candidate.toJSON() : candidate;
      ctx.send('rtc:out', {
        kind: 'ice',
        callId: ctx.callId,
        candidate: {
          candidate: c.candidate,
          sdpMid: c.sdpMid,
          sdpMLineIndex: c.sdpMLineIndex,
          usernameFragment: c.usernameFragment,
        },
      });
    } else if (ctx.latest?.pstn) {
      ctx.send('rtc:out', { kind: 'ice', callId: ctx.callId, candidate: { candidate: '' } });
    }
  }

  private async negotiate(pc: RTCPeerConnection): Promise<void> {
    const ctx = this.ctx;
    // Without a transceiver the offer has no media section, which max-bundle refuses and which
    // leaves the connection unable to take the peer's offer.
    if (ctx.pc !== pc || pc.getTransceivers().length === 0) return;
    this.makingOffer = true;
    try {
      await pc.setLocalDescription();
      if (ctx.pc === pc && pc.localDescription)
        ctx.send('rtc:out', { kind: 'offer', callId: ctx.callId, sdp: pc.localDescription.sdp });
    } catch (e) {
      ctx.deps.log.error('[callMedia] offer error:', e);
    } finally {
      this.makingOffer = false;
    }
  }

  private applyRed(t: RTCRtpTransceiver): void {
    try {
      const codecs = this.ctx.deps.getCapabilities?.('audio')?.codecs ?? [];
      const isRed = (c: RTCRtpCodec) => /audio\/red/i.test(c.mimeType);
      if (!codecs.some(isRed)) return;
      t.setCodecPreferences([...codecs.filter(isRed), ...codecs.filter((c) => !isRed(c))]);
    } catch (e) {
      this.ctx.deps.log.warn('[callMedia] RED codec tercihi uygulanamadı (Opus ile sürer):', e);
    }
  }

  onSignal(sig: RtcSignal): void {
    const ctx = this.ctx;
    if (!sig || sig.callId !== ctx.callId || !ctx.callId) return;
    if (!ctx.pc) {
      this.early.push(sig);
      return;
    }
    this.enqueue(ctx.pc, sig);
  }

  private enqueue(pc: RTCPeerConnection, sig: RtcSignal): void {
    this.chain = this.chain
      .then(() => this.handleSignal(pc, sig))
      .catch((e) => this.ctx.deps.log.error('[callMedia] signal error:', e));
  }

  private async addPending(pc: RTCPeerConnection): Promise<void> {
    const list = this.pending;
    this.pending = [];
    for (const c of list) await pc.addIceCandidate(c).catch(() => {});
  }

  private async handleSignal(pc: RTCPeerConnection, sig: RtcSignal): Promise<void> {
    const ctx = this.ctx;
    if (ctx.pc !== pc) return;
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
    if (ctx.pc !== pc) return;
    await this.addPending(pc);
    await this.adoptTransceivers(pc);
    await pc.setLocalDescription(await pc.createAnswer());
    if (ctx.pc === pc && pc.localDescription)
      ctx.send('rtc:out', { kind: 'answer', callId: ctx.callId, sdp: pc.localDescription.sdp });
  }

  /** The callee sends on the transceivers the peer's offer made, with the tracks it already has. */
  private async adoptTransceivers(pc: RTCPeerConnection): Promise<void> {
    const ctx = this.ctx;
    for (const t of pc.getTransceivers()) {
      const kind = t.receiver.track?.kind;
      if (kind !== 'audio' && kind !== 'video') continue;
      if (kind === 'audio') this.applyRed(t);
      const held = kind === 'audio' ? ctx.audioSender : ctx.videoSender;
      if (held) continue;
      if (kind === 'audio') ctx.audioSender = t.sender;
      else ctx.videoSender = t.sender;
      try {
        t.direction = 'sendrecv';
      } catch {
        /* a stopped transceiver keeps its direction */
      }
      const local = ctx.local;
      if (!local) continue;
      const withStreams = t.sender as RTCRtpSender & { setStreams?: (...s: MediaStream[]) => void };
      if (typeof withStreams.setStreams === 'function') withStreams.setStreams(local);
      const track = kind === 'audio' ? local.getAudioTracks()[0] : local.getVideoTracks()[0];
      if (track && !t.sender.track) await t.sender.replaceTrack(track);
    }
  }

  /** The call's ICE servers: applied once they first arrive, and a renewal handed to recovery. */
  applyIce(s: EngineCallState): void {
    const ctx = this.ctx;
    const pc = ctx.pc;
    if (!pc || !s.ice) return;
    if (!this.iceApplied) {
      this.iceApplied = true;
      try {
        pc.setConfiguration(ctx.config(ctx.policy));
        if (pc.remoteDescription && !connectedIce(pc))
          this.recovery.restartConnection(pc, '[callMedia] restartIce:');
      } catch (e) {
        ctx.deps.log.error('[callMedia] setConfiguration:', e);
      }
      return;
    }
    this.recovery.renewed(pc);
  }
}
