// A peer connection of the native call engine in the shape of the browser's RTCPeerConnection.
// Every command on it goes out in the order it was called, the first after the create answer;
// the synchronous fields follow the newest native state by `seq`, and a field's change event
// fires once, when the first state that changes it arrives, answer or event alike.
import { detached, domError, nativeError, type RtcChannel } from './channel';
import {
  NativeIceCandidate,
  NativeIceCandidateEvent,
  NativeSessionDescription,
  NativeTrackEvent,
} from './events';
import { NativeEventTarget, defineHandlers } from './target';
import {
  PC_EVENT_TYPES,
  RecordError,
  isDirection,
  isKind,
  isObj,
  readDescription,
  readDescriptionAnswer,
  readPcState,
  readStateAnswer,
  type Description,
  type PcEventMessage,
  type PcState,
  type RemoteTrack,
} from './records';
import {
  NativeMediaStream,
  NativeMediaStreamTrack,
  isNativeStream,
  isNativeTrack,
  trackFor,
  unboundTrack,
} from './tracks';
import { NativeRtpTransceiver, type PcLink } from './transceivers';

type Listener<E extends Event = Event> = ((ev: E) => unknown) | null;

function iceServers(list: unknown): RTCIceServer[] {
  if (list === undefined) return [];
  if (!Array.isArray(list)) throw new TypeError('iceServers must be a list');
  return list.map((s: unknown) => {
    const urls = isObj(s) ? s.urls : undefined;
    const ok = typeof urls === 'string' || (Array.isArray(urls) && urls.every((u) => typeof u === 'string'));
    if (!isObj(s) || !ok) throw new TypeError('an ICE server needs urls');
    const server: RTCIceServer = { urls: urls as string | string[] };
    if (typeof s.username === 'string') server.username = s.username;
    if (typeof s.credential === 'string') server.credential = s.credential;
    return server;
  });
}

function configArgs(c: RTCConfiguration): Record<string, unknown> {
  return {
    iceServers: iceServers(c.iceServers),
    iceTransportPolicy: c.iceTransportPolicy ?? 'all',
    bundlePolicy: c.bundlePolicy ?? 'balanced',
    rtcpMuxPolicy: c.rtcpMuxPolicy ?? 'require',
  };
}

function describe(d: Description | null, held: NativeSessionDescription | null) {
  if (!d) return null;
  return held && held.type === d.type && held.sdp === d.sdp
    ? held
    : new NativeSessionDescription(d.type, d.sdp);
}

const closedError = () => domError('InvalidStateError', 'the peer connection is closed');

export class NativePeerConnection extends NativeEventTarget implements PcLink {
  declare onicecandidate: Listener<NativeIceCandidateEvent>;
  declare ontrack: Listener<NativeTrackEvent>;
  declare onnegotiationneeded: Listener;
  declare onsignalingstatechange: Listener;
  declare onicegatheringstatechange: Listener;
  declare oniceconnectionstatechange: Listener;
  declare onconnectionstatechange: Listener;

  private id: string | null = null;
  private createError: Error | null = null;
  private closed = false;
  private state: PcState | null = null;
  private signaling: RTCSignalingState = 'stable';
  private gathering: RTCIceGatheringState = 'new';
  private ice: RTCIceConnectionState = 'new';
  private connection: RTCPeerConnectionState = 'new';
  private local: NativeSessionDescription | null = null;
  private remote: NativeSessionDescription | null = null;
  // In the native order, then those whose add has not been answered yet.
  private transceivers: NativeRtpTransceiver[] = [];
  private readonly byId = new Map<string, NativeRtpTransceiver>();
  private adding = 0;
  private readonly firedTracks = new Set<string>();
  private readonly streams = new Map<string, NativeMediaStream>();
  private tail: Promise<unknown>;

  constructor(
    readonly channel: RtcChannel,
    config: RTCConfiguration = {},
  ) {
    super();
    const created = channel.createPc(
      configArgs(config),
      (msg) => this.onEvent(msg),
      (answer) => {
        const pc = isObj(answer) ? answer.pc : undefined;
        if (typeof pc !== 'string')
          throw new RecordError('the native call engine sent no peer connection id');
        this.id = pc;
        this.applyState(readPcState(isObj(answer) ? answer.state : undefined));
        return pc;
      },
    );
    this.tail = created.catch((e: unknown) => {
      this.createError = nativeError(e);
    });
  }

  get signalingState(): RTCSignalingState {
    return this.signaling;
  }
  get iceGatheringState(): RTCIceGatheringState {
    return this.gathering;
  }
  get iceConnectionState(): RTCIceConnectionState {
    return this.ice;
  }
  get connectionState(): RTCPeerConnectionState {
    return this.connection;
  }
  get localDescription(): NativeSessionDescription | null {
    return this.local;
  }
  get remoteDescription(): NativeSessionDescription | null {
    return this.remote;
  }

