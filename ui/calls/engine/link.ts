// The link's class and the video caps that follow from it: every statistics pass classifies the
// audio and video loss, round trip and jitter through a hysteresis, tells the window the link
// class, and caps the video sender's bitrate, frame rate and capture to the class and the path.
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
import { isMediaCall, type LinkClass } from './types';
import { connectedIce, type CallContext, type Timer } from './context';

const TYPES = new Set(['host', 'srflx', 'prflx', 'relay']);

/** Each compared pass's round trip (ms) and loss (a fraction), for rules that watch several passes. */
export type PathSample = (pc: RTCPeerConnection, rtt: number | undefined, loss: number) => void;

export class LinkQuality {
  private shown: LinkClass = 'good';
  private audioH: Hysteresis = freshHysteresis();
  private videoH: Hysteresis = freshHysteresis();
  private selectedPath: 'direct' | 'relay' | null = null;
  private limitedBy: string | null = null;
  private prevRecv: RecvTotals | null = null;
  private prevSend: SendTotals | null = null;
  private capSig = '';
  private camProfile: { trackId: string; fps: number } | null = null;
  private screenFps: { trackId: string; fps: number } | null = null;
  private sampler: Timer = null;

  constructor(
    private ctx: CallContext,
    private onSample: PathSample,
  ) {}

  /** The class the window shows; 'reconnecting' through an outage. */
  get link(): LinkClass {
    return this.shown;
  }

  /** Whether the selected pair goes through a relay, once a pass has read it. */
  get path(): 'direct' | 'relay' | null {
    return this.selectedPath;
  }

  /** The encoder's quality limitation at the last pass. */
  get limitation(): string | null {
    return this.limitedBy;
  }

  reset(): void {
    if (this.sampler !== null) this.ctx.deps.clearInterval(this.sampler);
    this.sampler = null;
    this.shown = 'good';
    this.resetHysteresis();
    this.selectedPath = null;
    this.prevRecv = null;
    this.prevSend = null;
    this.limitedBy = null;
    this.capSig = '';
    this.camProfile = null;
    this.screenFps = null;
  }

  startSampling(pc: RTCPeerConnection): void {
    this.sampler = this.ctx.deps.setInterval(() => void this.samplePass(pc), SAMPLE_INTERVAL_MS);
  }

  resetHysteresis(): void {
    this.audioH = freshHysteresis();
    this.videoH = freshHysteresis();
  }

  setLink(link: LinkClass, force = false): void {
    if (!force && link === this.shown) return;
    this.shown = link;
    const ctx = this.ctx;
    ctx.recorder?.noteLink(link, ctx.deps.now());
    if (ctx.callId) ctx.send('media:link', { callId: ctx.callId, link });
  }

  /** Forgets what was last applied, so the next cap goes to the sender, camera or screen afresh. */
  forgetCaps(what: { sender?: boolean; camera?: boolean; screen?: boolean }): void {
    if (what.sender) this.capSig = '';
    if (what.camera) this.camProfile = null;
    if (what.screen) this.screenFps = null;
  }

  private async samplePass(pc: RTCPeerConnection): Promise<void> {
    const ctx = this.ctx;
    if (ctx.pc !== pc || !isMediaCall(ctx.latest) || this.shown === 'reconnecting' || !connectedIce(pc))
      return;
    let raw: RTCStatsReport;
    try {
      raw = await pc.getStats();
    } catch {
      return;
    }
    if (ctx.pc !== pc) return;
    const snap = readStats(raw as unknown as Iterable<Record<string, unknown>>);
    const rec = ctx.recorder;
    if (snap.localType) this.selectedPath = snap.localType === 'relay' ? 'relay' : 'direct';
    if (
      TYPES.has(snap.localType ?? '') &&
      TYPES.has(snap.remoteType ?? '') &&
      (snap.localProtocol === 'udp' || snap.localProtocol === 'tcp')
    )
      rec?.noteSelectedPair(snap.localType!, snap.remoteType!, snap.localProtocol);
    this.limitedBy = snap.limitation ?? null;
    await this.applyCap();
    const prevRecv = this.prevRecv;
    const prevSend = this.prevSend;
    this.prevRecv = snap.recv;
    this.prevSend = snap.send;
    if (!prevRecv) return;
    const loss = lossSince(prevRecv, snap.recv, prevSend, snap.send);
    rec?.noteSample(snap.rtt, snap.jitter, loss.total);
    rec?.notePerceptual({ ...snap.perceptual, txLossPct: loss.farEnd });
    if (ctx.source === 'screen') rec?.noteScreenSample(snap.screen);

    this.onSample(pc, snap.rtt, loss.total / 100);
    const a = hysteresisStep(this.audioH, audioClass(loss.audio, snap.rtt, snap.jitter));
    if (a) this.setLink(a);
    const v = hysteresisStep(this.videoH, videoClass(loss.video, snap.rtt));
    if (v) await this.applyCap(v);
  }

  /** Caps the video sender for a class (by default the current video class), the path and the source. */
  async applyCap(cls: QualityClass = this.videoH.cls): Promise<void> {
    const ctx = this.ctx;
    const sender = ctx.videoSender;
    const track = sender?.track;
    if (!sender || !track) return;
    const screen = ctx.source === 'screen';
    const cap = videoCap(ctx.source, cls, this.selectedPath === 'relay', this.limitedBy);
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
      ctx.deps.log.warn('[callMedia] video cap setParameters:', e);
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
        this.ctx.deps.log.warn('[callMedia] yakalama profili applyConstraints:', e);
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
        this.ctx.deps.log.warn('[callMedia] ekran fps applyConstraints:', e);
      });
  }
}
