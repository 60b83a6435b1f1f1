import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { CircuitBreaker } from './circuitBreaker';
import { setLogSink } from './log';
import { ReconnectController } from './reconnectController';
import { StateMachine } from './stateMachine';
import { runtimeWithRandom } from './testing/runtime';

beforeAll(() => setLogSink(() => undefined));
beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

function setup(opts: { random?: number[] | (() => number); getToken?: () => Promise<string | null> } = {}) {
  const sm = new StateMachine('desktop');
  const rt = runtimeWithRandom(opts.random ?? [0.5]);
  const breaker = new CircuitBreaker({}, rt);
  const created: number[] = [];
  const onAuthRequired = vi.fn();
  const rc = new ReconnectController({
    stateMachine: sm,
    breaker,
    getToken: opts.getToken ?? (async () => 'tok'),
    createSocket: () => created.push(Date.now()),
    onAuthRequired,
    runtime: rt,
  });
  return { sm, breaker, rc, created, onAuthRequired };
}

describe('ReconnectController back-off', () => {
  it.each([
    // random values, the delays they give from a reset: 500 + r * (3 * last - 500), capped at 30 s
    [
      [0, 0, 0],
      [500, 500, 500],
    ],
    [
      [1, 1, 1, 1, 1],
      [1500, 4500, 13500, 30000, 30000],
    ],
    [
      [0.5, 0.5],
      [1000, 1750],
    ],
  ])('random %j gives %j', (randoms, delays) => {
    const { rc } = setup({ random: randoms });
    expect(delays.map(() => Math.round(rc.nextBackoff()))).toEqual(delays);
  });

  it('a lost connection schedules the next attempt with back-off and fires retry', async () => {
    const { sm, rc, created } = setup({ random: [0.5] });
    rc.connect();
    await vi.advanceTimersByTimeAsync(0);
    sm.transition('connection_confirmed');
    rc.onConnectionLost();
    expect(sm.getState()).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(999);
    expect(created).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(created).toEqual([0, 1000]);
    expect(sm.getStateData()).toMatchObject({ state: 'connecting', retryCount: 1 });
  });

  it.each([
    ['back-off shorter than the server delay', [0, 0], 10000],
    ['jitter on the server delay', [0, 1], 15000],
  ])('sys:shutdown 10 s: %s', async (_, randoms, expected) => {
    const { sm, rc, created } = setup({ random: randoms });
    rc.connect();
    await vi.advanceTimersByTimeAsync(0);
    sm.transition('connection_confirmed');
    rc.noteServerDirectedDelay(10000);
    rc.onConnectionLost();
    await vi.advanceTimersByTimeAsync(expected - 1);
    expect(created).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(created).toHaveLength(2);
  });

  it('ten retries without confirmation open the circuit; with the breaker closed the back-off applies', async () => {
    const { sm, rc, created } = setup({ random: [0] });
    rc.connect();
    for (let i = 0; i < 11; i++) {
      await vi.advanceTimersByTimeAsync(0);
      rc.onAttemptFailed(new Error('Confirmation timeout'));
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(sm.getState()).toBe('connecting');
    expect(sm.getHistory().some((h) => h.state === 'circuit_open')).toBe(true);
    expect(created).toHaveLength(12);
  });

  it('an open breaker holds attempts until its reset', async () => {
    const { sm, rc, breaker, created } = setup({ random: [0] });
    rc.connect();
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 5; i++) breaker.recordFailure();
    rc.onAttemptFailed(new Error('x'));
    await vi.advanceTimersByTimeAsync(500);
    expect(sm.getState()).toBe('circuit_open');
    expect(created).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(59500);
    expect(created).toHaveLength(2);
    expect(sm.getState()).toBe('connecting');
  });
});

describe('ReconnectController token fetch', () => {
  it('a getToken that never settles fails the attempt after 15 s and counts a breaker failure', async () => {
    const { sm, rc, breaker, created } = setup({ getToken: () => new Promise(() => undefined) });
    rc.connect();
    await vi.advanceTimersByTimeAsync(15000);
    expect(breaker.getStats().failedRequests).toBe(1);
    expect(sm.getStateData().lastError?.message).toBe('getToken timed out after 15000ms (transient)');
    expect(sm.getState()).toBe('reconnecting');
    expect(created).toHaveLength(0);
  });

  it('no token: disconnect and the authentication-failure path', async () => {
    const { sm, rc, onAuthRequired, created } = setup({ getToken: async () => null });
    rc.connect();
    await vi.advanceTimersByTimeAsync(0);
    expect(sm.getState()).toBe('disconnected');
    expect(onAuthRequired).toHaveBeenCalledTimes(1);
    expect(created).toHaveLength(0);
  });

  it('a kick during the token fetch voids it and starts a new attempt at once', async () => {
    const resolvers: ((t: string) => void)[] = [];
    const { sm, rc, created } = setup({ getToken: () => new Promise<string>((r) => resolvers.push(r)) });
    rc.connect();
    await vi.advanceTimersByTimeAsync(0);
    rc.kickInFlightAttempt();
    expect(resolvers).toHaveLength(2);
    expect(sm.getStateData()).toMatchObject({ state: 'connecting', retryCount: 1 });
    resolvers[0]('old');
    await vi.advanceTimersByTimeAsync(0);
    expect(created).toHaveLength(0);
    resolvers[1]('new');
    await vi.advanceTimersByTimeAsync(0);
    expect(created).toHaveLength(1);
  });

  it('stop voids the attempt in flight', async () => {
    let resolve!: (t: string) => void;
    const { rc, created } = setup({ getToken: () => new Promise<string>((r) => (resolve = r)) });
    rc.connect();
    rc.stop();
    resolve('tok');
    await vi.advanceTimersByTimeAsync(0);
    expect(created).toHaveLength(0);
  });
});
