// The page's real call engine on the native objects: two engines in one window, a caller and a
// callee, negotiate through a relay like the main window's and connect on the scripted engine.
import { describe, expect, it } from 'vitest';
import { CallMediaEngine, type EngineDeps } from '../../calls/engine/engine';
import { callState } from '../../calls/engine/fakes';
import type { EngineCallState, RtcSignal } from '../../calls/engine/types';
import { nativeSetup, settle } from './fakeNative';
import { createNativeRtc, type NativeRtc } from '.';

function side(rtc: NativeRtc, relay: (sig: RtcSignal) => void) {
  const sent: [string, unknown][] = [];
  const errors: string[] = [];
  const deps: EngineDeps = {
    RTCPeerConnection: rtc.RTCPeerConnection,
    getCapabilities: rtc.getCapabilities,
    MediaStream: rtc.MediaStream,
    getUserMedia: rtc.getUserMedia,
    enumerateDevices: rtc.enumerateDevices,
    AudioContext: rtc.AudioContext,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (t) => clearTimeout(t as number),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (t) => clearInterval(t as number),
    now: () => Date.now(),
    emit: (name, payload) => {
      sent.push([name, payload]);
      // The main window relays signalling a moment later, as the window events do.
      if (name === 'rtc:out') setTimeout(() => relay(payload as RtcSignal), 0);
    },
    storage: null,
    log: { info: () => {}, warn: () => {}, error: (...a: unknown[]) => errors.push(a.map(String).join(' ')) },
  };
  const engine = new CallMediaEngine(deps);
  return { engine, sent, errors, of: (name: string) => sent.filter(([n]) => n === name).map(([, p]) => p) };
}

async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 100 && !check(); i++) await settle();
  expect(check()).toBe(true);
}

describe('the call engine on the native engine', () => {
  it.each([true, false])(
    'connects a video call: offer, answer, relayed candidates, remote media and caps (events first: %s)',
    async (eventsFirst) => {
      const { native } = nativeSetup();
      native.eventsFirst = eventsFirst;
      const callerRtc = createNativeRtc();
      const calleeRtc = createNativeRtc();
      const caller = side(callerRtc, (sig) => callee.engine.onSignal(sig));
      const callee = side(calleeRtc, (sig) => caller.engine.onSignal(sig));
      const call: Partial<EngineCallState> = { kind: 'video', camOn: true };
      caller.engine.setState(callState({ ...call, direction: 'out', offerer: true }));
      callee.engine.setState(callState({ ...call, direction: 'in', offerer: false }));

      const connected = (s: ReturnType<typeof side>) =>
        s.of('media:link').some((p) => (p as { link: string }).link === 'good');
      await until(() => connected(caller) && connected(callee));
      await until(() => !!caller.engine.view().remote && !!callee.engine.view().remote);
      const [a, b] = [...native.pcs.values()];
      expect([a.state.connectionState, b.state.connectionState]).toEqual(['connected', 'connected']);

      const offer = caller.of('rtc:out').find((s) => (s as RtcSignal).kind === 'offer') as RtcSignal;
      expect(offer.sdp).toBe(a.local?.sdp);
      expect(b.remote?.sdp).toContain('a=fmtp:111 useinbandfec=1;maxaveragebitrate=40000;stereo=0');
      expect(a.remote?.type).toBe('answer');
      const ice = (s: ReturnType<typeof side>) =>
        s.of('rtc:out').filter((x) => (x as RtcSignal).kind === 'ice');
      expect(ice(caller)).toHaveLength(2);
      expect(b.remoteCandidates).toEqual(ice(caller).map((x) => (x as RtcSignal).candidate));
      expect(a.remoteCandidates).toEqual(ice(callee).map((x) => (x as RtcSignal).candidate));

      // RED first on both sides' audio; each side sends its camera, capped by the link class.
      for (const pc of [a, b]) {
        const [audio, video] = pc.transceivers;
        expect((audio.codecs[0] as RTCRtpCodec).mimeType).toBe('audio/red');
        expect([audio.direction, video.direction]).toEqual(['sendrecv', 'sendrecv']);
        expect([
          native.tracks.get(audio.sender.track!)?.kind,
          native.tracks.get(video.sender.track!)?.kind,
        ]).toEqual(['audio', 'video']);
      }
      expect(a.transceivers[1].sender.parameters).toMatchObject({
        encodings: [{ active: true, maxBitrate: 1_121_000 }],
        degradationPreference: 'maintain-framerate',
      });

      const remote = caller.engine.view().remote!;
      expect(remote.getAudioTracks().map((t) => t.id)).toEqual([a.transceivers[0].receiver.id]);
      expect(
        callee.engine
          .view()
          .local?.getTracks()
          .map((t) => t.kind),
      ).toEqual(['audio', 'video']);
      expect([caller.errors, callee.errors]).toEqual([[], []]);

      caller.engine.dispose();
      callee.engine.dispose();
      await settle();
      expect([a.closed, b.closed]).toEqual([true, true]);
      const local = [a, b].flatMap((pc) => pc.transceivers.map((t) => native.tracks.get(t.sender.track!)));
      expect(local.map((t) => t?.readyState)).toEqual(['ended', 'ended', 'ended', 'ended']);
    },
  );
});
