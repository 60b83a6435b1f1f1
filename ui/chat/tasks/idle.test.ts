import { describe, expect, it, vi } from 'vitest';
import { afterFrameThenIdle, IDLE_TIMEOUT_MS, NO_IDLE_DELAY_MS } from './idle';

function fakeHost(withIdle: boolean) {
  const frames: (() => void)[] = [];
  const idles: { cb: () => void; timeout?: number }[] = [];
  const host = {
    requestAnimationFrame: (cb: () => void) => frames.push(cb),
    cancelAnimationFrame: vi.fn(),
    setTimeout: (cb: () => void, ms: number) => setTimeout(cb, ms),
    clearTimeout: (id: unknown) => clearTimeout(id as ReturnType<typeof setTimeout>),
    ...(withIdle
      ? {
          requestIdleCallback: (cb: () => void, o?: { timeout: number }) =>
            idles.push({ cb, timeout: o?.timeout }),
          cancelIdleCallback: vi.fn(),
        }
      : {}),
  };
  return { host, frames, idles };
}

describe('afterFrameThenIdle', () => {
  it('waits for the frame, then for an idle callback bounded by the time-out', () => {
    const { host, frames, idles } = fakeHost(true);
    const run = vi.fn();
    afterFrameThenIdle(run, host);
    expect(idles).toHaveLength(0);
    frames[0]();
    expect(idles).toEqual([{ cb: run, timeout: IDLE_TIMEOUT_MS }]);
    expect(run).not.toHaveBeenCalled();
  });

  it('falls back to a short timer where idle callbacks do not exist (the Linux web view)', () => {
    vi.useFakeTimers();
    try {
      const { host, frames } = fakeHost(false);
      const run = vi.fn();
      afterFrameThenIdle(run, host);
      frames[0]();
      vi.advanceTimersByTime(NO_IDLE_DELAY_MS - 1);
      expect(run).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(run).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([true, false])(
    'cancelling after the frame stops the pending run (idle callbacks: %s)',
    (withIdle) => {
      vi.useFakeTimers();
      try {
        const { host, frames, idles } = fakeHost(withIdle);
        const run = vi.fn();
        const cancel = afterFrameThenIdle(run, host);
        frames[0]();
        cancel();
        vi.advanceTimersByTime(IDLE_TIMEOUT_MS);
        if (withIdle) expect(host.cancelIdleCallback).toHaveBeenCalledWith(idles.length);
        expect(run).not.toHaveBeenCalled();
      } finally {
        vi.useRealTimers();
      }
    },
  );

  it('cancelling before the frame cancels the frame', () => {
    const { host } = fakeHost(true);
    afterFrameThenIdle(vi.fn(), host)();
    expect(host.cancelAnimationFrame).toHaveBeenCalledWith(1);
  });
});
