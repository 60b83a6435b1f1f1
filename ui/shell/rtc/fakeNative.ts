// A scripted native call engine for the tests of ui/shell/rtc: the rtc_* commands on a fake
// shell hub, with peer connections that negotiate a small SDP of their own, gather two
// candidates, connect once they have the peer's, and send the events the real engine sends.
// `eventsFirst` decides whether the events a command causes reach the page before its answer.
import { onTestFinished } from 'vitest';
import { createFakeHub, type FakeHub } from '../fake';
import { setTransport } from '../core';
import { createNativeRtc } from '.';
import type { Description, PcState, TrackInfo, TransceiverInfo } from './records';

export const AUDIO_CAPS = {
  codecs: [
    { mimeType: 'audio/opus', clockRate: 48000, channels: 2, sdpFmtpLine: 'minptime=10;useinbandfec=1' },
    { mimeType: 'audio/red', clockRate: 48000, channels: 2, sdpFmtpLine: '111/111' },
    { mimeType: 'audio/G722', clockRate: 8000, channels: 1 },
  ],
  headerExtensions: [{ uri: 'urn:ietf:params:rtp-hdrext:ssrc-audio-level' }],
};
export const VIDEO_CAPS = { codecs: [{ mimeType: 'video/VP8', clockRate: 90000 }], headerExtensions: [] };

export const DEVICES = [
  { deviceId: 'mic-1', kind: 'audioinput', label: 'Built-in microphone', groupId: 'g1' },
  { deviceId: 'spk-1', kind: 'audiooutput', label: 'Built-in speakers', groupId: 'g1' },
  { deviceId: 'cam-1', kind: 'videoinput', label: 'Webcam', groupId: 'g2' },
];

export const PICTURES = 'http://127.0.0.1:4567/t0k3n/video/';
const THUMB = 'data:image/jpeg;base64,/9j/4AAQ';
export const DISPLAY_SOURCES = [
  { id: 'screen:0', kind: 'screen', title: '', thumbnail: THUMB },
  { id: 'screen:1', kind: 'screen', title: 'HDMI-1', thumbnail: THUMB },
  { id: 'window:3a', kind: 'window', title: 'Notes', thumbnail: null },
];

export const nativeErr = (name: string, message: string, constraint?: string) =>
  JSON.stringify(constraint === undefined ? { name, message } : { name, message, constraint });

interface Transceiver extends Omit<TransceiverInfo, 'receiver'> {
  receiver: TrackInfo;
  codecs: unknown[];
  streams: string[];
  trackFired: boolean;
}

export interface FakePc {
  id: string;
  label: string;
  seq: number;
  state: Omit<PcState, 'seq' | 'transceivers' | 'localDescription' | 'remoteDescription'>;
  local: Description | null;
  remote: Description | null;
  transceivers: Transceiver[];
  config: unknown;
  negotiationNeeded: boolean;
  remoteCandidates: unknown[];
  ufrag: number;
  closed: boolean;
}

type Args = Record<string, unknown>;

export interface ScriptedNative {
  pcs: Map<string, FakePc>;
  tracks: Map<string, TrackInfo>;
  /** Events a command causes go before its answer when true, a task after it otherwise. */
  eventsFirst: boolean;
  /** What rtc_track_audio_samples answers for a track. */
  samples: (track: string) => number[];
  devices: typeof DEVICES;
  displaySources: unknown[];
  /** The last view size asked for per track. */
  viewSizes: Map<string, [number, number]>;
  snapshot(pc: FakePc): PcState;
  /** Sends one rtc:pc event of a connection as it is now, after a change made with `edit`. */
  emitPc(pc: FakePc, type: string, extra?: Args, edit?: () => void): void;
  /** Holds the answers of a command (its events still go out) until the returned function runs. */
  hold(cmd: string): () => void;
}

// Ids are unique in the whole test run, so objects a finished test left behind never take a
// later test's events.
let next = 1;

