import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  barsThatFit,
  bucketMaxima,
  canRecordVoice,
  claimPlayback,
  cycleVoiceRate,
  levelOf,
  meterHeight,
  resetVoicePlayback,
  startVoiceRecording,
  voiceDeps,
  voicePlaybackRate,
  voiceRecorderStep,
  voiceTimeText,
  waveformOf,
  type RecorderEvent,
  type RecorderPhase,
} from './voice';

const saved = { ...voiceDeps };
afterEach(() => {
  Object.assign(voiceDeps, saved);
  resetVoicePlayback();
  vi.useRealTimers();
});

describe('voiceRecorderStep', () => {
  const ev = (type: string, elapsed = 0) => ({ type, elapsed }) as RecorderEvent;
  // Every phase against every event; the rows not listed in the rules keep the phase.
  const table: [RecorderPhase, RecorderEvent, RecorderPhase, string | undefined][] = [
    ['idle', ev('start'), 'recording', undefined],
    ['idle', ev('stop', 5000), 'idle', undefined],
    ['idle', ev('interrupt', 5000), 'idle', undefined],
    ['idle', ev('tick', 400_000), 'idle', undefined],
    ['idle', ev('cancel'), 'idle', undefined],
    ['idle', ev('send'), 'idle', undefined],
    ['idle', ev('error'), 'idle', undefined],
    ['recording', ev('start'), 'recording', undefined],
    ['recording', ev('stop', 900), 'idle', 'too-short'],
    ['recording', ev('stop', 999), 'idle', 'too-short'],
    ['recording', ev('stop', 1000), 'preview', undefined],
    ['recording', ev('interrupt', 900), 'idle', 'too-short'],
    ['recording', ev('interrupt', 1000), 'preview', undefined],
    ['recording', ev('tick', 299_999), 'recording', undefined],
    ['recording', ev('tick', 300_000), 'preview', 'auto-stop'],
    ['recording', ev('cancel'), 'idle', 'discard'],
    ['recording', ev('send'), 'recording', undefined],
    ['recording', ev('error'), 'idle', 'discard'],
    ['preview', ev('start'), 'preview', undefined],
    ['preview', ev('stop', 5000), 'preview', undefined],
    ['preview', ev('interrupt', 5000), 'preview', undefined],
    ['preview', ev('tick', 400_000), 'preview', undefined],
    ['preview', ev('cancel'), 'idle', 'discard'],
    ['preview', ev('send'), 'idle', undefined],
    ['preview', ev('error'), 'idle', 'discard'],
  ];
  it.each(table)('%s + %o -> %s (%s)', (phase, event, next, effect) => {
    expect(voiceRecorderStep(phase, event)).toEqual(effect ? { phase: next, effect } : { phase: next });
  });
});

