import { describe, expect, it, vi } from 'vitest';
import { readStats } from '../../calls/engine/quality';
import { nativeErr, nativeSetup, rtcCalls, type FakePc } from './fakeNative';
import type { NativeRtc } from '.';
import type { NativePeerConnection } from './peer';
import type { NativeMediaStreamTrack } from './tracks';

const newPc = (rtc: NativeRtc, config: RTCConfiguration = {}) =>
  new rtc.RTCPeerConnection(config) as unknown as NativePeerConnection;

/** Records the events of a connection, in the order they fired, with a field read in each. */
function record(pc: NativePeerConnection) {
  const log: string[] = [];
  for (const type of [
    'signalingstatechange',
    'icegatheringstatechange',
    'iceconnectionstatechange',
    'connectionstatechange',
    'negotiationneeded',
  ])
    pc.addEventListener(type, () => {
      const field = {
        signalingstatechange: pc.signalingState,
        icegatheringstatechange: pc.iceGatheringState,
        iceconnectionstatechange: pc.iceConnectionState,
        connectionstatechange: pc.connectionState,
        negotiationneeded: '',
      }[type];
      log.push(field ? `${type}:${field}` : type);
    });
  return log;
}

const REMOTE_OFFER = [
  'v=0',
  'm=audio 9 UDP/TLS/RTP/SAVPF 111',
  'a=mid:0',
  'a=sendrecv',
  'a=msid:S1 A1',
  'a=rtpmap:111 opus/48000/2',
  'm=video 9 UDP/TLS/RTP/SAVPF 96',
  'a=mid:1',
  'a=sendonly',
  'a=msid:S1 V1',
  'a=rtpmap:96 VP8/90000',
  '',
].join('\r\n');

describe('command order', () => {
  it.each([true, false])(
    'waits for the create answer, sends in call order and binds the added transceiver once (events first: %s)',
    async (eventsFirst) => {
      const { hub, native, rtc, settle } = nativeSetup();
      native.eventsFirst = eventsFirst;
      const release = native.hold('rtc_pc_create');
      const pc = newPc(rtc, { bundlePolicy: 'max-bundle', iceServers: [{ urls: 'turn:t.velmora.test' }] });
      const t = pc.addTransceiver('audio', { direction: 'sendrecv' });
      const seenOnNegotiation: unknown[] = [];
      pc.onnegotiationneeded = () => seenOnNegotiation.push(pc.getTransceivers());
      t.direction = 'recvonly';
      t.setCodecPreferences([{ mimeType: 'audio/opus', clockRate: 48000 }]);
      const offer = pc.createOffer();
      expect(pc.getTransceivers()).toEqual([t]);
      expect(t.direction).toBe('recvonly');
      await settle();
      expect(rtcCalls(hub).map(([c]) => c)).toEqual([
        'rtc_capabilities',
        'rtc_capabilities',
        'rtc_pc_create',
      ]);
      release();
      await offer;
      await settle();
      const calls = rtcCalls(hub).filter(([c]) => c !== 'rtc_capabilities');
      expect(calls.map(([c]) => c)).toEqual([
        'rtc_pc_create',
        'rtc_pc_add_transceiver',
        'rtc_transceiver_set_direction',
        'rtc_transceiver_set_codec_preferences',
        'rtc_pc_create_offer',
      ]);
      const [native1] = native.pcs.values();
      expect(calls[0][1].config).toEqual({
        iceServers: [{ urls: 'turn:t.velmora.test' }],
        iceTransportPolicy: 'all',
        bundlePolicy: 'max-bundle',
        rtcpMuxPolicy: 'require',
      });
      expect(calls.slice(1).every(([, a]) => a.pc === native1.id)).toBe(true);
      expect(calls[2][1].transceiver).toBe(native1.transceivers[0].id);
      // The negotiationneeded event named the transceiver before or after its add answer.
      expect(seenOnNegotiation).toEqual([[t]]);
      expect(pc.getTransceivers()).toEqual([t]);
      expect(t.receiver.track.id).toBe(native1.transceivers[0].receiver.id);
      expect(t.direction).toBe('recvonly');
    },
  );

  it('a failed create rejects what was queued with its error and sends nothing more', async () => {
    const { hub, rtc, settle } = nativeSetup();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    hub.handle('rtc_pc_create', () => {
      throw nativeErr('InvalidAccessError', 'bad ICE server');
    });
    const pc = newPc(rtc);
    const offer = pc.createOffer();
    const t = pc.addTransceiver('video');
    await expect(offer).rejects.toMatchObject({ name: 'InvalidAccessError', message: 'bad ICE server' });
    await expect(t.sender.replaceTrack(null)).rejects.toMatchObject({ name: 'InvalidAccessError' });
    await settle();
    expect(rtcCalls(hub).filter(([c]) => c.startsWith('rtc_pc_') && c !== 'rtc_pc_create')).toEqual([]);
    expect(pc.getTransceivers()).toEqual([]);
    expect(warn).toHaveBeenCalledWith(
      '[rtc] rtc_pc_add_transceiver failed:',
      expect.objectContaining({ name: 'InvalidAccessError' }),
    );
  });

  it('refuses what the browser refuses at once', () => {
    const { rtc } = nativeSetup();
    expect(() => newPc(rtc, { iceServers: [{} as RTCIceServer] })).toThrow(TypeError);
    const pc = newPc(rtc);
    expect(() => pc.addTransceiver('data')).toThrow(TypeError);
    const t = pc.addTransceiver('audio');
    expect(() => (t.direction = 'sideways' as RTCRtpTransceiverDirection)).toThrow(TypeError);
  });
});

