import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SpeakingDetector } from '../../calls/engine/capture';
import { nativeSetup } from './fakeNative';
import { SAMPLE_POLL_MS } from './audio';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** A tone of this peak around silence (128), 256 bytes as the native side sends them. */
const tone = (peak: number) =>
  Array.from({ length: 256 }, (_, i) => 128 + Math.round(peak * Math.sin(i / 4)));

describe('the native audio context', () => {
  it('fills the analyser from the newest samples of the first audio track, and stops on close', async () => {
    const { hub, native, rtc } = nativeSetup();
    const stream = await rtc.getUserMedia({ audio: true });
    const [mic] = stream.getAudioTracks();
    let peak = 60;
    native.samples = (track) => (track === mic.id ? tone(peak) : []);
    const ctx = new rtc.AudioContext();
    await ctx.resume();
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 512;
    ctx.createMediaStreamSource(stream).connect(analyser);
    const buf = new Uint8Array(300);
    analyser.getByteTimeDomainData(buf);
    expect(buf.every((b) => b === 128)).toBe(true); // silence before the first answer
    await vi.advanceTimersByTimeAsync(SAMPLE_POLL_MS);
    analyser.getByteTimeDomainData(buf);
    expect([...buf.subarray(0, 256)]).toEqual(tone(60));
    expect(buf.subarray(256).every((b) => b === 128)).toBe(true);
    peak = 5;
    await vi.advanceTimersByTimeAsync(SAMPLE_POLL_MS);
    analyser.getByteTimeDomainData(buf);
    expect([...buf.subarray(0, 256)]).toEqual(tone(5));
    await ctx.close();
    const asked = hub.callsOf('rtc_track_audio_samples').length;
    await vi.advanceTimersByTimeAsync(10 * SAMPLE_POLL_MS);
    expect(hub.callsOf('rtc_track_audio_samples')).toHaveLength(asked);
    expect(hub.callsOf('rtc_track_audio_samples')[0].args).toEqual({ track: mic.id });
    expect(ctx.state).toBe('closed');
    await expect(ctx.resume()).rejects.toMatchObject({ name: 'InvalidStateError' });
  });

  it('drives the call engine speaking detector, asking only as often as it reads', async () => {
    const { hub, native, rtc } = nativeSetup();
    const stream = await rtc.getUserMedia({ audio: true });
    let peak = 0;
    native.samples = () => tone(peak);
    const changes: boolean[] = [];
    const detector = new SpeakingDetector(
      {
        AudioContext: rtc.AudioContext,
        setInterval: (fn: () => void, ms: number) => setInterval(fn, ms),
        clearInterval: (t: unknown) => clearInterval(t as number),
      },
      (speaking) => changes.push(speaking),
    );
    detector.start(stream);
    await vi.advanceTimersByTimeAsync(1000);
    peak = 40;
    await vi.advanceTimersByTimeAsync(1000);
    peak = 1;
    await vi.advanceTimersByTimeAsync(1000);
    detector.stop();
    expect(changes).toEqual([true, false]);
    // Twelve reads in 3 s (one every 250 ms): one request each and the first, not one a period.
    expect(hub.callsOf('rtc_track_audio_samples').length).toBeLessThanOrEqual(13);
  });

  it('reads only native streams and refuses an fftSize the browser refuses', () => {
    const { rtc } = nativeSetup();
    const ctx = new rtc.AudioContext();
    expect(() => ctx.createMediaStreamSource({} as MediaStream)).toThrow(
      expect.objectContaining({ name: 'NotSupportedError' }),
    );
    const analyser = ctx.createAnalyser();
    expect(() => (analyser.fftSize = 300)).toThrow(expect.objectContaining({ name: 'IndexSizeError' }));
    expect(analyser.frequencyBinCount).toBe(1024);
  });
});