  command(cmd: string, args: () => Record<string, unknown>): Promise<unknown> {
    if (this.closed) return Promise.reject(closedError());
    const run = this.tail.then(() => {
      if (this.createError) throw this.createError;
      if (this.closed) throw closedError();
      return this.channel.call(cmd, { pc: this.id, ...args() });
    });
    this.tail = run.catch(() => {});
    return run;
  }

  applyAnswer(answer: unknown): void {
    this.applyState(readStateAnswer(answer));
  }

  async createOffer(options: RTCOfferOptions = {}): Promise<RTCSessionDescriptionInit> {
    const answer = await this.command('rtc_pc_create_offer', () =>
      options.iceRestart ? { iceRestart: true } : {},
    );
    return readDescription(answer);
  }

  async createAnswer(): Promise<RTCSessionDescriptionInit> {
    return readDescription(await this.command('rtc_pc_create_answer', () => ({})));
  }

  /** Without a description (or one without SDP) the native side makes the one the state calls for. */
  async setLocalDescription(description?: RTCLocalSessionDescriptionInit): Promise<void> {
    const d = description;
    const explicit = d && d.type && (d.type === 'rollback' || d.sdp);
    const args = explicit ? { description: { type: d.type, sdp: d.sdp ?? '' } } : {};
    const answer = await this.command('rtc_pc_set_local_description', () => args);
    this.applyDescriptionAnswer(answer);
  }

  async setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void> {
    if (!description || typeof description.type !== 'string')
      throw new TypeError('setRemoteDescription needs a description');
    const args = { description: { type: description.type, sdp: description.sdp ?? '' } };
    const answer = await this.command('rtc_pc_set_remote_description', () => args);
    this.applyDescriptionAnswer(answer);
  }

  /** Null, undefined or an empty candidate is the end of candidates. */
  async addIceCandidate(candidate?: RTCIceCandidateInit | null): Promise<void> {
    const c = candidate ?? {};
    const args = {
      candidate: {
        candidate: c.candidate ?? '',
        sdpMid: c.sdpMid ?? null,
        sdpMLineIndex: c.sdpMLineIndex ?? null,
        usernameFragment: c.usernameFragment ?? null,
      },
    };
    await this.command('rtc_pc_add_ice_candidate', () => args);
  }

  /** A map of the W3C statistics records by id, like the browser's RTCStatsReport. */
  async getStats(): Promise<Map<string, Record<string, unknown>>> {
    const answer = await this.command('rtc_pc_get_stats', () => ({}));
    if (!Array.isArray(answer)) throw new RecordError('the native call engine sent malformed statistics');
    const report = new Map<string, Record<string, unknown>>();
    for (const r of answer) if (isObj(r) && typeof r.id === 'string') report.set(r.id, r);
    return report;
  }

  setConfiguration(config: RTCConfiguration = {}): Promise<void> {
    const args = { config: configArgs(config) };
    return detached(
      'rtc_pc_set_configuration',
      this.command('rtc_pc_set_configuration', () => args).then((a) => this.applyAnswer(a)),
    );
  }

  restartIce(): Promise<void> {
    return detached(
      'rtc_pc_restart_ice',
      this.command('rtc_pc_restart_ice', () => ({})).then(() => undefined),
    );
  }

  /**
   * Closed at once as in the browser (no events after this, pending commands refused); the native
   * connection is closed after the command already under way.
   */
  close(): Promise<void> {
    if (this.closed) return Promise.resolve();
    this.closed = true;
    this.signaling = 'closed';
    this.ice = 'closed';
    this.connection = 'closed';
    for (const t of this.transceivers) {
      t.stopped = true;
      t.receiver.track.end();
    }
    if (this.id) this.channel.detachPc(this.id);
    const done = this.tail.then(async () => {
      if (this.id === null) return;
      this.channel.detachPc(this.id);
      await this.channel.call('rtc_pc_close', { pc: this.id });
    });
    this.tail = done.catch(() => {});
    return detached('rtc_pc_close', done);
  }

  getTransceivers(): NativeRtpTransceiver[] {
    return [...this.transceivers];
  }

  getSenders() {
    return this.transceivers.filter((t) => !t.stopped).map((t) => t.sender);
  }

  getReceivers() {
    return this.transceivers.filter((t) => !t.stopped).map((t) => t.receiver);
  }

