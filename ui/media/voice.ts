// Voice messages: recording with a live level meter, the waveform that travels with the message,
// the recorder's phase rules, and the one playback speed and playing audio shared by the page.

export const VOICE_MIME = 'audio/mp4';
export const VOICE_BITRATE = 32_000;
export const VOICE_TIMESLICE_MS = 1000;
export const VOICE_MIN_MS = 1000;
export const VOICE_MAX_MS = 300_000;
export const VOICE_FILE_NAME = 'Sesli mesaj.m4a';
export const WAVEFORM_LENGTH = 48;
export const LEVEL_INTERVAL_MS = 70;
export const ANALYSER_FFT_SIZE = 256;
export const METER_BARS = 32;
export const STRIP_TICK_MS = 200;
export const REMAINING_FROM_MS = 10_000;
export const TOO_SHORT_CLOSE_MS = 900;
export const PLAYBACK_RATES = [1, 1.5, 2] as const;
export const BAR_WIDTH = 2.5;
export const BAR_GAP = 2;

export interface VoiceRecording {
  file: File;
  durationMs: number;
  waveform: number[];
  previewUrl: string;
}

// ---- recorder phases ----

export type RecorderPhase = 'idle' | 'recording' | 'preview';
export type RecorderEvent =
  { type: 'start' | 'cancel' | 'send' | 'error' } | { type: 'stop' | 'interrupt' | 'tick'; elapsed: number };
export type RecorderEffect = 'too-short' | 'auto-stop' | 'discard';

export function voiceRecorderStep(
  phase: RecorderPhase,
  event: RecorderEvent,
): { phase: RecorderPhase; effect?: RecorderEffect } {
  switch (event.type) {
    case 'start':
      return phase === 'idle' ? { phase: 'recording' } : { phase };
    case 'stop':
    case 'interrupt':
      if (phase !== 'recording') return { phase };
      return event.elapsed < VOICE_MIN_MS ? { phase: 'idle', effect: 'too-short' } : { phase: 'preview' };
    case 'tick':
      return phase === 'recording' && event.elapsed >= VOICE_MAX_MS
        ? { phase: 'preview', effect: 'auto-stop' }
        : { phase };
    case 'cancel':
    case 'error':
      return phase === 'idle' ? { phase } : { phase: 'idle', effect: 'discard' };
    case 'send':
      return phase === 'preview' ? { phase: 'idle' } : { phase };
  }
}

// ---- pure helpers ----

function bucketBounds(i: number, len: number, n: number): [number, number] {
  const from = Math.floor((i * len) / n);
  return [from, Math.max(from + 1, Math.floor(((i + 1) * len) / n))];
}

/** The 48 values of a message's waveform: bucket averages scaled so the loudest reads 100. */
export function waveformOf(levels: readonly number[], n = WAVEFORM_LENGTH): number[] {
  if (levels.length === 0) return new Array<number>(n).fill(0);
  const avgs = Array.from({ length: n }, (_, i) => {
    const [from, to] = bucketBounds(i, levels.length, n);
    const part = levels.slice(from, to);
    return part.length ? part.reduce((a, b) => a + b, 0) / part.length : 0;
  });
  const top = Math.max(...avgs);
  if (!(top > 0)) return new Array<number>(n).fill(0);
  return avgs.map((a) => Math.min(100, Math.max(0, Math.round((a / top) * 100))));
}

/** Keeps the largest value of each bucket when there are more values than bars. */
export function bucketMaxima(values: readonly number[], bars: number): number[] {
  if (values.length <= bars) return [...values];
  return Array.from({ length: bars }, (_, i) => {
    const [from, to] = bucketBounds(i, values.length, bars);
    return Math.max(...values.slice(from, to));
  });
}

export function barsThatFit(width: number): number {
  return Math.max(1, Math.floor((width + BAR_GAP) / (BAR_WIDTH + BAR_GAP)));
}

/** m:ss of whole seconds; negative or missing times read 0:00. */
export function voiceTimeText(ms: number | null | undefined): string {
  const secs = typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  return `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, '0')}`;
}

export function meterHeight(level: number): number {
  return Math.round(4 + level * 96);
}