describe('state fields and change events', () => {
  it.each([true, false])(
    'fire once, before the promise resolves, whichever of answer and event comes first (events first: %s)',
    async (eventsFirst) => {
      const { native, rtc, settle } = nativeSetup();
      native.eventsFirst = eventsFirst;
      const pc = newPc(rtc);
      pc.addTransceiver('audio');
      await settle();
      const log = record(pc);
      await pc.setLocalDescription();
      log.push('resolved');
      expect(pc.localDescription?.type).toBe('offer');
      expect(pc.localDescription?.toJSON()).toEqual({ type: 'offer', sdp: pc.localDescription?.sdp });
      await settle();
      expect(log.filter((l) => l.startsWith('signaling'))).toEqual(['signalingstatechange:have-local-offer']);
      expect(log.indexOf('signalingstatechange:have-local-offer')).toBeLessThan(log.indexOf('resolved'));
      expect(log.filter((l) => l.startsWith('icegathering'))).toEqual([
        'icegatheringstatechange:gathering',
        'icegatheringstatechange:complete',
      ]);
    },
  );

  it('never goes back to an older state, from an answer or an event', async () => {
    const { hub, native, rtc, settle } = nativeSetup();
    const pc = newPc(rtc);
    await settle();
    const fake = [...native.pcs.values()][0];
    const at = (seq: number, ice: RTCIceConnectionState) => ({
      ...native.snapshot(fake),
      seq,
      iceConnectionState: ice,
    });
    hub.handle('rtc_pc_set_configuration', (_a, ctx) => {
      ctx.hub.emitTo('call-video', 'rtc:pc', {
        pc: fake.id,
        seq: 10,
        type: 'iceconnectionstatechange',
        state: at(10, 'connected'),
      });
      return { state: at(9, 'checking') };
    });
    const log = record(pc);
    await pc.setConfiguration({});
    hub.emitTo('call-video', 'rtc:pc', {
      pc: fake.id,
      seq: 8,
      type: 'iceconnectionstatechange',
      state: at(8, 'failed'),
    });
    await settle();
    expect(pc.iceConnectionState).toBe('connected');
    expect(log).toEqual(['iceconnectionstatechange:connected']);
  });

  it('takes a transceiver whose receiver track the native side cannot name yet', async () => {
    const { hub, native, rtc, settle } = nativeSetup();
    const pc = newPc(rtc);
    await pc.setRemoteDescription({ type: 'offer', sdp: REMOTE_OFFER });
    const fake = [...native.pcs.values()][0];
    const named = native.snapshot(fake);
    const unnamed = structuredClone(named);
    unnamed.transceivers.push({
      ...unnamed.transceivers[0],
      id: 'x-new',
      mid: '2',
      receiver: { track: null },
    });
    const send = (seq: number, state: object) =>
      hub.emitTo('call-video', 'rtc:pc', {
        pc: fake.id,
        type: 'iceconnectionstatechange',
        state: { ...state, seq },
      });
    send(100, { ...unnamed, iceConnectionState: 'checking' });
    await settle();
    expect(pc.iceConnectionState).toBe('checking');
    const added = pc.getTransceivers()[2];
    expect([added.mid, added.receiver.track.kind, added.receiver.track.muted]).toEqual(['2', 'audio', true]);
    const info = { ...named.transceivers[0].receiver.track!, id: 'tr-late' };
    send(101, {
      ...unnamed,
      transceivers: [...named.transceivers, { ...unnamed.transceivers[2], receiver: { track: info } }],
    });
    await settle();
    expect(pc.getTransceivers()[2]).toBe(added);
    expect(added.receiver.track.id).toBe('tr-late');
  });

  it('takes no event from another page and survives a malformed one', async () => {
    const { hub, native, rtc, settle } = nativeSetup();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const pc = newPc(rtc);
    await settle();
    const fake = [...native.pcs.values()][0];
    const state = { ...native.snapshot(fake), seq: 50, iceConnectionState: 'failed' };
    // A page's emit reaches every window with its label as the source.
    await hub
      .window('main')
      .invoke(
        'plugin:event|emit',
        { event: 'rtc:pc', payload: { pc: fake.id, type: 'iceconnectionstatechange', state } },
        {},
      );
    hub.emitTo('call-video', 'rtc:pc', {
      pc: fake.id,
      type: 'iceconnectionstatechange',
      state: { seq: 'x' },
    });
    await settle();
    expect(pc.iceConnectionState).toBe('new');
    expect(warn).toHaveBeenCalledWith(
      '[rtc] handling rtc:pc failed:',
      expect.objectContaining({ name: 'RecordError' }),
    );
  });
});