const ice = (n: number) => `candidate:${n} 1 udp ${2122260223 - n} 127.0.0.1 ${50000 + n} typ host`;

function sdpOf(pc: FakePc, type: 'offer' | 'answer'): string {
  const lines = ['v=0', 'o=- 1 2 IN IP4 127.0.0.1', 's=-', 't=0 0', `a=ice-ufrag:u${pc.id}-${pc.ufrag}`];
  for (const t of pc.transceivers) {
    if (t.mid === null) continue;
    const dir = type === 'answer' && t.direction === 'sendrecv' && !t.sender.track ? 'recvonly' : t.direction;
    lines.push(t.kind === 'audio' ? 'm=audio 9 UDP/TLS/RTP/SAVPF 111 63' : 'm=video 9 UDP/TLS/RTP/SAVPF 96');
    lines.push(`a=mid:${t.mid}`, `a=${dir}`);
    if (t.sender.track) lines.push(`a=msid:${t.streams[0] ?? '-'} ${t.sender.track}`);
    if (t.kind === 'audio') lines.push('a=rtpmap:111 opus/48000/2', 'a=rtpmap:63 red/48000/2');
    else lines.push('a=rtpmap:96 VP8/90000');
  }
  return lines.join('\r\n') + '\r\n';
}

interface Section {
  kind: 'audio' | 'video';
  mid: string;
  direction: string;
  stream: string | null;
}

function sections(sdp: string): Section[] {
  return sdp
    .split(/\r\n(?=m=)/)
    .filter((s) => s.startsWith('m='))
    .map((s) => ({
      kind: s.startsWith('m=audio') ? 'audio' : 'video',
      mid: /a=mid:(\S+)/.exec(s)?.[1] ?? '',
      direction: /a=(sendrecv|sendonly|recvonly|inactive)/.exec(s)?.[1] ?? 'sendrecv',
      stream: /a=msid:(\S+)/.exec(s)?.[1] ?? null,
    }));
}

const sends = (d: string) => d === 'sendrecv' || d === 'sendonly';
const reversed = (d: string): RTCRtpTransceiverDirection =>
  d === 'sendonly' ? 'recvonly' : d === 'recvonly' ? 'sendonly' : (d as RTCRtpTransceiverDirection);