/** Input level of one analyser frame of unsigned time-domain bytes. */
export function levelOf(bytes: ArrayLike<number>): number {
  if (bytes.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < bytes.length; i += 1) {
    const v = (bytes[i] - 128) / 128;
    sum += v * v;
  }
  return Math.min(1, Math.sqrt(sum / bytes.length) * 2.5);
}

// ---- replaceable browser pieces ----

interface RecorderLike {
  state?: string;
  ondataavailable: ((e: { data: Blob }) => void) | null;
  onstop: (() => void) | null;
  onerror: ((e: unknown) => void) | null;
  start(timeslice?: number): void;
  stop(): void;
}

interface AudioContextLike {
  createMediaStreamSource(stream: MediaStream): { connect(node: unknown): void };
  createAnalyser(): { fftSize: number; getByteTimeDomainData(bytes: Uint8Array): void };
  close(): Promise<void> | void;
}

export const voiceDeps = {
  getUserMedia: (c: MediaStreamConstraints): Promise<MediaStream> => navigator.mediaDevices.getUserMedia(c),
  newAudioContext: (): AudioContextLike | null => {
    const Ctor =
      typeof window === 'undefined'
        ? undefined
        : ((window as unknown as { AudioContext?: new () => AudioContextLike }).AudioContext ??
          (window as unknown as { webkitAudioContext?: new () => AudioContextLike }).webkitAudioContext);
    return Ctor ? new Ctor() : null;
  },
  newRecorder: (stream: MediaStream, options: MediaRecorderOptions): RecorderLike =>
    new MediaRecorder(stream, options) as unknown as RecorderLike,
  recorderSupports: (mime: string): boolean =>
    typeof MediaRecorder !== 'undefined' &&
    typeof MediaRecorder.isTypeSupported === 'function' &&
    MediaRecorder.isTypeSupported(mime),
  now: () => Date.now(),
  createObjectURL: (blob: Blob) => URL.createObjectURL(blob),
  revokeObjectURL: (url: string) => URL.revokeObjectURL(url),
  newAudio: (src: string): HTMLAudioElement => new Audio(src),
  warn: (text: string) => console.warn(text),
};

let warned = false;

export function canRecordVoice(): boolean {
  let ok = false;
  try {
    ok = voiceDeps.recorderSupports(VOICE_MIME);
  } catch {
    ok = false;
  }
  if (!ok && !warned) {
    warned = true;
    voiceDeps.warn(
      `[voice] MediaRecorder ${VOICE_MIME} desteklemiyor — mikrofon düğmesi gizlendi (kontrat AAC-yalnız, plan §4.1)`,
    );
  }
  return ok;
}

// ---- recording ----

export interface VoiceRecorderHandle {
  startedAt: number;
  stop(): Promise<VoiceRecording>;
  cancel(): void;
}

