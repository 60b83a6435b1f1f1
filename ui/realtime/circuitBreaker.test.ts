import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { CircuitBreaker } from './circuitBreaker';
import { setLogSink } from './log';

beforeAll(() => setLogSink(() => undefined));
beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

const failTimes = (b: CircuitBreaker, n: number) => {
  for (let i = 0; i < n; i++) b.recordFailure(new Error(`f${i}`));
};

describe('CircuitBreaker', () => {
  it('opens at the fifth consecutive failure and counts down a minute to half-open', () => {
    const b = new CircuitBreaker();
    failTimes(b, 4);
    expect(b.getState()).toBe('closed');
    b.recordFailure();
    expect(b.isOpen()).toBe(true);
    expect(b.getTimeUntilReset()).toBe(60000);
    vi.advanceTimersByTime(15000);
    expect(b.getTimeUntilReset()).toBe(45000);
    vi.advanceTimersByTime(45000);
    expect(b.getState()).toBe('half_open');
    expect(b.getTimeUntilReset()).toBe(0);
  });

  it('a success in between restarts the count', () => {
    const b = new CircuitBreaker();
    failTimes(b, 4);
    b.recordSuccess();
    failTimes(b, 4);
    expect(b.getState()).toBe('closed');
  });

  it.each([
    ['success closes', (b: CircuitBreaker) => b.recordSuccess(), 'closed'],
    ['failure reopens', (b: CircuitBreaker) => b.recordFailure(), 'open'],
  ] as const)('half-open: %s', (_, act, expected) => {
    const b = new CircuitBreaker();
    failTimes(b, 5);
    b.forceHalfOpen();
    expect(b.isHalfOpen()).toBe(true);
    act(b);
    expect(b.getState()).toBe(expected);
    if (expected === 'open') expect(b.getTimeUntilReset()).toBe(60000);
  });

  it('the time-out rule applies on reading state even without the timer', () => {
    const b = new CircuitBreaker();
    failTimes(b, 5);
    vi.setSystemTime(Date.now() + 60000);
    expect(b.isHalfOpen()).toBe(false);
    expect(b.isOpen()).toBe(false);
    expect(b.isHalfOpen()).toBe(true);
  });

  it('reports statistics to listeners and reset starts afresh', () => {
    const b = new CircuitBreaker();
    const seen: string[] = [];
    b.onStateChanged((s) => seen.push(s.state));
    failTimes(b, 5);
    expect(b.getStats()).toMatchObject({
      totalRequests: 5,
      failedRequests: 5,
      consecutiveFailures: 0,
      state: 'open',
    });
    expect(seen.at(-1)).toBe('open');
    b.reset();
    expect(b.getStats()).toMatchObject({ state: 'closed', totalRequests: 0, lastFailureTime: null });
    vi.advanceTimersByTime(120000);
    expect(b.getState()).toBe('closed');
  });
});