  /** Synchronous like the browser's: the object is handed back now and bound when the answer comes. */
  addTransceiver(
    trackOrKind: MediaStreamTrack | NativeMediaStreamTrack | string,
    init: RTCRtpTransceiverInit = {},
  ): NativeRtpTransceiver {
    if (this.closed) throw closedError();
    let track: NativeMediaStreamTrack | null = null;
    if (typeof trackOrKind === 'string') {
      if (!isKind(trackOrKind)) throw new TypeError(`"${trackOrKind}" is not a media kind`);
    } else if (isNativeTrack(trackOrKind)) track = trackOrKind;
    else throw new TypeError('addTransceiver: not a native track');
    const kind = track ? track.kind : (trackOrKind as 'audio' | 'video');
    const direction = init.direction ?? 'sendrecv';
    if (!isDirection(direction) || direction === 'stopped')
      throw new TypeError(`"${String(direction)}" is not a transceiver direction`);
    const streams = (init.streams ?? []).map((s) => {
      if (!isNativeStream(s)) throw new TypeError('addTransceiver: not a native stream');
      return s.id;
    });
    const t = new NativeRtpTransceiver(this, kind, direction, track, unboundTrack(this.channel, kind));
    this.transceivers.push(t);
    const source = track ? { track: track.id } : { kind };
    // Counted from when the command goes out: only then can a state name the new transceiver.
    let counted = false;
    const uncount = () => {
      if (counted) this.adding--;
      counted = false;
    };
    const send = () => {
      this.adding++;
      counted = true;
      return { ...source, direction, streams };
    };
    const bound = this.command('rtc_pc_add_transceiver', send).then((answer) => {
      const id = isObj(answer) ? answer.transceiver : undefined;
      if (typeof id !== 'string') throw new RecordError('the native call engine sent no transceiver id');
      const state = readStateAnswer(answer);
      t.nativeId = id;
      this.byId.set(id, t);
      uncount();
      // The newest state may have come first and was holding this one back; take it again.
      if (this.state && this.state.seq >= state.seq) this.reconcile(this.state);
      else this.applyState(state);
    });
    void detached(
      'rtc_pc_add_transceiver',
      bound.catch((e: unknown) => {
        uncount();
        this.transceivers = this.transceivers.filter((x) => x !== t);
        if (this.state) this.reconcile(this.state);
        throw e;
      }),
    );
    return t;
  }

  private applyDescriptionAnswer(answer: unknown): void {
    const { state, tracks } = readDescriptionAnswer(answer);
    this.applyState(state);
    this.fireTracks(tracks);
  }

  private onEvent(msg: PcEventMessage): void {
    if (this.closed) return;
    this.applyState(msg.state);
    const ev = msg.event;
    if (this.closed) return;
    if (ev.type === 'icecandidate')
      this.fire(new NativeIceCandidateEvent(ev.candidate ? new NativeIceCandidate(ev.candidate) : null));
    else if (ev.type === 'track') this.fireTracks([ev]);
    else if (ev.type === 'negotiationneeded') this.fire(new Event('negotiationneeded'));
  }

  private applyState(s: PcState): void {
    if (this.closed || (this.state && s.seq <= this.state.seq)) return;
    this.state = s;
    this.reconcile(s);
    this.local = describe(s.localDescription, this.local);
    this.remote = describe(s.remoteDescription, this.remote);
    const changed: string[] = [];
    if (s.signalingState !== this.signaling) changed.push('signalingstatechange');
    if (s.iceGatheringState !== this.gathering) changed.push('icegatheringstatechange');
    if (s.iceConnectionState !== this.ice) changed.push('iceconnectionstatechange');
    if (s.connectionState !== this.connection) changed.push('connectionstatechange');
    this.signaling = s.signalingState;
    this.gathering = s.iceGatheringState;
    this.ice = s.iceConnectionState;
    this.connection = s.connectionState;
    for (const type of changed) if (!this.closed) this.fire(new Event(type));
  }

  private reconcile(s: PcState): void {
    const listed: NativeRtpTransceiver[] = [];
    for (const info of s.transceivers) {
      let t = this.byId.get(info.id);
      if (t) t.update(info);
      else if (this.adding > 0)
        continue; // it may be the one being added: its answer binds it
      else {
        t = NativeRtpTransceiver.fromInfo(this, info);
        this.byId.set(info.id, t);
      }
      listed.push(t);
    }
    const ids = new Set(s.transceivers.map((i) => i.id));
    for (const id of [...this.byId.keys()]) if (!ids.has(id)) this.byId.delete(id);
    this.transceivers = [...listed, ...this.transceivers.filter((t) => t.nativeId === null)];
  }

  private fireTracks(list: RemoteTrack[]): void {
    for (const r of list) {
      const t = this.byId.get(r.transceiver);
      if (this.closed || !t || this.firedTracks.has(r.track.id)) continue;
      this.firedTracks.add(r.track.id);
      const track = trackFor(this.channel, r.track, t.receiver.track);
      const streams = r.streams.map((id) => {
        let s = this.streams.get(id);
        if (!s) this.streams.set(id, (s = new NativeMediaStream([], id)));
        s.addTrack(track);
        return s;
      });
      this.fire(new NativeTrackEvent(track, streams, t.receiver, t));
    }
  }
}
defineHandlers(NativePeerConnection.prototype, PC_EVENT_TYPES);
