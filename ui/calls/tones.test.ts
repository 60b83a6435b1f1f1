import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createTonePlayer, type ToneDeps } from './tones';

// An audio context that records what was started, with decoding held until the test releases it.
function fakeContext(state: AudioContextState = 'running') {
  const started: number[] = [];
  const decodes: { resolve: (b: AudioBuffer) => void }[] = [];
  const ctx = {
    state,
    destination: {},
    resume: vi.fn(async () => {
      ctx.state = 'running';
    }),
    decodeAudioData: vi.fn(() => new Promise<AudioBuffer>((resolve) => decodes.push({ resolve }))),
    createBufferSource: () => {
      const node = {
        buffer: null as unknown,
        loop: false,
        connect: vi.fn(),
        disconnect: vi.fn(),
        start: vi.fn(() => started.push(node.buffer as number)),
        stop: vi.fn(),
      };
      return node;
    },
    createGain: () => ({ gain: { value: 0 }, connect: vi.fn(), disconnect: vi.fn() }),
  };
  return { ctx, started, decodes };
}

function setup(state: AudioContextState = 'running', throws = false) {
  const f = fakeContext(state);
  const emits: unknown[] = [];
  const deps: ToneDeps = {
    createContext: () => {
      if (throws) throw new Error('no audio');
      return f.ctx as unknown as AudioContext;
    },
    fetchBytes: async () => new ArrayBuffer(4),
    emit: (name, payload) => emits.push({ name, payload }),
    log: () => {},
    urls: { ringtone: 'r.wav', ringback: 'b.wav', busy: 'x.wav' },
  };
  return { ...f, emits, player: createTonePlayer(deps) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('tone player', () => {
  it('never starts a ringtone that was switched off while it decoded', async () => {
    const t = setup();
    const play = t.player.switchTo('ringtone');
    await vi.advanceTimersByTimeAsync(0);
    await t.player.switchTo(null);
    t.decodes[0].resolve(1 as unknown as AudioBuffer);
    await play;
    expect(t.started).toEqual([]);
  });

  it('plays a decoded tone in a loop and decodes each kind once', async () => {
    const t = setup();
    const first = t.player.switchTo('ringback');
    await vi.advanceTimersByTimeAsync(0);
    t.decodes[0].resolve(7 as unknown as AudioBuffer);
    await first;
    expect(t.started).toEqual([7]);
    await t.player.switchTo(null);
    await t.player.switchTo('ringback');
    expect(t.started).toEqual([7, 7]);
    expect(t.ctx.decodeAudioData).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a context that cannot be made', 'running', true],
    ['a context whose resume never answers', 'suspended', false],
  ] as const)('hands the tone to the main window after %s', async (_name, state, throws) => {
    const t = setup(state, throws);
    if (!throws) t.ctx.resume.mockImplementation(() => new Promise(() => {}));
    const play = t.player.switchTo('ringtone');
    await vi.advanceTimersByTimeAsync(1500);
    await play;
    expect(t.emits).toEqual([{ name: 'tone:fallback', payload: { kind: 'ringtone' } }]);
  });

  it('as the fallback host asks nobody else', async () => {
    const t = setup('running', true);
    t.player.markFallbackHost();
    await t.player.switchTo('busy');
    expect(t.emits).toEqual([]);
  });
});
