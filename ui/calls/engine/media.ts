// The call's own media: the microphone, the camera as the call state wants it, a device switch,
// a shared screen in place of the camera, and what the window shows of capture errors.
import {
  CAMERA_CONSTRAINTS,
  MIC_CONSTRAINTS,
  captureKind,
  isCaptureError,
  type CaptureDeps,
} from './capture';
import {
  CAM_KEY,
  MIC_KEY,
  SCREEN_CAPTURE_CONSTRAINTS,
  SCREEN_CONTENT_HINT,
  isLivePhase,
  storedDevice,
  type PermError,
  type ScreenStopReason,
} from './types';
import { stopStream, type CallContext } from './context';
import type { LinkQuality } from './link';

export class LocalMedia {
  private mediaError: string | null = null;
  private permError: PermError | null = null;
  private screenTrack: MediaStreamTrack | null = null;
  private startingScreen = false;
  private camStarting = false;
  private restoreCam = false;

  constructor(
    private ctx: CallContext,
    private quality: LinkQuality,
  ) {}

  status(): { mediaError: string | null; permError: PermError | null; screenSharing: boolean } {
    return { mediaError: this.mediaError, permError: this.permError, screenSharing: !!this.screenTrack };
  }

  clearErrors(): void {
    this.mediaError = null;
    this.permError = null;
  }

  /** The device the user chose in the settings, if any. */
  savedDevice(kind: 'audio' | 'video'): string | undefined {
    return storedDevice(this.ctx.deps.storage, kind === 'audio' ? MIC_KEY : CAM_KEY);
  }

  private captureDeps(): CaptureDeps {
    const d = this.ctx.deps;
    return {
      getUserMedia: d.getUserMedia ?? (() => Promise.reject(new Error('medya erişilemedi'))),
      enumerateDevices: d.enumerateDevices,
      setTimeout: d.setTimeout,
      clearTimeout: d.clearTimeout,
      now: d.now,
    };
  }

  /** Asks for the microphone or the camera: the device given, else the system default. */
  capture(kind: 'audio' | 'video', deviceId: string | undefined): Promise<MediaStream> {
    return captureKind(
      this.captureDeps(),
      kind,
      kind === 'audio' ? MIC_CONSTRAINTS : CAMERA_CONSTRAINTS,
      deviceId,
    );
  }

  /**
   * The captured stream's track for the call on `pc`: the first of the kind, the rest stopped, a
   * microphone enabled unless the call is muted. Null when no track of the kind came, or when the
   * call moved on or no longer wants it (then the whole stream is stopped). Synchronous, so the
   * caller puts the track into the call in the same turn as these checks.
   */
  trackFor(
    pc: RTCPeerConnection,
    kind: 'audio' | 'video',
    stream: MediaStream,
    wanted: () => boolean = () => true,
  ): MediaStreamTrack | null {
    const ctx = this.ctx;
    if (ctx.pc !== pc || !wanted()) {
      stopStream(stream);
      return null;
    }
    const track = kind === 'audio' ? stream.getAudioTracks()[0] : stream.getVideoTracks()[0];
    stream.getTracks().forEach((t) => t !== track && t.stop());
    if (!track) return null;
    if (kind === 'audio') {
      track.enabled = !ctx.latest?.muted;
      track.addEventListener?.('ended', () => void this.micEnded(pc, track));
    }
    return track;
  }

  /**
   * A microphone that went away (unplugged, its device removed) ends its track by itself; the
   * call goes on with the system's default microphone, or says it has none.
   */
  private async micEnded(pc: RTCPeerConnection, ended: MediaStreamTrack): Promise<void> {
    const ctx = this.ctx;
    if (ctx.pc !== pc || !ctx.local?.getAudioTracks().includes(ended) || !isLivePhase(ctx.latest?.phase))
      return;
    ctx.deps.log.warn('[callMedia] mikrofon kayboldu — varsayılan mikrofona geçiliyor');
    ctx.local.removeTrack(ended);
    try {
      const stream = await this.capture('audio', undefined);
      const track = this.trackFor(pc, 'audio', stream, () => isLivePhase(ctx.latest?.phase));
      if (!track) return;
      ctx.local.addTrack(track);
      await ctx.audioSender?.replaceTrack(track);
    } catch (e) {
      if (ctx.pc === pc) this.reportCaptureError('mic', e);
    }
    ctx.redraw();
  }

