// The records the native call engine sends over the command channel (src/calls/rtc/README.md),
// and the checks that turn its JSON into them. A record that does not fit is refused here, so the
// objects built on them never see half a record.

export type TrackKind = 'audio' | 'video';

export type DisplaySurface = 'monitor' | 'window';

export interface TrackSettings {
  deviceId?: string;
  width?: number;
  height?: number;
  frameRate?: number;
  displaySurface?: DisplaySurface;
}

export interface TrackInfo {
  id: string;
  kind: TrackKind;
  label: string;
  enabled: boolean;
  muted: boolean;
  readyState: MediaStreamTrackState;
  contentHint: string;
  settings: TrackSettings;
  /** A video track's picture stream (multipart JPEG for an <img>); null for audio. */
  stream: string | null;
}

/** A screen or window `rtc_get_display_media` can capture. */
export interface DisplaySource {
  id: string;
  kind: 'screen' | 'window';
  title: string;
  /** A `data:image/jpeg` picture of it as it looks now, when the native side made one. */
  thumbnail: string | null;
}

export interface TransceiverInfo {
  id: string;
  mid: string | null;
  kind: TrackKind;
  direction: RTCRtpTransceiverDirection;
  currentDirection: RTCRtpTransceiverDirection | null;
  stopped: boolean;
  sender: { track: string | null; parameters: RTCRtpSendParameters };
  /** Null while the native side has no record of the receiver's track. */
  receiver: { track: TrackInfo | null };
}

export interface Description {
  type: RTCSdpType;
  sdp: string;
}

export interface PcState {
  seq: number;
  signalingState: RTCSignalingState;
  iceGatheringState: RTCIceGatheringState;
  iceConnectionState: RTCIceConnectionState;
  connectionState: RTCPeerConnectionState;
  localDescription: Description | null;
  remoteDescription: Description | null;
  transceivers: TransceiverInfo[];
}

/** A remote track a description or a `track` event brought. */
export interface RemoteTrack {
  transceiver: string;
  track: TrackInfo;
  streams: string[];
}

export interface IceCandidateInfo {
  candidate: string;
  sdpMid: string | null;
  sdpMLineIndex: number | null;
  usernameFragment: string | null;
  type: RTCIceCandidateType | null;
}

export type PcEvent =
  | { type: 'icecandidate'; candidate: IceCandidateInfo | null }
  | ({ type: 'track' } & RemoteTrack)
  | {
      type:
        | 'negotiationneeded'
        | 'signalingstatechange'
        | 'icegatheringstatechange'
        | 'iceconnectionstatechange'
        | 'connectionstatechange';
    };

export interface PcEventMessage {
  pc: string;
  state: PcState;
  event: PcEvent;
}

export interface TrackEventMessage {
  track: string;
  type: 'mute' | 'unmute' | 'ended';
}

export type DeviceKind = 'audioinput' | 'audiooutput' | 'videoinput';

export interface DeviceRecord {
  deviceId: string;
  kind: DeviceKind;
  label: string;
  groupId: string;
}

type Obj = Record<string, unknown>;

export const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const isStr = (v: unknown): v is string => typeof v === 'string';
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const strOrNull = (v: unknown): string | null => (isStr(v) ? v : null);
const oneOf =
  <T extends string>(...values: readonly T[]) =>
  (v: unknown): v is T =>
    isStr(v) && (values as readonly string[]).includes(v);

export const isKind = oneOf<TrackKind>('audio', 'video');
export const isDirection = oneOf<RTCRtpTransceiverDirection>(
  'sendrecv',
  'sendonly',
  'recvonly',
  'inactive',
  'stopped',
);
const isSignaling = oneOf<RTCSignalingState>(
  'stable',
  'have-local-offer',
  'have-remote-offer',
  'have-local-pranswer',
  'have-remote-pranswer',
  'closed',
);
const isGathering = oneOf<RTCIceGatheringState>('new', 'gathering', 'complete');
const isIceConnection = oneOf<RTCIceConnectionState>(
  'new',
  'checking',
  'connected',
  'completed',
  'disconnected',
  'failed',
  'closed',
);
const isConnection = oneOf<RTCPeerConnectionState>(
  'new',
  'connecting',
  'connected',
  'disconnected',
  'failed',
  'closed',
);
const isSdpType = oneOf<RTCSdpType>('offer', 'answer', 'pranswer', 'rollback');
const isCandidateType = oneOf<RTCIceCandidateType>('host', 'srflx', 'prflx', 'relay');
const isDeviceKind = oneOf<DeviceKind>('audioinput', 'audiooutput', 'videoinput');
export const PC_EVENT_TYPES = [
  'icecandidate',
  'track',
  'negotiationneeded',
  'signalingstatechange',
  'icegatheringstatechange',
  'iceconnectionstatechange',
  'connectionstatechange',
] as const;
const isPcEventType = oneOf<(typeof PC_EVENT_TYPES)[number]>(...PC_EVENT_TYPES);

