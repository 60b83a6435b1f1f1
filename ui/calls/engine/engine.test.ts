import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CallMediaEngine } from './engine';
import { FakePC, FakeStream, FakeTrack, callState, fakeDeps } from './fakes';
import type { EngineCallState } from './types';

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  FakePC.all = [];
});
afterEach(() => vi.useRealTimers());

async function started(over: Partial<EngineCallState> = {}, depsOver = {}) {
  const f = fakeDeps(depsOver);
  const engine = new CallMediaEngine(f.deps);
  let state = callState(over);
  engine.setState(state);
  await flush();
  const pc = FakePC.all.at(-1)!;
  const update = (o: Partial<EngineCallState>) => {
    state = { ...state, ...o };
    engine.setState(state);
  };
  return { ...f, engine, pc, update, state: () => state };
}

/** One more statistics report: audio packets lost and received since the last one, RTT, jitter, path. */
function nextStats(pc: FakePC, { lost = 0, recv = 100, vlost = 0, rtt = 100, jitter = 10, local = 'host' } = {}) {
  pc.script((r) => {
    const all = [...r.values()];
    const inbound = (kind: string) => all.find((x) => x.type === 'inbound-rtp' && x.kind === kind)!;
    const audio = inbound('audio');
    audio.packetsLost = (audio.packetsLost as number) + lost;
    audio.packetsReceived = (audio.packetsReceived as number) + recv;
    audio.jitter = jitter / 1000;
    const video = inbound('video');
    video.packetsLost = (video.packetsLost as number) + vlost;
    video.packetsReceived = (video.packetsReceived as number) + 100 - vlost;
    const transport = all.find((x) => x.type === 'transport')!;
    const pair = r.get(transport.selectedCandidatePairId as string)!;
    pair.currentRoundTripTime = rtt / 1000;
    r.get(pair.localCandidateId as string)!.candidateType = local;
  });
}

describe('following the call state', () => {
  it('acknowledges every change of phase, call id or parked call in a media phase, and only there', async () => {
    const { sent, update } = await started({ phase: 'incoming', direction: 'in', offerer: false });
    expect(sent('media:owner-ack')).toEqual([]);
    update({ phase: 'connecting' });
    update({ muted: true });
    update({ phase: 'active' });
    update({ parkedCallId: 'p9' });
    expect(sent('media:owner-ack')).toEqual([
      { callId: 'c1', phase: 'connecting' },
      { callId: 'c1', phase: 'active' },
      { callId: 'c1', phase: 'active' },
    ]);
  });

  it('without a peer connection still acknowledges, logs the reason once and sets nothing up', async () => {
    const { sent, logs, update } = await started({}, { RTCPeerConnection: undefined });
    update({ phase: 'active' });
    expect(sent('media:owner-ack')).toHaveLength(2);
    expect(logs.filter((l) => l.startsWith('[callMedia] setup error:'))).toHaveLength(1);
    expect(sent('rtc:out')).toEqual([]);
  });

  it('uses balanced bundling and sends the empty end-of-gathering candidate only for telephone calls', async () => {
    for (const pstn of [false, true]) {
      const { pc, sent } = await started({ pstn: pstn || undefined, phase: pstn ? 'outgoing' : 'connecting' });
      expect(pc.config.bundlePolicy).toBe(pstn ? 'balanced' : 'max-bundle');
      pc.onicecandidate?.({ candidate: null });
      expect(sent('rtc:out').filter((p) => p.kind === 'ice')).toEqual(pstn ? [{ kind: 'ice', callId: 'c1', candidate: { candidate: '' } }] : []);
      expect(pc.transceivers.map((t) => t.receiver.track.kind)).toEqual(pstn ? ['audio'] : ['audio', 'video']);
    }
  });
});