export async function startVoiceRecording(onLevel: (level: number) => void): Promise<VoiceRecorderHandle> {
  const stream = await voiceDeps.getUserMedia({ audio: true });
  const startedAt = voiceDeps.now();
  const levels: number[] = [];
  let ctx: AudioContextLike | null = null;
  let meter: ReturnType<typeof setInterval> | null = null;
  try {
    ctx = voiceDeps.newAudioContext();
    if (ctx) {
      const analyser = ctx.createAnalyser();
      analyser.fftSize = ANALYSER_FFT_SIZE;
      ctx.createMediaStreamSource(stream).connect(analyser);
      const bytes = new Uint8Array(ANALYSER_FFT_SIZE / 2);
      meter = setInterval(() => {
        try {
          analyser.getByteTimeDomainData(bytes);
          const level = levelOf(bytes);
          levels.push(level);
          onLevel(level);
        } catch {
          // A meter that fails mid-way only costs the levels.
        }
      }, LEVEL_INTERVAL_MS);
    }
  } catch {
    // Recording goes on without a meter.
  }

  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    if (meter !== null) clearInterval(meter);
    try {
      void Promise.resolve(ctx?.close()).catch(() => {});
    } catch {
      // Closing a broken context changes nothing.
    }
    for (const track of stream.getTracks()) track.stop();
  };

  let recorder: RecorderLike;
  try {
    recorder = voiceDeps.newRecorder(stream, { mimeType: VOICE_MIME, audioBitsPerSecond: VOICE_BITRATE });
  } catch (e) {
    release();
    throw e;
  }
  const chunks: Blob[] = [];
  recorder.ondataavailable = (e) => {
    if (e.data && e.data.size > 0) chunks.push(e.data);
  };
  try {
    recorder.start(VOICE_TIMESLICE_MS);
  } catch (e) {
    release();
    throw e;
  }

  let finished = false;
  return {
    startedAt,
    stop() {
      if (finished) return Promise.reject(new Error('recorder already finished'));
      finished = true;
      const durationMs = voiceDeps.now() - startedAt;
      return new Promise<VoiceRecording>((resolve, reject) => {
        recorder.onstop = () => {
          release();
          const blob = new Blob(chunks, { type: VOICE_MIME });
          const file = new File([blob], VOICE_FILE_NAME, { type: VOICE_MIME });
          resolve({
            file,
            durationMs,
            waveform: waveformOf(levels),
            previewUrl: voiceDeps.createObjectURL(blob),
          });
        };
        recorder.onerror = () => {
          release();
          reject(new Error('recorder error'));
        };
        try {
          recorder.stop();
        } catch (e) {
          release();
          reject(e instanceof Error ? e : new Error(String(e)));
        }
      });
    },
    cancel() {
      if (finished) return;
      finished = true;
      recorder.ondataavailable = null;
      recorder.onstop = null;
      recorder.onerror = null;
      try {
        recorder.stop();
      } catch {
        // The recording is thrown away either way.
      }
      release();
    },
  };
}

// ---- shared playback ----

let playing: HTMLAudioElement | null = null;
let rateIndex = 0;
const rateListeners = new Set<() => void>();

/** Makes this the one audio playing on the page, pausing any other. */
export function claimPlayback(audio: HTMLAudioElement): void {
  if (playing && playing !== audio) playing.pause();
  playing = audio;
}

export function releasePlayback(audio: HTMLAudioElement): void {
  if (playing === audio) playing = null;
}

/** Plays `audio` as the page's one playing audio; a refused start calls `onRefused`. */
export function playVoiceAudio(audio: HTMLAudioElement, onRefused: () => void): void {
  claimPlayback(audio);
  void audio.play()?.catch(onRefused);
}

/** Pauses `audio` and gives up its claim on the page's playback. */
export function stopVoiceAudio(audio: HTMLAudioElement): void {
  audio.pause();
  releasePlayback(audio);
}

export interface VoiceAudioEvents {
  /** The played share (0–1) and the element's own length once it knows it, else null. */
  progress(share: number, elementMs: number | null): void;
  playing(playing: boolean): void;
  /** Played to the end; the element is back at its start. */
  ended(): void;
}

/**
 * Opens a voice message's audio and reports its progress, start and pause; at the end it
 * rewinds. `fallbackMs` is the length to measure against until the element knows its own.
 */
export function openVoiceAudio(url: string, fallbackMs: number, on: VoiceAudioEvents): HTMLAudioElement {
  const el = voiceDeps.newAudio(url);
  el.ontimeupdate = () => {
    const elementMs = Number.isFinite(el.duration) && el.duration > 0 ? el.duration * 1000 : null;
    const whole = elementMs ?? fallbackMs;
    on.progress(whole > 0 ? Math.min(1, (el.currentTime * 1000) / whole) : 0, elementMs);
  };
  el.onplay = () => on.playing(true);
  el.onpause = () => on.playing(false);
  el.onended = () => {
    el.currentTime = 0;
    on.ended();
    on.playing(false);
  };
  return el;
}

export function voicePlaybackRate(): number {
  return PLAYBACK_RATES[rateIndex];
}

export function cycleVoiceRate(): number {
  rateIndex = (rateIndex + 1) % PLAYBACK_RATES.length;
  for (const fn of [...rateListeners]) fn();
  return PLAYBACK_RATES[rateIndex];
}

export function subscribeVoiceRate(fn: () => void): () => void {
  rateListeners.add(fn);
  return () => rateListeners.delete(fn);
}

/** Back to the page's first state (tests). */
export function resetVoicePlayback(): void {
  playing = null;
  rateIndex = 0;
  warned = false;
}