export class RecordError extends Error {
  override name = 'RecordError';
}

function fail(what: string): never {
  throw new RecordError(`the native call engine sent a malformed ${what}`);
}

export function readTrackInfo(v: unknown): TrackInfo {
  if (!isObj(v) || !isStr(v.id) || !isKind(v.kind)) fail('track');
  const s = isObj(v.settings) ? v.settings : {};
  const settings: TrackSettings = {};
  if (isStr(s.deviceId)) settings.deviceId = s.deviceId;
  for (const key of ['width', 'height', 'frameRate'] as const) if (isNum(s[key])) settings[key] = s[key];
  if (s.displaySurface === 'monitor' || s.displaySurface === 'window')
    settings.displaySurface = s.displaySurface;
  return {
    id: v.id,
    kind: v.kind,
    label: isStr(v.label) ? v.label : '',
    enabled: v.enabled !== false,
    muted: v.muted === true,
    readyState: v.readyState === 'ended' ? 'ended' : 'live',
    contentHint: isStr(v.contentHint) ? v.contentHint : '',
    settings,
    stream: v.kind === 'video' && isPictureUrl(v.stream) ? v.stream : null,
  };
}

// The picture streams come from the loopback server; anything else is not taken as one, so a
// record can never point an element of the page somewhere else.
function isPictureUrl(v: unknown): v is string {
  if (!isStr(v)) return false;
  try {
    const u = new URL(v);
    return u.protocol === 'http:' && (u.hostname === '127.0.0.1' || u.hostname === '[::1]');
  } catch {
    return false;
  }
}

const THUMBNAIL_PREFIX = 'data:image/jpeg;base64,';

export function readDisplaySources(v: unknown): DisplaySource[] {
  const list = isObj(v) ? v.sources : undefined;
  if (!Array.isArray(list)) fail('display source list');
  return list.flatMap((d) =>
    isObj(d) && isStr(d.id) && d.id !== '' && (d.kind === 'screen' || d.kind === 'window')
      ? [
          {
            id: d.id,
            kind: d.kind,
            title: isStr(d.title) ? d.title : '',
            thumbnail: isStr(d.thumbnail) && d.thumbnail.startsWith(THUMBNAIL_PREFIX) ? d.thumbnail : null,
          },
        ]
      : [],
  );
}

export function readDescription(v: unknown): Description {
  if (!isObj(v) || !isSdpType(v.type) || !isStr(v.sdp)) fail('session description');
  return { type: v.type, sdp: v.sdp };
}

function readSendParameters(v: unknown): RTCRtpSendParameters {
  if (!isObj(v) || !Array.isArray(v.encodings)) fail('send parameters');
  // Kept as the native side wrote it: the page hands it back in setParameters.
  return structuredClone(v) as unknown as RTCRtpSendParameters;
}

function readTransceiver(v: unknown): TransceiverInfo {
  if (!isObj(v) || !isStr(v.id) || !isKind(v.kind) || !isDirection(v.direction)) fail('transceiver');
  const sender = isObj(v.sender) ? v.sender : fail('transceiver sender');
  const receiver = isObj(v.receiver) ? v.receiver : fail('transceiver receiver');
  return {
    id: v.id,
    mid: strOrNull(v.mid),
    kind: v.kind,
    direction: v.direction,
    currentDirection: isDirection(v.currentDirection) ? v.currentDirection : null,
    stopped: v.stopped === true,
    sender: { track: strOrNull(sender.track), parameters: readSendParameters(sender.parameters) },
    receiver: { track: receiver.track == null ? null : readTrackInfo(receiver.track) },
  };
}

