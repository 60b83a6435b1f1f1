// Transceivers, senders and receivers of a native peer connection. Each is one stable object per
// native transceiver id; what the browser answers synchronously (direction, parameters, tracks)
// is kept here from the newest state, and every change goes through the connection's command
// order, so one made before the native id is known waits for it.
import { detached, domError, type RtcChannel } from './channel';
import { isDirection, type TrackKind, type TransceiverInfo } from './records';
import { isNativeStream, isNativeTrack, NativeMediaStreamTrack, trackFor, unboundTrack } from './tracks';

/** What a transceiver needs of its peer connection. */
export interface PcLink {
  readonly channel: RtcChannel;
  /** Queues a command in the connection's order; `args` is read when its turn comes. */
  command(cmd: string, args: () => Record<string, unknown>): Promise<unknown>;
  /** Takes the `{state}` of a command's answer. */
  applyAnswer(answer: unknown): void;
}

// What a browser's sender reports before any negotiation; used until the native record arrives.
const FRESH_PARAMETERS: RTCRtpSendParameters = {
  transactionId: '',
  encodings: [{ active: true }],
  codecs: [],
  headerExtensions: [],
  rtcp: {},
};

export class NativeRtpSender {
  track: NativeMediaStreamTrack | null;
  private params: RTCRtpSendParameters | null = null;

  constructor(
    private readonly link: PcLink,
    private readonly owner: NativeRtpTransceiver,
    track: NativeMediaStreamTrack | null,
  ) {
    this.track = track;
  }

  async replaceTrack(track: MediaStreamTrack | NativeMediaStreamTrack | null): Promise<void> {
    if (track !== null && !isNativeTrack(track)) throw new TypeError('replaceTrack: not a native track');
    if (track && track.kind !== this.owner.kind)
      throw new TypeError(`replaceTrack: a ${track.kind} track on a ${this.owner.kind} sender`);
    const answer = await this.link.command('rtc_sender_replace_track', () => ({
      transceiver: this.owner.nativeIdOrThrow(),
      track: track?.id ?? null,
    }));
    this.link.applyAnswer(answer);
    this.track = track;
  }

  getParameters(): RTCRtpSendParameters {
    return structuredClone(this.params ?? FRESH_PARAMETERS);
  }

  async setParameters(parameters: RTCRtpSendParameters): Promise<void> {
    const sent = structuredClone(parameters);
    const answer = await this.link.command('rtc_sender_set_parameters', () => ({
      transceiver: this.owner.nativeIdOrThrow(),
      parameters: sent,
    }));
    this.link.applyAnswer(answer);
  }

  setStreams(...streams: MediaStream[]): void {
    const ids = streams.map((s) => {
      if (!isNativeStream(s)) throw new TypeError('setStreams: not a native stream');
      return s.id;
    });
    void detached(
      'rtc_sender_set_streams',
      this.link
        .command('rtc_sender_set_streams', () => ({
          transceiver: this.owner.nativeIdOrThrow(),
          streams: ids,
        }))
        .then((a) => this.link.applyAnswer(a)),
    );
  }

  update(info: TransceiverInfo['sender']): void {
    this.params = info.parameters;
  }
}

export class NativeRtpReceiver {
  constructor(
    private readonly channel: RtcChannel,
    public track: NativeMediaStreamTrack,
  ) {}

  update(info: TransceiverInfo['receiver']): void {
    if (info.track) this.track = trackFor(this.channel, info.track, this.track);
  }
}

function sameCodec(a: RTCRtpCodec, b: RTCRtpCodec): boolean {
  return (
    a.mimeType.toLowerCase() === b.mimeType.toLowerCase() &&
    a.clockRate === b.clockRate &&
    (a.channels ?? null) === (b.channels ?? null) &&
    (a.sdpFmtpLine ?? '') === (b.sdpFmtpLine ?? '')
  );
}

export class NativeRtpTransceiver {
  nativeId: string | null = null;
  mid: string | null = null;
  currentDirection: RTCRtpTransceiverDirection | null = null;
  stopped = false;
  readonly sender: NativeRtpSender;
  readonly receiver: NativeRtpReceiver;
  private dir: RTCRtpTransceiverDirection;
  // Direction commands not yet answered: until then the getter keeps the value the page set.
  private settingDirection = 0;

  constructor(
    private readonly link: PcLink,
    readonly kind: TrackKind,
    direction: RTCRtpTransceiverDirection,
    senderTrack: NativeMediaStreamTrack | null,
    receiverTrack: NativeMediaStreamTrack,
  ) {
    this.dir = direction;
    this.sender = new NativeRtpSender(link, this, senderTrack);
    this.receiver = new NativeRtpReceiver(link.channel, receiverTrack);
  }

  /** One made by a remote description: everything comes from its first record. */
  static fromInfo(link: PcLink, info: TransceiverInfo): NativeRtpTransceiver {
    const received = info.receiver.track;
    const track = received ? trackFor(link.channel, received) : unboundTrack(link.channel, info.kind);
    const t = new NativeRtpTransceiver(link, info.kind, info.direction, null, track);
    t.nativeId = info.id;
    t.update(info);
    return t;
  }

  nativeIdOrThrow(): string {
    if (this.nativeId === null) throw domError('InvalidStateError', 'the transceiver was never added');
    return this.nativeId;
  }

  get direction(): RTCRtpTransceiverDirection {
    return this.dir;
  }

  set direction(value: RTCRtpTransceiverDirection) {
    if (!isDirection(value) || value === 'stopped')
      throw new TypeError(`"${String(value)}" is not a transceiver direction`);
    if (this.stopped) throw domError('InvalidStateError', 'the transceiver is stopped');
    if (value === this.dir) return;
    this.dir = value;
    this.settingDirection++;
    const done = this.link
      .command('rtc_transceiver_set_direction', () => ({
        transceiver: this.nativeIdOrThrow(),
        direction: value,
      }))
      .then((a) => this.link.applyAnswer(a))
      .finally(() => this.settingDirection--);
    void detached('rtc_transceiver_set_direction', done);
  }

  setCodecPreferences(codecs: RTCRtpCodec[]): void {
    const known = this.link.channel.getCapabilities(this.kind)?.codecs;
    const list = [...codecs].map((c) => ({ ...c }));
    // As in the browser, a codec the engine cannot receive is refused at once.
    if (known && list.some((c) => !known.some((k) => sameCodec(c, k))))
      throw domError('InvalidModificationError', 'setCodecPreferences: a codec is not in the capabilities');
    void detached(
      'rtc_transceiver_set_codec_preferences',
      this.link
        .command('rtc_transceiver_set_codec_preferences', () => ({
          transceiver: this.nativeIdOrThrow(),
          codecs: list,
        }))
        .then((a) => this.link.applyAnswer(a)),
    );
  }

  update(info: TransceiverInfo): void {
    this.mid = info.mid;
    this.currentDirection = info.currentDirection;
    this.stopped = info.stopped;
    if (this.settingDirection === 0) this.dir = info.direction;
    this.sender.update(info.sender);
    this.receiver.update(info.receiver);
  }
}