describe('remote tracks', () => {
  it.each([true, false])(
    'fire once per track, from the answer or the event, with their transceiver and shared stream (events first: %s)',
    async (eventsFirst) => {
      const { hub, native, rtc, settle } = nativeSetup();
      native.eventsFirst = eventsFirst;
      const pc = newPc(rtc);
      const events: {
        track: NativeMediaStreamTrack;
        streams: readonly { id: string }[];
        transceiver: unknown;
        receiver: unknown;
      }[] = [];
      let fromProperty = 0;
      pc.ontrack = () => fromProperty++;
      pc.addEventListener('track', (e) => events.push(e as unknown as (typeof events)[number]));
      let resolved = -1;
      await pc.setRemoteDescription({ type: 'offer', sdp: REMOTE_OFFER });
      resolved = events.length;
      await settle();
      expect(resolved).toBe(2); // track events come before the promise resolves
      expect(events).toHaveLength(2);
      expect(fromProperty).toBe(2);
      const [audio, video] = events;
      expect([audio.track.kind, video.track.kind]).toEqual(['audio', 'video']);
      expect(pc.getTransceivers().map((t) => t.receiver.track)).toEqual([audio.track, video.track]);
      expect(audio.transceiver).toBe(pc.getTransceivers()[0]);
      expect(audio.receiver).toBe(pc.getTransceivers()[0].receiver);
      expect(audio.streams[0]).toBe(video.streams[0]);
      expect(audio.streams[0].id).toBe('S1');
      expect(pc.getTransceivers().map((t) => [t.mid, t.direction])).toEqual([
        ['0', 'recvonly'],
        ['1', 'recvonly'],
      ]);
      expect(audio.track.muted).toBe(true);
      const unmuted = vi.fn();
      audio.track.onunmute = unmuted;
      hub.emitTo('call-video', 'rtc:track', { track: audio.track.id, type: 'unmute' });
      hub.emitTo('call-video', 'rtc:track', { track: audio.track.id, type: 'unmute' });
      await settle();
      expect(unmuted).toHaveBeenCalledTimes(1);
      expect(audio.track.muted).toBe(false);
    },
  );
});

describe('remote tracks and a queued add', () => {
  it('a transceiver added while a remote offer is being set holds back none of its tracks', async () => {
    const { rtc, settle } = nativeSetup();
    const pc = newPc(rtc);
    const kinds: string[] = [];
    pc.ontrack = (e) => kinds.push(e.track.kind);
    const remote = pc.setRemoteDescription({ type: 'offer', sdp: REMOTE_OFFER });
    const added = pc.addTransceiver('video');
    await remote;
    expect(kinds).toEqual(['audio', 'video']);
    await settle();
    expect(pc.getTransceivers().map((t) => t.mid)).toEqual(['0', '1', null]);
    expect(pc.getTransceivers()[2]).toBe(added);
  });
});

