// Test doubles of the browser's WebRTC and capture objects: just enough state for the engine's rules.
import { vi } from 'vitest';
import baseStats from './fixtures/chromium-stats.json';
import type { EngineDeps } from './engine';
import type { EngineCallState } from './types';

let nextId = 1;

export class FakeTrack {
  id = `t${nextId++}`;
  enabled = true;
  muted = false;
  readyState: 'live' | 'ended' = 'live';
  contentHint = '';
  private handlers = new Map<string, (() => void)[]>();
  applyConstraints = vi.fn(async (_c: MediaTrackConstraints) => {});
  constructor(public kind: 'audio' | 'video') {}
  stop = vi.fn(() => {
    this.readyState = 'ended';
  });
  addEventListener(name: string, fn: () => void) {
    this.handlers.set(name, [...(this.handlers.get(name) ?? []), fn]);
  }
  fire(name: string) {
    if (name === 'ended') this.readyState = 'ended';
    for (const fn of this.handlers.get(name) ?? []) fn();
  }
}

export class FakeStream {
  tracks: FakeTrack[];
  constructor(tracks: FakeTrack[] = []) {
    this.tracks = [...tracks];
  }
  getTracks = () => [...this.tracks];
  getAudioTracks = () => this.tracks.filter((t) => t.kind === 'audio');
  getVideoTracks = () => this.tracks.filter((t) => t.kind === 'video');
  addTrack = (t: FakeTrack) => void this.tracks.push(t);
  removeTrack = (t: FakeTrack) => void (this.tracks = this.tracks.filter((x) => x !== t));
}

export class FakeSender {
  track: FakeTrack | null;
  params: { encodings: Record<string, unknown>[]; degradationPreference?: string } = { encodings: [{}] };
  constructor(track: FakeTrack | null) {
    this.track = track;
  }
  replaceTrack = vi.fn(async (t: FakeTrack | null) => {
    this.track = t;
  });
  getParameters = () => structuredClone(this.params);
  setParameters = vi.fn(async (p: FakeSender['params']) => {
    this.params = p;
  });
}

export class FakePC {
  static all: FakePC[] = [];
  signalingState: RTCSignalingState = 'stable';
  iceConnectionState: RTCIceConnectionState = 'new';
  connectionState: RTCPeerConnectionState = 'new';
  remoteDescription: RTCSessionDescriptionInit | null = null;
  localDescription: RTCSessionDescriptionInit | null = null;
  transceivers: { sender: FakeSender; receiver: { track: FakeTrack }; direction: string; setCodecPreferences: () => void }[] = [];
  onicecandidate: ((e: { candidate: unknown }) => void) | null = null;
  ontrack: ((e: { track: FakeTrack }) => void) | null = null;
  onnegotiationneeded: (() => void) | null = null;
  oniceconnectionstatechange: (() => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  stats: Record<string, unknown>[] = structuredClone(baseStats);
  offers = 0;
  negotiationQueued = false;
  setRemote = vi.fn();
  addIceCandidate = vi.fn(async (_c: unknown) => {});
  restartIce = vi.fn();
  setConfiguration = vi.fn();
  close = vi.fn();
  constructor(public config: RTCConfiguration) {
    FakePC.all.push(this);
  }
  async setLocalDescription(desc?: RTCSessionDescriptionInit) {
    await Promise.resolve();
    if (desc?.type === 'answer' || (!desc && this.signalingState === 'have-remote-offer')) {
      this.localDescription = { type: 'answer', sdp: 'local-answer' };
      this.signalingState = 'stable';
    } else {
      this.localDescription = { type: 'offer', sdp: `local-offer-${++this.offers}` };
      this.signalingState = 'have-local-offer';
    }
  }
  async setRemoteDescription(desc: RTCSessionDescriptionInit) {
    await Promise.resolve();
    this.setRemote(desc);
    this.remoteDescription = desc;
    this.signalingState = desc.type === 'offer' ? 'have-remote-offer' : 'stable';
  }
  async createAnswer() {
    return { type: 'answer' as const, sdp: 'local-answer' };
  }
  addTransceiver(trackOrKind: FakeTrack | string, init: { direction: string }) {
    const track = typeof trackOrKind === 'string' ? null : trackOrKind;
    const kind = (typeof trackOrKind === 'string' ? trackOrKind : trackOrKind.kind) as 'audio' | 'video';
    const t = { sender: new FakeSender(track), receiver: { track: new FakeTrack(kind) }, direction: init.direction, setCodecPreferences: vi.fn() };
    this.transceivers.push(t);
    // Like the browser, several changes in one task raise one negotiation.
    if (!this.negotiationQueued) {
      this.negotiationQueued = true;
      queueMicrotask(() => {
        this.negotiationQueued = false;
        this.onnegotiationneeded?.();
      });
    }
    return t;
  }
  getTransceivers = () => this.transceivers;
  async getStats() {
    return new Map(this.stats.map((r) => [r.id as string, r]));
  }
  setIce(state: RTCIceConnectionState) {
    this.iceConnectionState = state;
    this.oniceconnectionstatechange?.();
  }
  /** Moves every counter of the stats on, as a second report of the same call would. */
  script(edit: (byId: Map<string, Record<string, unknown>>) => void) {
    const byId = new Map(this.stats.map((r) => [r.id as string, r]));
    edit(byId);
  }
}

export function callState(over: Partial<EngineCallState> = {}): EngineCallState {
  return {
    phase: 'connecting',
    callId: 'c1',
    direction: 'out',
    kind: 'audio',
    offerer: true,
    ice: { iceServers: [] },
    muted: false,
    camOn: true,
    ...over,
  };
}

export function fakeDeps(over: Partial<EngineDeps> = {}) {
  const events: [string, Record<string, unknown>][] = [];
  const logs: string[] = [];
  const line = (...a: unknown[]) => logs.push(a.map(String).join(' '));
  const gum = vi.fn(async (c: MediaStreamConstraints) => new FakeStream([new FakeTrack(c.audio ? 'audio' : 'video')]) as unknown as MediaStream);
  const deps: EngineDeps = {
    RTCPeerConnection: FakePC as unknown as EngineDeps['RTCPeerConnection'],
    MediaStream: FakeStream as unknown as EngineDeps['MediaStream'],
    getUserMedia: gum,
    enumerateDevices: async () => [],
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (t) => clearTimeout(t as number),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (t) => clearInterval(t as number),
    now: () => Date.now(),
    emit: (name, payload) => events.push([name, payload as Record<string, unknown>]),
    storage: null,
    log: { info: line, warn: line, error: line },
    ...over,
  };
  const sent = (name: string) => events.filter(([n]) => n === name).map(([, p]) => p);
  return { deps, events, logs, gum, sent };
}