describe('signalling', () => {
  it('sets an answer only in have-local-offer, rewritten, then adds the pending candidates', async () => {
    const { engine, pc, sent } = await started();
    expect(sent('rtc:out')).toEqual([{ kind: 'offer', callId: 'c1', sdp: 'local-offer-1' }]);
    const opus = 'm=audio 9 RTP 111\r\na=rtpmap:111 opus/48000/2\r\n';
    engine.onSignal({ kind: 'ice', callId: 'c1', candidate: { candidate: 'cand-1' } });
    engine.onSignal({ kind: 'ice', callId: 'other', candidate: { candidate: 'x' } });
    engine.onSignal({ kind: 'answer', callId: 'c1', sdp: opus });
    engine.onSignal({ kind: 'answer', callId: 'c1', sdp: opus });
    await flush();
    expect(pc.setRemote).toHaveBeenCalledTimes(1);
    expect(pc.setRemote.mock.calls[0][0].sdp).toContain('a=fmtp:111 useinbandfec=1;maxaveragebitrate=40000;stereo=0');
    expect(pc.addIceCandidate.mock.calls).toEqual([[{ candidate: 'cand-1' }]]);
  });

  it('a callee asked to negotiate before it has any transceiver offers nothing and still answers', async () => {
    const { engine, pc, sent } = await started({ direction: 'in', offerer: false });
    expect(pc.getTransceivers()).toHaveLength(0);
    // The browser raises this after an ICE restart even with nothing to send yet.
    pc.onnegotiationneeded?.();
    await flush();
    expect(sent('rtc:out').filter((p) => p.kind === 'offer')).toEqual([]);
    expect(pc.signalingState).toBe('stable');
    engine.onSignal({ kind: 'offer', callId: 'c1', sdp: 'remote-offer' });
    await flush();
    expect(sent('rtc:out').filter((p) => p.kind === 'answer')).toEqual([{ kind: 'answer', callId: 'c1', sdp: 'local-answer' }]);
  });

  it.each([
    ['polite (incoming) drops its own offer and answers', 'in', true],
    ['impolite (outgoing) ignores the peer offer', 'out', false],
  ] as const)('crossing offers: %s', async (_name, direction, answers) => {
    const { engine, pc, sent } = await started({ direction, offerer: true });
    expect(pc.signalingState).toBe('have-local-offer');
    engine.onSignal({ kind: 'offer', callId: 'c1', sdp: 'remote-offer' });
    await flush();
    expect(sent('rtc:out').filter((p) => p.kind === 'answer')).toEqual(answers ? [{ kind: 'answer', callId: 'c1', sdp: 'local-answer' }] : []);
    expect(pc.setRemote).toHaveBeenCalledTimes(answers ? 1 : 0);
  });

  it('holds signals that come before the connection and handles them in order after set-up', async () => {
    const { engine, update, sent } = await started({ phase: 'incoming', direction: 'in', offerer: false });
    engine.onSignal({ kind: 'offer', callId: 'c1', sdp: 'remote-offer' });
    engine.onSignal({ kind: 'ice', callId: 'c1', candidate: { candidate: 'early' } });
    update({ phase: 'connecting' });
    await flush();
    const pc = FakePC.all[0];
    expect(sent('rtc:out').filter((p) => p.kind === 'answer')).toHaveLength(1);
    expect(pc.addIceCandidate.mock.calls).toEqual([[{ candidate: 'early' }]]);
  });

  it('an answerer whose microphone prompt never settles answers at 3000 ms without a microphone track', async () => {
    const { engine, pc, sent, logs } = await started(
      { direction: 'in', offerer: false },
      { getUserMedia: () => new Promise(() => {}) },
    );
    engine.onSignal({ kind: 'offer', callId: 'c1', sdp: 'remote-offer' });
    await vi.advanceTimersByTimeAsync(2999);
    expect(sent('rtc:out')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent('rtc:out')).toEqual([{ kind: 'answer', callId: 'c1', sdp: 'local-answer' }]);
    expect(logs).toContain('[callMedia] capture-kapısı tavanla açıldı — gUM hâlâ askıda (gizli-webview erteleme sınıfı)');
    expect(pc.transceivers.every((t) => !t.sender.track)).toBe(true);
    expect(engine.view().local).toBeNull();
  });
});