describe('transceivers', () => {
  async function bound(eventsFirst = true) {
    const s = nativeSetup();
    s.native.eventsFirst = eventsFirst;
    const pc = newPc(s.rtc);
    const stream = await s.rtc.getUserMedia({ video: true });
    const t = pc.addTransceiver(stream.getVideoTracks()[0], { direction: 'sendonly', streams: [stream] });
    await s.settle();
    const fake = [...s.native.pcs.values()][0];
    return { ...s, pc, t, fake, stream };
  }

  it('keep their parameters from the native state and round-trip them through setParameters', async () => {
    const { t, fake } = await bound();
    const params = t.sender.getParameters();
    expect(params.transactionId).toBe(fake.transceivers[0].sender.parameters.transactionId);
    params.encodings[0].maxBitrate = 500_000;
    expect(t.sender.getParameters().encodings[0].maxBitrate).toBeUndefined();
    await t.sender.setParameters(params);
    expect(t.sender.getParameters().encodings[0].maxBitrate).toBe(500_000);
    expect(fake.transceivers[0].sender.parameters.encodings[0].maxBitrate).toBe(500_000);
    const more = t.sender.getParameters();
    more.encodings.push({ active: true });
    await expect(t.sender.setParameters(more)).rejects.toMatchObject({
      name: 'InvalidModificationError',
      message: 'the number of encodings cannot change',
    });
    expect(t.sender.getParameters().encodings).toEqual([{ active: true, maxBitrate: 500_000 }]);
  });

  it('take changes made before the native id is known, in order, once it is', async () => {
    const { hub, native, rtc, settle } = nativeSetup();
    const pc = newPc(rtc);
    const [mic] = (
      await rtc.getUserMedia({ audio: true })
    ).getTracks() as unknown as NativeMediaStreamTrack[];
    const release = native.hold('rtc_pc_add_transceiver');
    const t = pc.addTransceiver('audio', { direction: 'recvonly' });
    expect(t.sender.track).toBeNull();
    const early = t.sender.getParameters();
    early.encodings[0].maxBitrate = 64_000;
    const params = t.sender.setParameters(early);
    const replaced = t.sender.replaceTrack(mic);
    t.direction = 'sendrecv';
    await settle();
    release();
    await Promise.all([params, replaced]);
    await settle();
    const fake = [...native.pcs.values()][0];
    const sent = rtcCalls(hub).filter(([c]) => c.startsWith('rtc_sender') || c.startsWith('rtc_transceiver'));
    expect(sent.map(([c, a]) => [c, a.transceiver])).toEqual([
      ['rtc_sender_set_parameters', fake.transceivers[0].id],
      ['rtc_sender_replace_track', fake.transceivers[0].id],
      ['rtc_transceiver_set_direction', fake.transceivers[0].id],
    ]);
    expect(fake.transceivers[0].sender.parameters.encodings[0].maxBitrate).toBe(64_000);
    expect(t.sender.track).toBe(mic);
    expect([t.direction, fake.transceivers[0].direction]).toEqual(['sendrecv', 'sendrecv']);
  });

  it('keep the direction the page set while a state from before the change arrives', async () => {
    const { hub, native, t, fake, settle } = await bound();
    const release = native.hold('rtc_transceiver_set_direction');
    t.direction = 'inactive';
    native.emitPc(fake, 'negotiationneeded'); // made before the native side took the change
    await settle();
    expect(t.direction).toBe('inactive');
    release();
    await settle();
    expect(t.direction).toBe('inactive');
    expect(hub.callsOf('rtc_transceiver_set_direction').map((c) => c.args)).toEqual([
      { pc: fake.id, transceiver: fake.transceivers[0].id, direction: 'inactive' },
    ]);
  });

  it('refuse a codec the engine cannot receive at once and send known ones as given', async () => {
    const { hub, pc, settle } = await bound();
    const audio = pc.addTransceiver('audio');
    expect(() => audio.setCodecPreferences([{ mimeType: 'audio/AAC', clockRate: 44100 }])).toThrow(
      expect.objectContaining({ name: 'InvalidModificationError' }),
    );
    const caps = (await Promise.resolve(pc.channel.getCapabilities('audio')))!.codecs;
    audio.setCodecPreferences([caps[1], caps[0]]);
    await settle();
    expect(
      hub.callsOf('rtc_transceiver_set_codec_preferences').map((c) => (c.args as { codecs: unknown }).codecs),
    ).toEqual([[caps[1], caps[0]]]);
  });

  it('refuse a track or stream that is not native', () => {
    const { rtc } = nativeSetup();
    const pc = newPc(rtc);
    expect(() => pc.addTransceiver({ kind: 'audio', id: 'x' } as MediaStreamTrack)).toThrow(TypeError);
    const t = pc.addTransceiver('audio');
    return expect(t.sender.replaceTrack({ kind: 'audio' } as MediaStreamTrack)).rejects.toThrow(TypeError);
  });
});