export function readPcState(v: unknown): PcState {
  if (
    !isObj(v) ||
    !isNum(v.seq) ||
    !isSignaling(v.signalingState) ||
    !isGathering(v.iceGatheringState) ||
    !isIceConnection(v.iceConnectionState) ||
    !isConnection(v.connectionState) ||
    !Array.isArray(v.transceivers)
  )
    fail('peer connection state');
  return {
    seq: v.seq,
    signalingState: v.signalingState,
    iceGatheringState: v.iceGatheringState,
    iceConnectionState: v.iceConnectionState,
    connectionState: v.connectionState,
    localDescription: v.localDescription == null ? null : readDescription(v.localDescription),
    remoteDescription: v.remoteDescription == null ? null : readDescription(v.remoteDescription),
    transceivers: v.transceivers.map(readTransceiver),
  };
}

/** An answer of the form `{state, ...}`. */
export function readStateAnswer(v: unknown): PcState {
  return readPcState(isObj(v) ? v.state : undefined);
}

function readStreams(v: unknown): string[] {
  return Array.isArray(v) ? v.filter(isStr) : [];
}

export function readRemoteTrack(v: unknown): RemoteTrack {
  if (!isObj(v) || !isStr(v.transceiver)) fail('remote track');
  return { transceiver: v.transceiver, track: readTrackInfo(v.track), streams: readStreams(v.streams) };
}

/** The answer of a set-description command: its state and the tracks the description added. */
export function readDescriptionAnswer(v: unknown): { state: PcState; tracks: RemoteTrack[] } {
  const tracks = isObj(v) && Array.isArray(v.tracks) ? v.tracks.map(readRemoteTrack) : [];
  return { state: readStateAnswer(v), tracks };
}

function readCandidate(v: unknown): IceCandidateInfo | null {
  if (v == null) return null;
  if (!isObj(v) || !isStr(v.candidate)) fail('ICE candidate');
  return {
    candidate: v.candidate,
    sdpMid: strOrNull(v.sdpMid),
    sdpMLineIndex: isNum(v.sdpMLineIndex) ? v.sdpMLineIndex : null,
    usernameFragment: strOrNull(v.usernameFragment),
    type: isCandidateType(v.type) ? v.type : null,
  };
}

export function readPcEvent(v: unknown): PcEventMessage {
  if (!isObj(v) || !isStr(v.pc) || !isPcEventType(v.type)) fail('peer connection event');
  const state = readPcState(v.state);
  let event: PcEvent;
  if (v.type === 'icecandidate') event = { type: 'icecandidate', candidate: readCandidate(v.candidate) };
  else if (v.type === 'track') event = { type: 'track', ...readRemoteTrack(v) };
  else event = { type: v.type as Exclude<PcEvent['type'], 'icecandidate' | 'track'> };
  return { pc: v.pc, state, event };
}

export function readTrackEvent(v: unknown): TrackEventMessage {
  if (!isObj(v) || !isStr(v.track) || !oneOf('mute', 'unmute', 'ended')(v.type)) fail('track event');
  return { track: v.track, type: v.type };
}

export function readDevices(v: unknown): DeviceRecord[] {
  if (!Array.isArray(v)) fail('device list');
  return v.flatMap((d) =>
    isObj(d) && isStr(d.deviceId) && isDeviceKind(d.kind)
      ? [
          {
            deviceId: d.deviceId,
            kind: d.kind,
            label: isStr(d.label) ? d.label : '',
            groupId: isStr(d.groupId) ? d.groupId : '',
          },
        ]
      : [],
  );
}

export function readCapabilities(v: unknown): RTCRtpCapabilities {
  if (!isObj(v) || !Array.isArray(v.codecs)) fail('capabilities');
  const codecs: RTCRtpCodec[] = v.codecs.flatMap((c) => {
    if (!isObj(c) || !isStr(c.mimeType) || !isNum(c.clockRate)) return [];
    const codec: RTCRtpCodec = { mimeType: c.mimeType, clockRate: c.clockRate };
    if (isNum(c.channels)) codec.channels = c.channels;
    if (isStr(c.sdpFmtpLine)) codec.sdpFmtpLine = c.sdpFmtpLine;
    return [codec];
  });
  const exts = Array.isArray(v.headerExtensions) ? v.headerExtensions : [];
  return {
    codecs,
    headerExtensions: exts.flatMap((h) => (isObj(h) && isStr(h.uri) ? [{ uri: h.uri }] : [])),
  };
}

export function readSamples(v: unknown): Uint8Array<ArrayBuffer> {
  const samples = isObj(v) ? v.samples : undefined;
  if (!Array.isArray(samples)) fail('audio samples');
  return Uint8Array.from(samples, (s) => (isNum(s) ? Math.max(0, Math.min(255, Math.round(s))) : 128));
}
