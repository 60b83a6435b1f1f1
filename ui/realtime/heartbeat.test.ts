import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { HeartbeatManager, qualityFromLatency } from './heartbeat';
import { setLogSink } from './log';

beforeAll(() => setLogSink(() => undefined));
beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

function beats(settings = {}) {
  const hb = new HeartbeatManager('desktop', settings);
  const sends: number[] = [];
  const timeouts: number[] = [];
  hb.onHeartbeatSend = (ts) => sends.push(ts);
  hb.onPongTimeout = () => timeouts.push(Date.now());
  // Answer every beat at once unless the test says otherwise.
  return { hb, sends, timeouts };
}

function answerAll(hb: HeartbeatManager, latency = 0) {
  hb.onPongReceived = null;
  const orig = hb.onHeartbeatSend!;
  hb.onHeartbeatSend = (ts, act) => {
    orig(ts, act);
    setTimeout(() => hb.receivePong(ts), latency);
  };
}

describe('HeartbeatManager cadence', () => {
  it('after conn:ready with a 20 s server cadence: 0, 3, 6 s, then every 20 s', () => {
    const { hb, sends } = beats();
    answerAll(hb);
    hb.setServerHeartbeatInterval(20000);
    hb.start();
    vi.advanceTimersByTime(70000);
    expect(sends).toEqual([0, 3000, 6000, 26000, 46000, 66000]);
  });

  it.each([
    ['refused below 5 s', 4000, 20000],
    ['refused when not a number', Number.NaN, 20000],
    ['cleared when absent', null, null],
    ['taken at 5 s', 5000, 5000],
  ] as const)('server cadence %s', (_, value, expected) => {
    const { hb } = beats();
    hb.setServerHeartbeatInterval(20000);
    hb.setServerHeartbeatInterval(value);
    expect(hb.getServerHeartbeatInterval()).toBe(expected);
  });

  it('in background the beats are twice the server cadence apart when that is shorter', () => {
    const { hb, sends } = beats({ initialPhaseEnabled: false });
    answerAll(hb);
    hb.setServerHeartbeatInterval(20000);
    hb.setBackgroundMode(true);
    hb.start();
    vi.advanceTimersByTime(80000);
    expect(sends).toEqual([0, 40000, 80000]);
  });

  it('a 50 ms answer moves the profile to excellent', () => {
    const { hb } = beats();
    answerAll(hb, 50);
    hb.start();
    vi.advanceTimersByTime(100);
    expect(hb.getAverageLatency()).toBe(50);
    expect(hb.getConfig()).toMatchObject({
      networkQuality: 'excellent',
      interval: 30000,
      pongTimeout: 25000,
    });
  });

  it('a change of profile never pushes the pending beat later', () => {
    const { hb, sends } = beats({ initialPhaseEnabled: false });
    answerAll(hb);
    hb.start();
    vi.advanceTimersByTime(5000);
    // Good (25 s) to poor (15 s) at 5 s: the beat due at 25 s comes at 20 s.
    hb.updateNetworkStatus({ online: true, quality: 'poor', latency: 2000, connectionType: 'wifi' });
    vi.advanceTimersByTime(15000);
    expect(sends).toEqual([0, 20000]);
    // Poor to offline (60 s): the beat due at 35 s stays there.
    hb.updateNetworkStatus({ online: true, quality: 'offline', latency: 0, connectionType: 'wifi' });
    vi.advanceTimersByTime(15000);
    expect(sends).toEqual([0, 20000, 35000]);
  });

  it.each([
    [0, 'good'],
    [50, 'excellent'],
    [150, 'good'],
    [500, 'fair'],
    [1500, 'poor'],
  ] as const)('latency %i ms is %s', (ms, q) => expect(qualityFromLatency(ms)).toBe(q));
});

describe('HeartbeatManager answers', () => {
  it('no answer within the wait re-enters the rapid phase and reports a time-out', () => {
    const { hb, timeouts } = beats();
    hb.start();
    vi.advanceTimersByTime(19999);
    expect(timeouts).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(timeouts).toEqual([20000]);
    expect(hb.isInInitialValidationPhase()).toBe(true);
  });

  it('keeps the answer wait running when beats come faster than the wait (dead link detected)', () => {
    const { hb, sends, timeouts } = beats();
    hb.setServerHeartbeatInterval(5000);
    hb.start();
    vi.advanceTimersByTime(20000);
    // Beats at 0, 3, 6, 11, 16 s never re-arm the 20 s wait started by the first one.
    expect(sends.slice(0, 5)).toEqual([0, 3000, 6000, 11000, 16000]);
    expect(timeouts).toEqual([20000]);
  });

  it('an answer ends the wait; the next beat arms a fresh one', () => {
    const { hb, timeouts } = beats({ initialPhaseEnabled: false });
    hb.start();
    vi.advanceTimersByTime(10000);
    hb.receivePong(Date.now());
    vi.advanceTimersByTime(35000);
    expect(timeouts).toEqual([45000]);
  });

  it('back to the foreground while running: a beat at once whose answer must come within 5 s', () => {
    const { hb, sends, timeouts } = beats({ initialPhaseEnabled: false });
    answerAll(hb);
    hb.start();
    hb.setBackgroundMode(true);
    vi.advanceTimersByTime(10000);
    hb.onHeartbeatSend = (ts) => sends.push(ts);
    hb.setBackgroundMode(false);
    expect(sends).toEqual([0, 10000]);
    vi.advanceTimersByTime(5000);
    expect(timeouts).toEqual([15000]);
  });

  it('two activity changes 2 s apart force one extra beat, carrying the new state', () => {
    const hb = new HeartbeatManager('desktop', { initialPhaseEnabled: false });
    const acts: [number, string | null][] = [];
    hb.onHeartbeatSend = (ts, act) => acts.push([ts, act]);
    hb.start();
    vi.advanceTimersByTime(1000);
    hb.setActivityState('idle');
    vi.advanceTimersByTime(2000);
    hb.setActivityState('active');
    expect(acts).toEqual([
      [0, null],
      [1000, 'idle'],
    ]);
    expect(hb.getActivityState()).toBe('active');
  });

  it('stop cancels both timers and a later start runs the rapid phase again', () => {
    const { hb, sends, timeouts } = beats();
    hb.start();
    hb.stop();
    vi.advanceTimersByTime(60000);
    expect(sends).toEqual([0]);
    expect(timeouts).toEqual([]);
    hb.start();
    expect(hb.isInInitialValidationPhase()).toBe(true);
  });
});