describe('ICE', () => {
  it('hands gathered candidates to the property and the listeners, then null', async () => {
    const { rtc, settle } = nativeSetup();
    const pc = newPc(rtc);
    pc.addTransceiver('audio');
    const viaProperty: unknown[] = [];
    const viaListener: unknown[] = [];
    pc.onicecandidate = (e) => viaProperty.push(e.candidate);
    pc.addEventListener('icecandidate', (e) =>
      viaListener.push((e as unknown as { candidate: unknown }).candidate),
    );
    await pc.setLocalDescription();
    await settle();
    expect(viaListener).toEqual(viaProperty);
    expect(viaProperty).toHaveLength(3);
    expect(viaProperty[2]).toBeNull();
    const first = viaProperty[0] as RTCIceCandidate;
    expect(first.type).toBe('host');
    expect(first.toJSON()).toEqual({
      candidate: first.candidate,
      sdpMid: '0',
      sdpMLineIndex: 0,
      usernameFragment: first.usernameFragment,
    });
    expect(first.candidate).toMatch(/^candidate:1 1 udp \d+ 127\.0\.0\.1 \d+ typ host$/);
  });

  it('sends the end of candidates for null and rejects with the native error name', async () => {
    const { hub, rtc } = nativeSetup();
    const pc = newPc(rtc);
    await expect(pc.addIceCandidate({ candidate: 'candidate:1', sdpMid: '0' })).rejects.toMatchObject({
      name: 'InvalidStateError',
      message: 'no remote description',
    });
    await pc.setRemoteDescription({ type: 'offer', sdp: REMOTE_OFFER });
    await pc.addIceCandidate(null);
    expect(
      hub.callsOf('rtc_pc_add_ice_candidate').map((c) => (c.args as { candidate: unknown }).candidate),
    ).toEqual([
      { candidate: 'candidate:1', sdpMid: '0', sdpMLineIndex: null, usernameFragment: null },
      { candidate: '', sdpMid: null, sdpMLineIndex: null, usernameFragment: null },
    ]);
  });
});

describe('statistics', () => {
  it('come as a map by id that the quality reader takes', async () => {
    const { rtc } = nativeSetup();
    const pc = newPc(rtc);
    const report = await pc.getStats();
    expect(report.get('CP1')).toMatchObject({ type: 'candidate-pair' });
    expect([...report].map(([id]) => id)).toEqual([...report.keys()]);
    const snap = readStats(report as unknown as Iterable<Record<string, unknown>>);
    expect([snap.rtt, snap.localType, snap.remoteType]).toEqual([50, 'host', 'srflx']);
    expect(snap.recv.audioLost).toBe(2);
  });
});

describe('close', () => {
  it('closes at once, refuses later commands, takes no event and still closes the native side after create', async () => {
    const { hub, native, rtc, settle } = nativeSetup();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const release = native.hold('rtc_pc_create');
    const pc = newPc(rtc);
    const t = pc.addTransceiver('audio');
    const offer = pc.createOffer();
    const log = record(pc);
    void pc.close();
    expect([pc.signalingState, pc.iceConnectionState, pc.connectionState]).toEqual([
      'closed',
      'closed',
      'closed',
    ]);
    await expect(pc.setLocalDescription()).rejects.toMatchObject({ name: 'InvalidStateError' });
    expect(() => pc.addTransceiver('video')).toThrow(expect.objectContaining({ name: 'InvalidStateError' }));
    release();
    await expect(offer).rejects.toMatchObject({ name: 'InvalidStateError' });
    await settle();
    const fake: FakePc = [...native.pcs.values()][0];
    expect(fake.closed).toBe(true);
    expect(
      rtcCalls(hub)
        .filter(([c]) => c.startsWith('rtc_pc'))
        .map(([c]) => c),
    ).toEqual(['rtc_pc_create', 'rtc_pc_close']);
    native.emitPc(fake, 'iceconnectionstatechange', {}, () => (fake.state.iceConnectionState = 'connected'));
    hub.emitTo('call-video', 'rtc:pc', {
      pc: fake.id,
      type: 'negotiationneeded',
      state: { ...native.snapshot(fake), seq: 99 },
    });
    await settle();
    expect(log).toEqual([]);
    expect(pc.iceConnectionState).toBe('closed');
    expect(t.receiver.track.readyState).toBe('ended');
  });
});