describe('waveform and bars', () => {
  it('spreads three levels over 48 buckets, scaled to the loudest', () => {
    const w = waveformOf([0.1, 0.2, 0.4]);
    expect(w).toEqual([...Array(16).fill(25), ...Array(16).fill(50), ...Array(16).fill(100)]);
  });
  it.each([
    ['no levels', [], Array(48).fill(0)],
    ['only silence', [0, 0, 0], Array(48).fill(0)],
    ['one level', [0.3], Array(48).fill(100)],
  ])('%s', (_name, levels, expected) => {
    expect(waveformOf(levels)).toEqual(expected);
  });
  it('averages many levels per bucket', () => {
    const levels = Array.from({ length: 96 }, (_, i) => (i % 2 === 0 ? 0 : 1));
    expect(waveformOf(levels)).toEqual(Array(48).fill(100));
    expect(waveformOf([0, 1, 0.5, 0.5], 2)).toEqual([100, 100]);
    expect(waveformOf([0, 0.2, 0.5, 0.5], 2)).toEqual([20, 100]);
  });

  it.each([
    [0, 1],
    [-10, 1],
    [2.5, 1],
    [7, 2],
    [88, 20],
    [200, 44],
  ])('width %d fits %d bars', (width, bars) => {
    expect(barsThatFit(width)).toBe(bars);
  });
  it.each([
    ['fewer values than bars stay', [3, 9, 1], 5, [3, 9, 1]],
    ['maxima per bucket', [1, 9, 2, 3, 8, 4], 3, [9, 3, 8]],
    ['uneven buckets', [5, 1, 7, 2, 0], 2, [5, 7]],
  ])('%s', (_name, values, bars, expected) => {
    expect(bucketMaxima(values, bars)).toEqual(expected);
  });

  it.each([
    [7000, '0:07'],
    [299_000, '4:59'],
    [299_999, '4:59'],
    [300_000, '5:00'],
    [61_500, '1:01'],
    [-5, '0:00'],
    [undefined, '0:00'],
    [Number.NaN, '0:00'],
  ])('%s ms reads %s', (ms, text) => {
    expect(voiceTimeText(ms)).toBe(text);
  });

  it('measures levels and meter heights', () => {
    expect(levelOf(new Uint8Array(128).fill(128))).toBe(0);
    expect(levelOf(new Uint8Array(128).fill(0))).toBe(1);
    expect(levelOf(new Uint8Array(128).fill(144))).toBeCloseTo(0.3125);
    expect([meterHeight(0), meterHeight(0.5), meterHeight(1)]).toEqual([4, 52, 100]);
  });
});

describe('canRecordVoice', () => {
  it('warns once when the recorder cannot take audio/mp4', () => {
    const warn = vi.fn();
    voiceDeps.warn = warn;
    voiceDeps.recorderSupports = () => false;
    expect(canRecordVoice()).toBe(false);
    expect(canRecordVoice()).toBe(false);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe(
      '[voice] MediaRecorder audio/mp4 desteklemiyor — mikrofon düğmesi gizlendi (kontrat AAC-yalnız, plan §4.1)',
    );
    voiceDeps.recorderSupports = () => {
      throw new Error('no recorder');
    };
    expect(canRecordVoice()).toBe(false);
    voiceDeps.recorderSupports = (mime) => mime === 'audio/mp4';
    expect(canRecordVoice()).toBe(true);
  });
});

class FakeRecorder {
  state = 'inactive';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  started?: number;
  stopThrows = false;
  start(slice?: number) {
    this.started = slice;
    this.state = 'recording';
  }
  stop() {
    if (this.stopThrows) throw new Error('stop failed');
    this.state = 'inactive';
  }
}

function fakeMedia() {
  const track = { stop: vi.fn() };
  const stream = { getTracks: () => [track] } as unknown as MediaStream;
  const close = vi.fn(async () => {});
  let frame = 128;
  const analyser = {
    fftSize: 0,
    getByteTimeDomainData: (bytes: Uint8Array) => bytes.fill(frame),
  };
  const recorder = new FakeRecorder();
  const options: MediaRecorderOptions[] = [];
  voiceDeps.getUserMedia = vi.fn(async () => stream);
  voiceDeps.newAudioContext = () => ({
    createMediaStreamSource: () => ({ connect: () => {} }),
    createAnalyser: () => analyser,
    close,
  });
  voiceDeps.newRecorder = (_s, o) => {
    options.push(o);
    return recorder;
  };
  voiceDeps.createObjectURL = () => 'blob:preview';
  let now = 1000;
  voiceDeps.now = () => now;
  return {
    track,
    close,
    analyser,
    recorder,
    options,
    setFrame: (v: number) => (frame = v),
    advance: (ms: number) => {
      now += ms;
      vi.advanceTimersByTime(ms);
    },
  };
}

