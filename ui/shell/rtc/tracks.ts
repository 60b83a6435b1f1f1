// Tracks and streams of the native call engine in the browser's shape. A track is one object per
// native track id for as long as it is live, whether it came from getUserMedia, a transceiver or a
// `track` event, so the call engine can compare them; a stream is only a list with an id (msid).
// A video track also carries its picture stream's URL and the size the elements showing it need.
import { v4 as uuidv4 } from 'uuid';
import { detached, reportFailure, type RtcChannel, type TrackSink } from './channel';
import { NativeEventTarget, defineHandlers } from './target';
import { readTrackInfo, type TrackInfo, type TrackKind, type TrackSettings } from './records';

/** The most the native side encodes a picture at, per side. */
export const MAX_VIEW_SIDE = 8192;

/** One element showing a video track's picture. */
export interface TrackViewer {
  /** The element's size in device pixels (CSS size × devicePixelRatio); 0 while it shows nothing. */
  resize(width: number, height: number): void;
  release(): void;
}

const HINTS: Record<TrackKind, readonly string[]> = {
  audio: ['', 'speech', 'speech-recognition', 'music'],
  video: ['', 'motion', 'detail', 'text'],
};

export class NativeMediaStreamTrack extends NativeEventTarget implements TrackSink {
  readonly id: string;
  readonly kind: TrackKind;
  /** The picture stream of a video track, for an <img>; null for audio or without one. */
  readonly streamUrl: string | null;
  label: string;
  muted: boolean;
  readyState: MediaStreamTrackState;
  declare onmute: ((ev: Event) => unknown) | null;
  declare onunmute: ((ev: Event) => unknown) | null;
  declare onended: ((ev: Event) => unknown) | null;
  private on: boolean;
  private hint: string;
  private settings: TrackSettings;
  private readonly viewers = new Map<object, { width: number; height: number }>();
  private viewSent = '';
  // Commands on one track reach the native side in the order they were made.
  private tail: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly channel: RtcChannel,
    info: TrackInfo,
  ) {
    super();
    this.id = info.id;
    this.kind = info.kind;
    this.label = info.label;
    this.muted = info.muted;
    this.readyState = info.readyState;
    this.on = info.enabled;
    this.hint = info.contentHint;
    this.settings = info.settings;
    this.streamUrl = info.stream;
  }

  get enabled(): boolean {
    return this.on;
  }

  set enabled(value: boolean) {
    const on = !!value;
    if (on === this.on) return;
    this.on = on;
    if (this.readyState === 'live')
      void detached('rtc_track_set_enabled', this.send('rtc_track_set_enabled', { enabled: on }));
  }

  get contentHint(): string {
    return this.hint;
  }

  // Like the browser, a hint that does not fit the kind is ignored.
  set contentHint(value: string) {
    if (!HINTS[this.kind].includes(value) || value === this.hint) return;
    this.hint = value;
    if (this.readyState === 'live')
      void detached('rtc_track_set_content_hint', this.send('rtc_track_set_content_hint', { hint: value }));
  }

  getSettings(): MediaTrackSettings {
    return { ...this.settings };
  }

  async applyConstraints(constraints: MediaTrackConstraints = {}): Promise<void> {
    const answer = await this.send('rtc_track_apply_constraints', { constraints });
    const info = readTrackInfo((answer as { track?: unknown } | null)?.track);
    this.settings = info.settings;
  }

  /**
   * Tells the native side the size of one more element showing this track. It encodes pictures
   * for the largest of them (each side on its own), so a small tile never costs a large encode.
   */
  viewer(): TrackViewer {
    const key = {};
    return {
      resize: (width, height) => {
        const w = Math.min(MAX_VIEW_SIDE, Math.round(width));
        const h = Math.min(MAX_VIEW_SIDE, Math.round(height));
        if (w >= 1 && h >= 1) this.viewers.set(key, { width: w, height: h });
        else this.viewers.delete(key);
        this.sendViewSize();
      },
      release: () => {
        if (this.viewers.delete(key)) this.sendViewSize();
      },
    };
  }

  private sendViewSize(): void {
    if (this.kind !== 'video' || this.readyState !== 'live' || this.viewers.size === 0) return;
    let width = 0;
    let height = 0;
    for (const v of this.viewers.values()) {
      width = Math.max(width, v.width);
      height = Math.max(height, v.height);
    }
    const size = `${width}x${height}`;
    if (size === this.viewSent) return;
    this.viewSent = size;
    this.send('rtc_track_set_view_size', { width, height }).catch((e: unknown) => {
      // Sent again with the next change; until then the native side keeps the size it had.
      if (this.viewSent === size) this.viewSent = '';
      reportFailure('rtc_track_set_view_size', e);
    });
  }

  /** Ends the track here at once, as the browser does; no `ended` event follows. */
  stop(): void {
    if (this.readyState === 'ended') return;
    this.end();
    void detached('rtc_track_stop', this.send('rtc_track_stop', {}));
  }

  onNativeEvent(type: 'mute' | 'unmute' | 'ended'): void {
    if (this.readyState === 'ended') return;
    if (type === 'ended') {
      this.end();
      this.fire(new Event('ended'));
      return;
    }
    const muted = type === 'mute';
    if (muted === this.muted) return;
    this.muted = muted;
    this.fire(new Event(type));
  }

  /** Ends it without a command: its peer connection closed, or the native side ended it. */
  end(): void {
    this.readyState = 'ended';
    if (this.channel.tracks.get(this.id) === this) this.channel.tracks.delete(this.id);
  }

  private send(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const run = this.tail.then(() => this.channel.call(cmd, { track: this.id, ...args }));
    this.tail = run.catch(() => {});
    return run;
  }
}
defineHandlers(NativeMediaStreamTrack.prototype, ['mute', 'unmute', 'ended']);