  reportCaptureError(kind: 'mic' | 'camera', e: unknown): void {
    const err: { name?: string; message?: string; noDevice?: boolean } = isCaptureError(e)
      ? e
      : { name: (e as Error)?.name, message: (e as Error)?.message, noDevice: false };
    const denied = err.name === 'NotAllowedError' || err.name === 'SecurityError';
    const noDevice = !denied && err.noDevice === true;
    this.mediaError = err.message || 'medya erişilemedi';
    this.permError = { kind, denied, noDevice };
    const ctx = this.ctx;
    if (ctx.callId)
      ctx.send('media:error', { callId: ctx.callId, kind, denied, errName: err.name ?? 'Error', noDevice });
    ctx.redraw();
  }

  applyMute(muted: boolean): void {
    this.ctx.local?.getAudioTracks().forEach((t) => (t.enabled = !muted));
  }

  /** Starts or stops the camera to match the call state; a shared screen leaves it alone. */
  cameraRule(): void {
    const ctx = this.ctx;
    const s = ctx.latest;
    if (!s || !isLivePhase(s.phase) || !ctx.pc || ctx.source !== 'camera') return;
    const hasVideo = !!ctx.local?.getVideoTracks().length;
    if (s.kind === 'video' && s.camOn && !hasVideo) void this.startCamera();
    else if ((!s.camOn || s.kind !== 'video') && hasVideo) void this.stopCamera();
  }

  private async putVideoTrack(pc: RTCPeerConnection, track: MediaStreamTrack): Promise<void> {
    const ctx = this.ctx;
    if (ctx.videoSender) {
      await ctx.videoSender.replaceTrack(track);
      return;
    }
    if (!pc.remoteDescription || !ctx.local) return;
    const free = pc.getTransceivers().find((t) => t.receiver.track?.kind === 'video' && !t.sender.track);
    if (free) {
      ctx.videoSender = free.sender;
      free.direction = 'sendrecv';
      await free.sender.replaceTrack(track);
    } else {
      ctx.videoSender = pc.addTransceiver(track, { direction: 'sendrecv', streams: [ctx.local] }).sender;
    }
  }

  async startCamera(): Promise<void> {
    const ctx = this.ctx;
    const pc = ctx.pc;
    if (this.camStarting || !pc || !ctx.local || ctx.local.getVideoTracks().length) return;
    this.camStarting = true;
    try {
      const stream = await this.capture('video', this.savedDevice('video'));
      const track = this.trackFor(pc, 'video', stream, () => {
        const s = ctx.latest;
        return !!s && isLivePhase(s.phase) && s.camOn && s.kind === 'video';
      });
      if (!track) return;
      ctx.local.addTrack(track);
      await this.putVideoTrack(pc, track);
      this.quality.forgetCaps({ sender: true });
      await this.quality.applyCap();
    } catch (e) {
      if (ctx.pc === pc) this.reportCaptureError('camera', e);
    } finally {
      this.camStarting = false;
      ctx.redraw();
    }
  }

  private async stopCamera(): Promise<void> {
    const ctx = this.ctx;
    const track = ctx.local?.getVideoTracks()[0];
    try {
      if (ctx.videoSender?.track) await ctx.videoSender.replaceTrack(null);
    } catch {
      /* the track is stopped below anyway */
    }
    if (track) {
      track.stop();
      ctx.local?.removeTrack(track);
    }
    this.quality.forgetCaps({ camera: true });
    ctx.redraw();
  }

  async retryMedia(): Promise<void> {
    const ctx = this.ctx;
    const pc = ctx.pc;
    if (!pc || !ctx.local || !isLivePhase(ctx.latest?.phase)) return;
    this.clearErrors();
    ctx.redraw();
    if (!ctx.local.getAudioTracks().length) {
      try {
        const stream = await this.capture('audio', this.savedDevice('audio'));
        const track = this.trackFor(pc, 'audio', stream);
        if (!track) return;
        ctx.local.addTrack(track);
        if (ctx.audioSender) await ctx.audioSender.replaceTrack(track);
      } catch (e) {
        if (ctx.pc === pc) this.reportCaptureError('mic', e);
        return;
      }
    }
    const s = ctx.latest;
    if (s?.kind === 'video' && s.camOn && !ctx.local?.getVideoTracks().length) await this.startCamera();
    ctx.redraw();
  }

