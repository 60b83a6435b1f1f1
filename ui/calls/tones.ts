// The call-tone player of one window: ringtone, ringback and busy tone, each looping through a
// gain of its own. A tone this window cannot play is handed to the main window (`tone:fallback`),
// which never hands it on. The generation counter keeps a slow load from starting a stale tone.
import { useEffect } from 'react';
import { emitEvent } from '../shell/events';
import { TONE_URLS, type ToneKind } from '../app/tones';

export const TONE_GAIN: Readonly<Record<ToneKind, number>> = { ringtone: 0.7, ringback: 0.5, busy: 0.5 };
export const RESUME_LIMIT_MS = 1500;

export interface ToneDeps {
  createContext(): AudioContext;
  fetchBytes(url: string): Promise<ArrayBuffer>;
  emit(name: string, payload: unknown): void;
  log(line: string, error?: unknown): void;
  urls: Readonly<Record<ToneKind, string>>;
}

class ToneError extends Error {
  readonly reason: string;
  readonly detail: unknown;
  constructor(reason: string, detail?: unknown) {
    super(reason);
    this.reason = reason;
    this.detail = detail;
  }
}

export function createTonePlayer(deps: ToneDeps) {
  let wanted: ToneKind | null = null;
  let generation = 0;
  let playing: { source: AudioBufferSourceNode; gain: GainNode } | null = null;
  let context: AudioContext | null = null;
  let host = false;
  const decoded = new Map<ToneKind, AudioBuffer>();
  const loads = new Map<ToneKind, Promise<AudioBuffer>>();

  const ctx = (): AudioContext => {
    if (context) return context;
    try {
      context = deps.createContext();
      return context;
    } catch (error) {
      deps.log('[callTones] AudioContext kurulamadı:', error);
      throw new ToneError('context-yok', error);
    }
  };

  const load = (c: AudioContext, kind: ToneKind): Promise<AudioBuffer> => {
    const cached = decoded.get(kind);
    if (cached) return Promise.resolve(cached);
    let pending = loads.get(kind);
    if (!pending) {
      pending = deps
        .fetchBytes(deps.urls[kind])
        .then((bytes) => c.decodeAudioData(bytes))
        .then((buffer) => {
          decoded.set(kind, buffer);
          return buffer;
        })
        .finally(() => loads.delete(kind));
      loads.set(kind, pending);
    }
    return pending;
  };

  const resume = (c: AudioContext): Promise<void> =>
    new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('resume-timeout')), RESUME_LIMIT_MS);
      c.resume().then(
        () => {
          clearTimeout(timer);
          resolve();
        },
        (error: unknown) => {
          clearTimeout(timer);
          reject(error instanceof Error ? error : new Error(String(error)));
        },
      );
    });

  const stopPlaying = () => {
    if (!playing) return;
    const { source, gain } = playing;
    playing = null;
    try {
      source.stop();
    } catch {
      // never started or already stopped
    }
    try {
      source.disconnect();
      gain.disconnect();
    } catch {
      // already disconnected
    }
  };

  const fail = (kind: ToneKind, error: unknown) => {
    const reason = error instanceof ToneError ? error.reason : 'start';
    const cause = error instanceof ToneError ? error.detail : error;
    deps.log(`[callTones] ${kind} çalınamadı (${reason})${host ? ' (fallback-host)' : ''}:`, cause);
    if (!host) deps.emit('tone:fallback', { kind });
  };

  const start = async (kind: ToneKind, gen: number) => {
    try {
      const c = ctx();
      if (c.state !== 'running') {
        try {
          await resume(c);
        } catch (error) {
          if (gen === generation) throw new ToneError('resume-reddi', error);
          return;
        }
      }
      let buffer: AudioBuffer;
      try {
        buffer = await load(c, kind);
      } catch (error) {
        if (gen === generation) throw new ToneError('decode', error);
        return;
      }
      if (gen !== generation) return;
      if (c.state !== 'running') throw new ToneError('state-askıda');
      try {
        const source = c.createBufferSource();
        source.buffer = buffer;
        source.loop = true;
        const gain = c.createGain();
        gain.gain.value = TONE_GAIN[kind];
        source.connect(gain);
        gain.connect(c.destination);
        source.start();
        playing = { source, gain };
      } catch (error) {
        throw new ToneError('start', error);
      }
    } catch (error) {
      fail(kind, error);
    }
  };

  return {
    switchTo(kind: ToneKind | null): Promise<void> {
      if (kind === wanted) return Promise.resolve();
      wanted = kind;
      generation += 1;
      stopPlaying();
      return kind ? start(kind, generation) : Promise.resolve();
    },
    markFallbackHost() {
      host = true;
    },
    get wanted() {
      return wanted;
    },
  };
}

const player = createTonePlayer({
  createContext: () => new AudioContext(),
  fetchBytes: (url) => fetch(url).then((r) => r.arrayBuffer()),
  emit: (name, payload) => emitEvent(name, payload),
  log: (line, error) => console.warn(line, error),
  urls: TONE_URLS,
});

/** The main window plays the tones other windows could not. */
export function markToneFallbackHost(): void {
  player.markFallbackHost();
}

/** While the calling view is shown, this window plays the tone (none: silence). */
export function useTone(kind: ToneKind | null): void {
  useEffect(() => {
    void player.switchTo(kind);
  }, [kind]);
  useEffect(() => () => void player.switchTo(null), []);
}