describe('link classes and caps', () => {
  it('sets baselines on the first pass, then two fair samples turn good into fair', async () => {
    const { pc, sent } = await started();
    pc.setIce('connected');
    expect(sent('media:link')).toEqual([{ callId: 'c1', link: 'good' }]);
    pc.setIce('connected');
    expect(sent('media:link')).toHaveLength(2); // forced even when already good
    nextStats(pc, { lost: 3, recv: 97 });
    await vi.advanceTimersByTimeAsync(2500); // baseline only
    nextStats(pc, { lost: 3, recv: 97 });
    await vi.advanceTimersByTimeAsync(2500);
    expect(sent('media:link')).toHaveLength(2);
    nextStats(pc, { lost: 3, recv: 97 });
    await vi.advanceTimersByTimeAsync(2500);
    expect(sent('media:link').at(-1)).toEqual({ callId: 'c1', link: 'fair' });
  });

  it('sends a camera that opened before the microphone', async () => {
    const slowMic = vi.fn(async (c: MediaStreamConstraints) => {
      if (c.audio) await new Promise((r) => setTimeout(r, 300));
      return new FakeStream([new FakeTrack(c.audio ? 'audio' : 'video')]) as unknown as MediaStream;
    });
    const { pc } = await started({ kind: 'video' }, { getUserMedia: slowMic });
    await vi.advanceTimersByTimeAsync(300);
    expect(pc.transceivers.map((t) => t.sender.track?.kind ?? null)).toEqual(['audio', 'video']);
  });

  it('caps a camera on a relay path: good 747000 with no frame cap, poor 280000 at 15 fps and 640x360', async () => {
    const { pc } = await started({ kind: 'video' });
    const video = pc.transceivers[1].sender;
    expect(video.track?.kind).toBe('video');
    pc.setIce('connected');
    nextStats(pc, { local: 'relay' });
    await vi.advanceTimersByTimeAsync(2500);
    expect(video.params.encodings[0]).toEqual({ maxBitrate: 747_000 });
    expect(video.params.degradationPreference).toBe('maintain-framerate');
    nextStats(pc, { local: 'relay', vlost: 10 });
    await vi.advanceTimersByTimeAsync(2500);
    expect(video.params.encodings[0]).toEqual({ maxBitrate: 747_000 });
    nextStats(pc, { local: 'relay', vlost: 10 });
    await vi.advanceTimersByTimeAsync(2500);
    expect(video.params.encodings[0]).toEqual({ maxBitrate: 280_000, maxFramerate: 15 });
    expect(video.track!.applyConstraints).toHaveBeenLastCalledWith({
      width: { ideal: 640 },
      height: { ideal: 360 },
      frameRate: { ideal: 15, max: 15 },
    });
  });
});