  async switchDevice(kind: 'audio' | 'video', deviceId: string): Promise<void> {
    const ctx = this.ctx;
    const pc = ctx.pc;
    if (!pc || !isLivePhase(ctx.latest?.phase) || !ctx.local) return;
    if (kind === 'video' && !ctx.local.getVideoTracks()[0]) return;
    try {
      const stream = await this.capture(kind, deviceId || undefined);
      const track = this.trackFor(pc, kind, stream, () => isLivePhase(ctx.latest?.phase));
      if (!track) return;
      // The sender takes the new track before the old one stops.
      try {
        await (kind === 'audio' ? ctx.audioSender : ctx.videoSender)?.replaceTrack(track);
      } finally {
        // The call may have ended while the sender took the track: the device goes with it.
        if (ctx.pc !== pc || !ctx.local) track.stop();
      }
      if (ctx.pc !== pc || !ctx.local) return;
      const current = kind === 'audio' ? ctx.local.getAudioTracks()[0] : ctx.local.getVideoTracks()[0];
      if (current) {
        current.stop();
        ctx.local.removeTrack(current);
      }
      ctx.local.addTrack(track);
      // A mute pressed while the sender took the track reached only the old one.
      if (kind === 'audio') track.enabled = !ctx.latest?.muted;
      if (kind === 'video') {
        this.quality.forgetCaps({ camera: true, sender: true });
        await this.quality.applyCap();
      }
    } catch (e) {
      ctx.deps.log.warn('[callMedia] switchTrack:', e);
    }
    ctx.redraw();
  }

  async startScreenShare(): Promise<boolean> {
    const ctx = this.ctx;
    const pc = ctx.pc;
    const s = ctx.latest;
    if (!pc || !ctx.local || !s || !isLivePhase(s.phase) || s.kind !== 'video' || this.startingScreen)
      return false;
    if (this.screenTrack) return true;
    if (!ctx.deps.getDisplayMedia) return false;
    this.startingScreen = true;
    try {
      const stream = await ctx.deps.getDisplayMedia(SCREEN_CAPTURE_CONSTRAINTS);
      const track = this.trackFor(pc, 'video', stream, () => isLivePhase(ctx.latest?.phase));
      if (!track) return false;
      try {
        track.contentHint = SCREEN_CONTENT_HINT;
      } catch {
        /* a hint the browser does not know is no reason to refuse the share */
      }
      const cam = ctx.local.getVideoTracks()[0];
      this.restoreCam = !!cam && cam.readyState === 'live';
      if (cam) {
        cam.stop();
        ctx.local.removeTrack(cam);
      }
      ctx.local.addTrack(track);
      this.screenTrack = track;
      ctx.source = 'screen';
      this.quality.forgetCaps({ sender: true, camera: true, screen: true });
      await this.putVideoTrack(pc, track);
      ctx.recorder?.noteScreenStart(ctx.deps.now());
      track.addEventListener?.('ended', () => {
        if (this.screenTrack === track) this.stopScreenShare('track-ended');
      });
      await this.quality.applyCap();
      ctx.send('media:screen', { callId: ctx.callId, on: true });
      return true;
    } catch {
      return false;
    } finally {
      this.startingScreen = false;
      ctx.redraw();
    }
  }

  stopScreenShare(reason: ScreenStopReason = 'user'): void {
    const ctx = this.ctx;
    const track = this.screenTrack;
    if (!track) return;
    ctx.recorder?.noteScreenStop(ctx.deps.now(), reason);
    track.stop();
    ctx.local?.removeTrack(track);
    this.screenTrack = null;
    ctx.source = 'camera';
    this.quality.forgetCaps({ sender: true, screen: true });
    if (reason !== 'call-ended') {
      if (ctx.videoSender?.track) void ctx.videoSender.replaceTrack(null).catch(() => {});
      ctx.send('media:screen', { callId: ctx.callId, on: false, reason, restoreCam: this.restoreCam });
    }
    ctx.redraw();
  }

  /** The call is over: a running share ends as call-ended, and the next call starts on the camera. */
  endCall(): void {
    if (this.screenTrack) this.stopScreenShare('call-ended');
    this.ctx.source = 'camera';
  }
}