/** A receiver's track until the native side names its own: live, muted, with no id. */
export function unboundTrack(channel: RtcChannel, kind: TrackKind): NativeMediaStreamTrack {
  return new NativeMediaStreamTrack(channel, {
    id: '',
    kind,
    label: '',
    enabled: true,
    muted: true,
    readyState: 'live',
    contentHint: '',
    settings: {},
    stream: null,
  });
}

/** The one object for a native track: the live one the page already has, or a new one. */
export function trackFor(channel: RtcChannel, info: TrackInfo, held?: NativeMediaStreamTrack | null) {
  if (held && held.id === info.id) return held;
  const live = channel.tracks.get(info.id);
  if (live instanceof NativeMediaStreamTrack) return live;
  const track = new NativeMediaStreamTrack(channel, info);
  if (track.readyState === 'live') channel.tracks.set(track.id, track);
  return track;
}

export function isNativeTrack(t: unknown): t is NativeMediaStreamTrack {
  return t instanceof NativeMediaStreamTrack;
}

function nativeTrack(t: unknown): NativeMediaStreamTrack {
  if (!isNativeTrack(t)) throw new TypeError('not a track of the native call engine');
  return t;
}

export class NativeMediaStream extends NativeEventTarget {
  readonly id: string;
  private list: NativeMediaStreamTrack[] = [];

  constructor(
    init?: NativeMediaStream | readonly (MediaStreamTrack | NativeMediaStreamTrack)[],
    id: string = uuidv4(),
  ) {
    super();
    this.id = id;
    const tracks: readonly unknown[] = init instanceof NativeMediaStream ? init.list : (init ?? []);
    for (const t of tracks) this.addTrack(nativeTrack(t));
  }

  get active(): boolean {
    return this.list.some((t) => t.readyState === 'live');
  }

  getTracks(): NativeMediaStreamTrack[] {
    return [...this.list];
  }

  getAudioTracks(): NativeMediaStreamTrack[] {
    return this.list.filter((t) => t.kind === 'audio');
  }

  getVideoTracks(): NativeMediaStreamTrack[] {
    return this.list.filter((t) => t.kind === 'video');
  }

  getTrackById(id: string): NativeMediaStreamTrack | null {
    return this.list.find((t) => t.id === id) ?? null;
  }

  addTrack(track: MediaStreamTrack | NativeMediaStreamTrack): void {
    const t = nativeTrack(track);
    if (!this.list.includes(t)) this.list.push(t);
  }

  removeTrack(track: MediaStreamTrack | NativeMediaStreamTrack): void {
    const t = nativeTrack(track);
    this.list = this.list.filter((x) => x !== t);
  }
}

export function isNativeStream(s: unknown): s is NativeMediaStream {
  return s instanceof NativeMediaStream;
}