describe('startVoiceRecording', () => {
  beforeEach(() => vi.useFakeTimers());

  it('meters every 70 ms, records audio/mp4 at 32 kbit/s in 1 s slices and answers the recording', async () => {
    const m = fakeMedia();
    const onLevel = vi.fn();
    const rec = await startVoiceRecording(onLevel);
    expect(m.options).toEqual([{ mimeType: 'audio/mp4', audioBitsPerSecond: 32000 }]);
    expect(m.recorder.started).toBe(1000);
    expect(m.analyser.fftSize).toBe(256);
    m.setFrame(144);
    m.advance(140);
    expect(onLevel).toHaveBeenCalledTimes(2);
    m.recorder.ondataavailable?.({ data: new Blob(['ab']) });
    m.recorder.ondataavailable?.({ data: new Blob([]) });
    m.recorder.ondataavailable?.({ data: new Blob(['cd']) });
    m.advance(1360);
    const done = rec.stop();
    m.recorder.onstop?.();
    const result = await done;
    expect(result.file.name).toBe('Sesli mesaj.m4a');
    expect(result.file.type).toBe('audio/mp4');
    expect(result.file.size).toBe(4);
    expect(result.durationMs).toBe(1500);
    expect(result.waveform).toHaveLength(48);
    expect(result.previewUrl).toBe('blob:preview');
    expect(m.track.stop).toHaveBeenCalled();
    expect(m.close).toHaveBeenCalled();
    // No level arrives once released.
    onLevel.mockClear();
    m.advance(500);
    expect(onLevel).not.toHaveBeenCalled();
    await expect(rec.stop()).rejects.toThrow('recorder already finished');
  });

  it.each([
    ['a recorder error', (r: FakeRecorder) => r.onerror?.(new Event('error')), 'recorder error'],
    ['a throwing stop', (r: FakeRecorder) => void r, 'stop failed'],
  ])('rejects on %s after releasing everything', async (name, fire, text) => {
    const m = fakeMedia();
    if (name === 'a throwing stop') m.recorder.stopThrows = true;
    const rec = await startVoiceRecording(() => {});
    const done = rec.stop();
    fire(m.recorder);
    await expect(done).rejects.toThrow(text);
    expect(m.track.stop).toHaveBeenCalled();
    expect(m.close).toHaveBeenCalled();
  });

  it('releases the microphone when no recorder can be built, and goes on when metering fails', async () => {
    const m = fakeMedia();
    voiceDeps.newRecorder = () => {
      throw new DOMException('The MediaRecorder is unsupported on this platform', 'NotSupportedError');
    };
    await expect(startVoiceRecording(() => {})).rejects.toThrow('unsupported');
    expect(m.track.stop).toHaveBeenCalledTimes(1);
    expect(m.close).toHaveBeenCalledTimes(1);

    const n = fakeMedia();
    voiceDeps.newAudioContext = () => {
      throw new Error('no audio');
    };
    const rec = await startVoiceRecording(() => {});
    const done = rec.stop();
    n.recorder.onstop?.();
    expect((await done).waveform).toEqual(Array(48).fill(0));
  });

  it('cancel detaches the handlers, releases everything and blocks a later stop', async () => {
    const m = fakeMedia();
    const rec = await startVoiceRecording(() => {});
    rec.cancel();
    expect(m.recorder.onstop).toBeNull();
    expect(m.track.stop).toHaveBeenCalled();
    await expect(rec.stop()).rejects.toThrow('recorder already finished');
  });
});

describe('shared playback', () => {
  it('keeps one audio playing and cycles one speed 1 -> 1.5 -> 2 -> 1', () => {
    const a = { pause: vi.fn() } as unknown as HTMLAudioElement;
    const b = { pause: vi.fn() } as unknown as HTMLAudioElement;
    claimPlayback(a);
    claimPlayback(b);
    expect(a.pause).toHaveBeenCalledTimes(1);
    expect(b.pause).not.toHaveBeenCalled();
    expect(voicePlaybackRate()).toBe(1);
    expect([cycleVoiceRate(), cycleVoiceRate(), cycleVoiceRate()]).toEqual([1.5, 2, 1]);
  });
});
