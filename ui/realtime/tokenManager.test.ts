import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLogSink } from './log';
import { runtimeWithRandom } from './testing/runtime';
import { TokenManager, type RefreshResult } from './tokenManager';

beforeAll(() => setLogSink(() => undefined));
beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

const OK: RefreshResult = { success: true, accessToken: 't', expiresInMs: 0 };

describe('TokenManager', () => {
  it.each([
    ['10 min, no jitter', 600000, 0.5, 300000],
    ['10 min, -60 s jitter', 600000, 0, 240000],
    ['10 min, +60 s jitter', 600000, 1, 360000],
    ['4 min: at once', 240000, 0.5, 0],
  ])('proactive renewal for %s', async (_, expiry, random, at) => {
    const tm = new TokenManager({}, runtimeWithRandom([random]));
    const fn = vi.fn(async () => OK);
    tm.setRefreshFunction(fn);
    tm.scheduleProactiveRefresh(expiry);
    await vi.advanceTimersByTimeAsync(Math.max(0, at - 1));
    expect(fn).toHaveBeenCalledTimes(at === 0 ? 1 : 0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it('a refresh function that throws: three calls 5 s apart, false, no failure report', async () => {
    const tm = new TokenManager();
    const calls: number[] = [];
    tm.setRefreshFunction(async () => {
      calls.push(Date.now());
      throw new Error('network');
    });
    const onFailure = vi.fn();
    tm.onFailure(onFailure);
    const p = tm.refresh();
    await vi.advanceTimersByTimeAsync(20000);
    await expect(p).resolves.toBe(false);
    expect(calls).toEqual([0, 5000, 10000]);
    expect(onFailure).not.toHaveBeenCalled();
  });

  it('a definitive refusal reports the failure once', async () => {
    const tm = new TokenManager();
    const fn = vi.fn(async (): Promise<RefreshResult> => ({
      success: false,
      error: 'revoked',
      retryable: false,
    }));
    tm.setRefreshFunction(fn);
    const onFailure = vi.fn();
    tm.onFailure(onFailure);
    await expect(tm.refresh()).resolves.toBe(false);
    expect(fn).toHaveBeenCalledTimes(1);
    expect(onFailure).toHaveBeenCalledTimes(1);
  });

  it('concurrent callers share one renewal; a success schedules the next one from its expiry', async () => {
    const tm = new TokenManager({}, runtimeWithRandom([0.5]));
    let release!: (r: RefreshResult) => void;
    const fn = vi.fn(() => new Promise<RefreshResult>((r) => (release = r)));
    tm.setRefreshFunction(fn);
    const a = tm.refresh();
    const b = tm.refresh();
    expect(a).toBe(b);
    expect(tm.isRefreshing()).toBe(true);
    release({ success: true, accessToken: 'new', expiresInMs: 600000 });
    await expect(a).resolves.toBe(true);
    expect(tm.isRefreshing()).toBe(false);
    await vi.advanceTimersByTimeAsync(300000);
    expect(fn).toHaveBeenCalledTimes(2);
  });

  it('without a refresh function or after destroy: false', async () => {
    const tm = new TokenManager();
    await expect(tm.refresh()).resolves.toBe(false);
    tm.setRefreshFunction(async () => OK);
    tm.destroy();
    await expect(tm.refresh()).resolves.toBe(false);
  });
});