export function scriptNative(hub: FakeHub): ScriptedNative {
  const held = new Map<string, Promise<void>>();
  const pcs = new Map<string, FakePc>();
  const tracks = new Map<string, TrackInfo>();
  const native: ScriptedNative = {
    pcs,
    tracks,
    eventsFirst: true,
    samples: () => new Array(256).fill(128),
    devices: DEVICES,
    displaySources: DISPLAY_SOURCES,
    viewSizes: new Map(),
    snapshot,
    emitPc,
    hold(cmd) {
      let release = () => {};
      held.set(cmd, new Promise<void>((r) => (release = r)));
      return () => {
        held.delete(cmd);
        release();
      };
    },
  };
  let out: [string, string, Args][] = [];
  let depth = 0; // inside a command handler, whose end sends the events

  function snapshot(pc: FakePc): PcState {
    return structuredClone({
      seq: pc.seq,
      ...pc.state,
      localDescription: pc.local,
      remoteDescription: pc.remote,
      transceivers: pc.transceivers.map(({ receiver, codecs: _c, streams: _s, trackFired: _f, ...t }) => ({
        ...t,
        receiver: { track: receiver },
      })),
    });
  }

  function emitPc(pc: FakePc, type: string, extra: Args = {}, edit?: () => void) {
    edit?.();
    pc.seq++;
    out.push([pc.label, 'rtc:pc', { pc: pc.id, seq: pc.seq, type, ...extra, state: snapshot(pc) }]);
    if (depth === 0) flushEvents();
  }

  function changed(pc: FakePc) {
    pc.seq++;
    return snapshot(pc);
  }

  function flushEvents() {
    const batch = out;
    out = [];
    const send = () => batch.forEach(([label, event, payload]) => hub.emitTo(label, event, payload));
    if (native.eventsFirst) send();
    else setTimeout(send, 0);
  }

  function handle(cmd: string, run: (args: Args, label: string) => unknown) {
    hub.handle(cmd, async (args, ctx) => {
      let answer: unknown;
      depth++;
      try {
        answer = run((args ?? {}) as Args, ctx.label);
      } finally {
        depth--;
        flushEvents();
      }
      await held.get(cmd);
      return answer;
    });
  }

  const pcOf = (args: Args, label: string) => {
    const pc = pcs.get(String(args.pc));
    if (!pc || pc.closed || pc.label !== label)
      throw nativeErr('InvalidStateError', 'no such peer connection');
    return pc;
  };
  const transceiverOf = (pc: FakePc, args: Args) => {
    const t = pc.transceivers.find((x) => x.id === args.transceiver);
    if (!t) throw nativeErr('InvalidStateError', 'no such transceiver');
    return t;
  };
  const newTrack = (kind: 'audio' | 'video', over: Partial<TrackInfo> = {}): TrackInfo => {
    const id = `tr${next++}`;
    const info: TrackInfo = {
      id,
      kind,
      label: kind === 'audio' ? 'Built-in microphone' : 'Webcam',
      enabled: true,
      muted: false,
      readyState: 'live',
      contentHint: '',
      settings: { deviceId: kind === 'audio' ? 'mic-1' : 'cam-1' },
      stream: kind === 'video' ? PICTURES + id : null,
      ...over,
    };
    tracks.set(info.id, info);
    return info;
  };
  const newTransceiver = (
    kind: 'audio' | 'video',
    direction: RTCRtpTransceiverDirection,
    mid: string | null,
    track: string | null,
  ): Transceiver => ({
    id: `x${next++}`,
    mid,
    kind,
    direction,
    currentDirection: null,
    stopped: false,
    sender: {
      track,
      parameters: {
        transactionId: `tx${next++}`,
        encodings: [{ active: true }],
        codecs: [],
        headerExtensions: [],
        rtcp: {},
      },
    },
    receiver: newTrack(kind, { muted: true, label: 'remote' }),
    codecs: [],
    streams: [],
    trackFired: false,
  });
  const needNegotiation = (pc: FakePc) => {
    if (pc.negotiationNeeded || pc.state.signalingState !== 'stable') return;
    pc.negotiationNeeded = true;
    emitPc(pc, 'negotiationneeded');
  };
  const setSignaling = (pc: FakePc, s: RTCSignalingState) =>
    emitPc(pc, 'signalingstatechange', { signalingState: s }, () => (pc.state.signalingState = s));
  const gather = (pc: FakePc) => {
    emitPc(pc, 'icegatheringstatechange', {}, () => (pc.state.iceGatheringState = 'gathering'));
    for (const n of [1, 2])
      emitPc(pc, 'icecandidate', {
        candidate: {
          candidate: ice(n),
          sdpMid: '0',
          sdpMLineIndex: 0,
          usernameFragment: `u${pc.id}`,
          type: 'host',
        },
      });
    emitPc(pc, 'icegatheringstatechange', {}, () => (pc.state.iceGatheringState = 'complete'));
    emitPc(pc, 'icecandidate', { candidate: null });
  };
  const maybeConnect = (pc: FakePc) => {
    if (!pc.local || !pc.remote || pc.remoteCandidates.length === 0 || pc.state.iceConnectionState !== 'new')
      return;
    emitPc(pc, 'iceconnectionstatechange', {}, () => (pc.state.iceConnectionState = 'checking'));
    emitPc(pc, 'connectionstatechange', {}, () => (pc.state.connectionState = 'connecting'));
    emitPc(pc, 'iceconnectionstatechange', {}, () => (pc.state.iceConnectionState = 'connected'));
    emitPc(pc, 'connectionstatechange', {}, () => (pc.state.connectionState = 'connected'));
  };
  // Remote tracks of the sections that send to us, once per transceiver.
  const remoteTracks = (pc: FakePc, sdp: string) => {
    const added = [];
    for (const s of sections(sdp)) {
      const t = pc.transceivers.find((x) => x.mid === s.mid);
      if (!t || !sends(s.direction) || t.trackFired) continue;
      t.trackFired = true;
      added.push({ transceiver: t.id, track: t.receiver, streams: s.stream ? [s.stream] : [] });
    }
    return added;
  };

  hub.handle('rtc_capabilities', (args) => ((args as Args).kind === 'video' ? VIDEO_CAPS : AUDIO_CAPS));
  handle('rtc_enumerate_devices', () => native.devices);
  handle('rtc_set_output_device', () => null);
  handle('rtc_get_user_media', (args) => {
    const list: TrackInfo[] = [];
    for (const kind of ['audio', 'video'] as const) {
      const c = args[kind];
      if (c === undefined) continue;
      const want = kind === 'audio' ? 'audioinput' : 'videoinput';
      const have = native.devices.filter((d) => d.kind === want);
      if (have.length === 0) throw nativeErr('NotFoundError', `no ${want} device`);
      const exact = (c as { deviceId?: { exact?: string } }).deviceId?.exact;
      const device = exact === undefined ? have[0] : have.find((d) => d.deviceId === exact);
      if (!device) throw nativeErr('OverconstrainedError', 'no device with that id', 'deviceId');
      list.push(newTrack(kind, { label: device.label, settings: { deviceId: device.deviceId } }));
    }
    return { tracks: list };
  });
  handle('rtc_display_sources', () => ({ sources: native.displaySources }));
  handle('rtc_get_display_media', (args) => {
    const source = native.displaySources.find((d) => (d as { id: string }).id === args.source) as
      { kind: string; title: string } | undefined;
    if (!source) throw nativeErr('NotFoundError', 'no such source');
    const surface = source.kind === 'screen' ? 'monitor' : 'window';
    const track = newTrack('video', {
      label: source.title || 'screen',
      contentHint: 'detail',
      settings: { width: 1920, height: 1080, frameRate: 15, displaySurface: surface },
    });
    return { tracks: [track] };
  });
  handle('rtc_track_set_view_size', (args) => {
    const t = tracks.get(String(args.track));
    if (!t) throw nativeErr('NotFoundError', 'no such track');
    const [w, h] = [args.width, args.height] as number[];
    if (![w, h].every((n) => Number.isInteger(n) && n >= 1 && n <= 8192))
      throw nativeErr('RangeError', 'a view size is 1 to 8192 pixels a side');
    native.viewSizes.set(t.id, [w, h]);
    return null;
  });
  handle('rtc_track_set_enabled', (args) => {
    const t = tracks.get(String(args.track));
    if (!t) throw nativeErr('NotFoundError', 'no such track');
    t.enabled = args.enabled === true;
    return null;
  });
  handle('rtc_track_stop', (args) => {
    const t = tracks.get(String(args.track));
    if (t) t.readyState = 'ended';
    return null;
  });
  handle('rtc_track_set_content_hint', () => null);
  handle('rtc_track_apply_constraints', (args) => {
    const t = tracks.get(String(args.track));
    if (!t) throw nativeErr('NotFoundError', 'no such track');
    const c = args.constraints as { frameRate?: { max?: number } };
    if (c.frameRate?.max !== undefined) t.settings.frameRate = c.frameRate.max;
    return { track: t };
  });
  handle('rtc_track_audio_samples', (args) => {
    if (!tracks.has(String(args.track))) throw nativeErr('NotFoundError', 'no such track');
    return { samples: native.samples(String(args.track)) };
  });

  handle('rtc_pc_create', (args, label) => {
    const pc: FakePc = {
      id: `pc${next++}`,
      label,
      seq: 0,
      state: {
        signalingState: 'stable',
        iceGatheringState: 'new',
        iceConnectionState: 'new',
        connectionState: 'new',
      },
      local: null,
      remote: null,
      transceivers: [],
      config: args.config,
      negotiationNeeded: false,
      remoteCandidates: [],
      ufrag: 1,
      closed: false,
    };
    pcs.set(pc.id, pc);
    return { pc: pc.id, state: changed(pc) };
  });
  handle('rtc_pc_close', (args) => {
    const pc = pcs.get(String(args.pc));
    if (pc) pc.closed = true;
    return null;
  });
  handle('rtc_pc_set_configuration', (args, label) => {
    const pc = pcOf(args, label);
    pc.config = args.config;
    return { state: changed(pc) };
  });
  handle('rtc_pc_add_transceiver', (args, label) => {
    const pc = pcOf(args, label);
    const kind = (args.track ? tracks.get(String(args.track))?.kind : args.kind) as 'audio' | 'video';
    const track = typeof args.track === 'string' ? args.track : null;
    const t = newTransceiver(kind, args.direction as RTCRtpTransceiverDirection, null, track);
    t.streams = (args.streams as string[]) ?? [];
    pc.transceivers.push(t);
    const state = changed(pc);
    needNegotiation(pc);
    return { transceiver: t.id, state };
  });
  handle('rtc_pc_create_offer', (args, label) => {
    const pc = pcOf(args, label);
    if (args.iceRestart) pc.ufrag++;
    return { type: 'offer', sdp: sdpOf(pc, 'offer') };
  });
  handle('rtc_pc_create_answer', (args, label) => {
    const pc = pcOf(args, label);
    if (pc.state.signalingState !== 'have-remote-offer')
      throw nativeErr('InvalidStateError', 'no remote offer');
    return { type: 'answer', sdp: sdpOf(pc, 'answer') };
  });
  handle('rtc_pc_set_local_description', (args, label) => {
    const pc = pcOf(args, label);
    const answering = pc.state.signalingState === 'have-remote-offer';
    pc.transceivers.forEach((t, i) => (t.mid ??= String(i)));
    const type = answering ? 'answer' : 'offer';
    pc.local = { type, sdp: (args.description as Description | undefined)?.sdp ?? sdpOf(pc, type) };
    if (answering) pc.transceivers.forEach((t) => (t.currentDirection = t.direction));
    pc.negotiationNeeded = false;
    setSignaling(pc, answering ? 'stable' : 'have-local-offer');
    const state = snapshot(pc);
    gather(pc);
    maybeConnect(pc);
    return { state, tracks: [] };
  });
  handle('rtc_pc_set_remote_description', (args, label) => {
    const pc = pcOf(args, label);
    const d = args.description as Description;
    if (d.type === 'offer') {
      if (pc.state.signalingState === 'have-local-offer') {
        pc.local = null;
        setSignaling(pc, 'stable');
      }
      for (const s of sections(d.sdp))
        if (!pc.transceivers.some((t) => t.mid === s.mid))
          pc.transceivers.push(newTransceiver(s.kind, 'recvonly', s.mid, null));
    } else {
      if (pc.state.signalingState !== 'have-local-offer')
        throw nativeErr('InvalidStateError', 'no local offer');
      for (const s of sections(d.sdp)) {
        const t = pc.transceivers.find((x) => x.mid === s.mid);
        if (t) t.currentDirection = reversed(s.direction);
      }
    }
    pc.remote = { type: d.type, sdp: d.sdp };
    const added = remoteTracks(pc, d.sdp);
    setSignaling(pc, d.type === 'offer' ? 'have-remote-offer' : 'stable');
    const state = snapshot(pc);
    for (const t of added) emitPc(pc, 'track', t);
    maybeConnect(pc);
    return { state, tracks: added };
  });
  handle('rtc_pc_add_ice_candidate', (args, label) => {
    const pc = pcOf(args, label);
    if (!pc.remote) throw nativeErr('InvalidStateError', 'no remote description');
    pc.remoteCandidates.push(args.candidate);
    maybeConnect(pc);
    return null;
  });
  handle('rtc_pc_restart_ice', (args, label) => {
    const pc = pcOf(args, label);
    pc.ufrag++;
    needNegotiation(pc);
    return null;
  });
  handle('rtc_pc_get_stats', (args, label) => {
    pcOf(args, label);
    return [
      { id: 'T01', type: 'transport', timestamp: 1, selectedCandidatePairId: 'CP1' },
      {
        id: 'CP1',
        type: 'candidate-pair',
        timestamp: 1,
        localCandidateId: 'L1',
        remoteCandidateId: 'R1',
        nominated: true,
        state: 'succeeded',
        currentRoundTripTime: 0.05,
      },
      {
        id: 'L1',
        type: 'local-candidate',
        timestamp: 1,
        candidateType: 'host',
        protocol: 'udp',
        networkType: 'ethernet',
      },
      { id: 'R1', type: 'remote-candidate', timestamp: 1, candidateType: 'srflx' },
      {
        id: 'IA',
        type: 'inbound-rtp',
        timestamp: 1,
        kind: 'audio',
        packetsLost: 2,
        packetsReceived: 98,
        jitter: 0.01,
      },
    ];
  });
  handle('rtc_transceiver_set_direction', (args, label) => {
    const pc = pcOf(args, label);
    const t = transceiverOf(pc, args);
    const was = t.direction;
    t.direction = args.direction as RTCRtpTransceiverDirection;
    const state = changed(pc);
    if (was !== t.direction) needNegotiation(pc);
    return { state };
  });
  handle('rtc_transceiver_set_codec_preferences', (args, label) => {
    const pc = pcOf(args, label);
    transceiverOf(pc, args).codecs = args.codecs as unknown[];
    return { state: changed(pc) };
  });
  handle('rtc_sender_replace_track', (args, label) => {
    const pc = pcOf(args, label);
    const t = transceiverOf(pc, args);
    t.sender.track = (args.track as string | null) ?? null;
    return { state: changed(pc) };
  });
  handle('rtc_sender_set_parameters', (args, label) => {
    const pc = pcOf(args, label);
    const t = transceiverOf(pc, args);
    const p = args.parameters as RTCRtpSendParameters;
    // Like the real engine, it reads the sender's parameters afresh and takes the page's changes.
    if (p.encodings.length !== t.sender.parameters.encodings.length)
      throw nativeErr('InvalidModificationError', 'the number of encodings cannot change');
    t.sender.parameters = { ...p, transactionId: `tx${next++}` };
    return { state: changed(pc) };
  });
  handle('rtc_sender_set_streams', (args, label) => {
    const pc = pcOf(args, label);
    transceiverOf(pc, args).streams = args.streams as string[];
    return { state: changed(pc) };
  });
  return native;
}

/** A fake shell for the call-video window, the scripted engine on it, and fresh native objects. */
export function nativeSetup() {
  const hub = createFakeHub();
  setTransport(hub.window('call-video'));
  const native = scriptNative(hub);
  const rtc = createNativeRtc();
  // What a test left under way finishes on its own shell, not on the next test's.
  onTestFinished(() => settle());
  return { hub, native, rtc, settle };
}

/** Lets every answer, event and task-deferred event run (real timers); a held answer stays held. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 12; i++) await new Promise((r) => setTimeout(r, 0));
}

export const rtcCalls = (hub: FakeHub) =>
  hub.calls
    .filter((c) => c.cmd.startsWith('rtc_'))
    .map((c) => [c.cmd, c.args as Record<string, unknown>] as const);