describe('recovery', () => {
  it('begins an outage at once on failed and steps at 0, 2000 and 7000 ms, never a fourth', async () => {
    const { pc, sent } = await started();
    pc.setIce('connected');
    pc.setIce('failed');
    expect(sent('media:link').at(-1)).toEqual({ callId: 'c1', link: 'reconnecting' });
    const renews = () => sent('rtc:renew').length;
    expect(renews()).toBe(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(renews()).toBe(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(renews()).toBe(3);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(renews()).toBe(3);
    // Without a fresh configuration a step restarts 2500 ms after its rtc:renew; the first step's
    // wait is cut short by the second step at 2000 ms, so restarts come at 4500 and 9500 ms.
    expect(pc.restartIce).toHaveBeenCalledTimes(2);
    pc.setIce('connected');
    pc.setIce('failed');
    expect(renews()).toBe(4);
  });

  it('an outage reported by the connection after ICE came back does not stay reconnecting', async () => {
    const { pc, sent } = await started();
    pc.setIce('connected');
    pc.connectionState = 'failed';
    pc.onconnectionstatechange?.();
    expect(sent('media:link').at(-1)).toEqual({ callId: 'c1', link: 'reconnecting' });
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent('media:link').at(-1)).toEqual({ callId: 'c1', link: 'good' });
    expect(sent('rtc:renew')).toHaveLength(1);
  });

  it('a disconnect healed within the grace sends nothing', async () => {
    const { pc, events } = await started();
    pc.setIce('connected');
    const before = events.length;
    pc.setIce('disconnected');
    await vi.advanceTimersByTimeAsync(1999);
    pc.setIce('connected');
    await vi.advanceTimersByTimeAsync(5000);
    expect(events.slice(before).map(([n]) => n)).toEqual(['media:link']); // only the forced good
  });

  it('restarts at once when a fresh configuration arrives within 2500 ms of rtc:renew', async () => {
    const { pc, update } = await started();
    pc.setIce('connected');
    pc.setIce('failed');
    await vi.advanceTimersByTimeAsync(1000);
    update({ ice: { iceServers: [{ urls: 'turn:turn.velmora.test:3478' }] } });
    expect(pc.restartIce).toHaveBeenCalledTimes(1);
    expect(pc.setConfiguration.mock.calls.at(-1)![0]).toMatchObject({
      iceTransportPolicy: 'all',
      iceServers: [{ urls: 'turn:turn.velmora.test:3478' }],
    });
    await vi.advanceTimersByTimeAsync(1500);
    expect(pc.restartIce).toHaveBeenCalledTimes(1);
  });

  it('the answerer never restarts ICE itself: it nudges the peer', async () => {
    const { pc, sent } = await started({ direction: 'in', offerer: false });
    pc.setIce('connected');
    pc.setIce('failed');
    await vi.advanceTimersByTimeAsync(5000);
    expect(pc.restartIce).not.toHaveBeenCalled();
    expect(sent('call:nudge-out')).toEqual([{ callId: 'c1' }]);
  });

  it('escalates to relay after two disconnects on a direct path and reverts once when the relay does not help', async () => {
    const { pc, logs } = await started();
    pc.setIce('connected');
    for (let i = 0; i < 2; i++) {
      pc.setIce('disconnected');
      pc.setIce('connected');
    }
    for (let i = 0; i < 2; i++) {
      nextStats(pc);
      await vi.advanceTimersByTimeAsync(2500);
    }
    expect(logs).toContain('[callMedia] «KALİTE-2» TURN relay tırmanması #1 (tetik=ice-disconnect)');
    expect(pc.setConfiguration.mock.calls.at(-1)![0]).toMatchObject({ iceTransportPolicy: 'relay' });
    // The relay is slower and loses more than the direct path did.
    for (let t = 0; t < 30_000; t += 2500) {
      nextStats(pc, { rtt: 400, local: 'relay', lost: 5, recv: 95 });
      await vi.advanceTimersByTimeAsync(2500);
    }
    expect(logs.filter((l) => l.includes('TEK geri dönüş'))).toHaveLength(1);
    expect(pc.setConfiguration.mock.calls.at(-1)![0]).toMatchObject({ iceTransportPolicy: 'all' });
  });

  it('keeps the relay when RTT and loss are good enough after the escalation', async () => {
    const { pc, logs } = await started();
    pc.setIce('connected');
    for (let i = 0; i < 2; i++) {
      pc.setIce('disconnected');
      pc.setIce('connected');
    }
    for (let i = 0; i < 2; i++) {
      nextStats(pc, { rtt: 200 });
      await vi.advanceTimersByTimeAsync(2500);
    }
    expect(logs.some((l) => l.includes('tırmanması #1'))).toBe(true);
    for (let t = 0; t < 17_500; t += 2500) {
      nextStats(pc, { rtt: 200, local: 'relay', lost: 1, recv: 99 });
      await vi.advanceTimersByTimeAsync(2500);
    }
    expect(logs.some((l) => l.includes('TEK geri dönüş'))).toBe(false);
    expect(pc.setConfiguration.mock.calls.at(-1)![0]).toMatchObject({ iceTransportPolicy: 'relay' });
  });
});

describe('ending and parking', () => {
  it('sends one media:report per call and none for a resumed parked call', async () => {
    const { update, sent } = await started({ pstn: true, phase: 'active' });
    update({ callId: 'c2', parkedCallId: 'c1', pstn: undefined, phase: 'connecting' });
    await flush();
    expect(FakePC.all).toHaveLength(2);
    expect(FakePC.all[0].close).not.toHaveBeenCalled();
    update({ callId: 'c1', parkedCallId: undefined, pstn: true, phase: 'active' });
    expect(sent('media:report').map((r) => r.callId)).toEqual(['c2']);
    update({ phase: 'ended' });
    update({ phase: 'idle' });
    expect(sent('media:report').map((r) => r.callId)).toEqual(['c2']);
    expect(FakePC.all[0].close).toHaveBeenCalled();
  });

  it('samples a resumed parked call again', async () => {
    const { update, sent } = await started({ pstn: true, phase: 'active' });
    const first = FakePC.all[0];
    update({ callId: 'c2', parkedCallId: 'c1', pstn: undefined, phase: 'connecting' });
    await flush();
    update({ callId: 'c1', parkedCallId: undefined, pstn: true, phase: 'active' });
    first.setIce('connected');
    for (let pass = 0; pass < 3; pass++) {
      nextStats(first, { lost: 3, recv: 97 });
      await vi.advanceTimersByTimeAsync(2500);
    }
    expect(sent('media:link').filter((l) => l.callId === 'c1').at(-1)).toEqual({ callId: 'c1', link: 'fair' });
  });

  it('ends a running screen share with the call: recorded as call-ended, no media:screen', async () => {
    const screen = new FakeTrack('video');
    const { engine, update, sent } = await started(
      { kind: 'video', phase: 'active' },
      { getDisplayMedia: async () => new FakeStream([screen]) as unknown as MediaStream },
    );
    expect(await engine.startScreenShare()).toBe(true);
    expect(screen.contentHint).toBe('detail');
    expect(sent('media:screen')).toEqual([{ callId: 'c1', on: true }]);
    update({ phase: 'ended' });
    expect(sent('media:screen')).toHaveLength(1);
    expect(sent('media:report')[0].screen).toMatchObject({ sessions: 1, endReason: 'call-ended' });
  });

  it('a screen share ended by the system control reports track-ended with restoreCam', async () => {
    const screen = new FakeTrack('video');
    const { engine, sent } = await started(
      { kind: 'video', phase: 'active' },
      { getDisplayMedia: async () => new FakeStream([screen]) as unknown as MediaStream },
    );
    await engine.startScreenShare();
    screen.fire('ended');
    expect(sent('media:screen').at(-1)).toEqual({ callId: 'c1', on: false, reason: 'track-ended', restoreCam: true });
  });

  it.each([
    ['the call ends', { phase: 'ended' as const }, { stopped: true, enabled: true }],
    ['the user mutes', { muted: true }, { stopped: false, enabled: false }],
  ])('a microphone switch while %s leaves the new microphone as the call is', async (_, change, want) => {
    const { engine, pc, gum, update } = await started({ phase: 'active' });
    let release: () => void = () => {};
    const sender = pc.transceivers[0].sender;
    sender.replaceTrack.mockImplementationOnce(async (t) => {
      await new Promise<void>((r) => (release = r));
      sender.track = t;
    });
    engine.onMediaCmd({ cmd: 'set-mic', deviceId: 'headset' });
    await flush();
    const next = (await gum.mock.results.at(-1)!.value).getTracks()[0] as FakeTrack;
    update(change);
    release();
    await flush();
    expect({ stopped: next.stop.mock.calls.length > 0, enabled: next.enabled }).toEqual(want);
  });

  it.each([
    ['the default microphone takes over', null, { sends: true, error: undefined }],
    ['no microphone is left', 'NotFoundError', { sends: false, error: 'NotFoundError' }],
  ])('a microphone that goes away mid-call: %s', async (_, failure, want) => {
    const { pc, gum, sent } = await started({ phase: 'active', muted: true });
    const sender = pc.transceivers[0].sender;
    const lost = sender.track!;
    gum.mockImplementationOnce(async () => {
      if (failure) throw Object.assign(new Error('gone'), { name: failure });
      return new FakeStream([new FakeTrack('audio')]) as unknown as MediaStream;
    });
    lost.fire('ended');
    await flush();
    const asked = gum.mock.calls.at(-1)![0].audio as MediaTrackConstraints | boolean;
    expect(typeof asked === 'object' ? asked.deviceId : undefined).toBeUndefined();
    expect({
      sends: sender.track !== lost && sender.track?.enabled === false,
      error: sent('media:error').at(-1)?.errName,
    }).toEqual(want);
  });

  it('starting a screen share in an audio call answers false without asking', async () => {
    const getDisplayMedia = vi.fn();
    const { engine } = await started({ phase: 'active' }, { getDisplayMedia });
    expect(await engine.startScreenShare()).toBe(false);
    expect(getDisplayMedia).not.toHaveBeenCalled();
  });
});
