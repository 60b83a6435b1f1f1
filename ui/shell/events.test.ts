import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeHub, listenerRegistry, setTransport, type FakeHub } from './';
import { emitEvent, hardenUnlisten, oneShotUnlisten, onEvent, unlistenSafe } from './events';

describe('oneShotUnlisten', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const failing = (failures: number, mode: 'throw' | 'reject') => {
    const times: number[] = [];
    const start = Date.now();
    const fn = vi.fn(() => {
      times.push(Date.now() - start);
      if (times.length > failures) return undefined;
      if (mode === 'throw') throw new Error(`fail ${times.length}`);
      return Promise.reject(new Error(`fail ${times.length}`));
    });
    return { fn, times };
  };

  it.each([
    { mode: 'throw' as const, failures: 0, calls: [0], warned: false },
    { mode: 'throw' as const, failures: 2, calls: [0, 50, 300], warned: false },
    { mode: 'reject' as const, failures: 2, calls: [0, 50, 300], warned: false },
    { mode: 'throw' as const, failures: 99, calls: [0, 50, 300], warned: true },
    { mode: 'reject' as const, failures: 99, calls: [0, 50, 300], warned: true },
  ])('$mode failing $failures times: calls at $calls', async ({ mode, failures, calls, warned }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { fn, times } = failing(failures, mode);
    const off = oneShotUnlisten(fn);
    off();
    off();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(times).toEqual(calls);
    expect(warn).toHaveBeenCalledTimes(warned ? 1 : 0);
    if (warned) {
      expect(warn.mock.calls[0][0]).toBe('[söküm] abonelik sökülemedi — dinleyici sızdı');
      expect(String(warn.mock.calls[0][1])).toContain('fail 3');
    }
  });

  it('gives up with the scheduling error when scheduling throws', () => {
    const onGiveUp = vi.fn();
    const boom = new Error('no timers');
    oneShotUnlisten(
      () => {
        throw new Error('x');
      },
      {
        schedule: () => {
          throw boom;
        },
        onGiveUp,
      },
    )();
    expect(onGiveUp).toHaveBeenCalledExactlyOnceWith(boom);
  });
});

describe('hardenUnlisten', () => {
  const makeWin = (unregister: (e: string, id: number) => void) => ({
    __VELMORA_INTERNALS__: { eventListeners: { unregisterListener: unregister } as Record<string, unknown> },
  });

  it('wraps the registry once and says so on every call', () => {
    const own = vi.fn();
    const win = makeWin(own);
    expect(hardenUnlisten(win)).toBe(true);
    const wrapped = win.__VELMORA_INTERNALS__.eventListeners.unregisterListener;
    expect(hardenUnlisten(win)).toBe(true);
    expect(win.__VELMORA_INTERNALS__.eventListeners.unregisterListener).toBe(wrapped);
    expect(win.__VELMORA_INTERNALS__.eventListeners.__velmoraUnlistenShim).toBe(true);
    (wrapped as (e: string, id: number) => unknown)('ev', 7);
    expect(own).toHaveBeenCalledExactlyOnceWith('ev', 7);
  });

  it.each([
    ['no window', null],
    ['no internals', {}],
    ['no registry', { __VELMORA_INTERNALS__: {} }],
    ['no function', { __VELMORA_INTERNALS__: { eventListeners: { unregisterListener: 3 } } }],
    [
      'frozen registry',
      { __VELMORA_INTERNALS__: { eventListeners: Object.freeze({ unregisterListener() {} }) } },
    ],
  ])('returns false with %s', (_name, win) => {
    expect(hardenUnlisten(win)).toBe(false);
  });

  it('retries a throwing removal and returns nothing', async () => {
    vi.useFakeTimers();
    let n = 0;
    const own = vi.fn(function (this: unknown) {
      expect(this).toBe(win.__VELMORA_INTERNALS__.eventListeners);
      if (++n < 3) throw new Error('busy');
    });
    const win = makeWin(own);
    hardenUnlisten(win);
    const result = (
      win.__VELMORA_INTERNALS__.eventListeners.unregisterListener as (e: string, i: number) => unknown
    )('a', 1);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(400);
    expect(own).toHaveBeenCalledTimes(3);
    vi.useRealTimers();
  });

  it('covers the removals the shell does for listeners', async () => {
    const hub = createFakeHub();
    setTransport(hub.window('main'));
    expect(hardenUnlisten(window)).toBe(true);
    const off = await onEvent('x:y', () => {});
    expect(Object.keys(listenerRegistry().listeners)).toContain('x:y');
    off();
    await hub.flush();
    expect(listenerRegistry().listeners['x:y']).toBeUndefined();
    expect(hub.callsOf('plugin:event|unlisten').map((c) => c.args)).toEqual([
      { event: 'x:y', eventId: hub.callsOf('plugin:event|listen').length },
    ]);
  });
});

describe('event helpers over the shell', () => {
  let hub: FakeHub;
  beforeEach(() => {
    hub = createFakeHub();
    setTransport(hub.window('main'));
  });

  it('hands the payload alone to the handler, from every window', async () => {
    const got: unknown[] = [];
    await onEvent('chat:open', (p) => got.push(p));
    hub.emit('chat:open', { id: 1 });
    hub.emitTo('main', 'chat:open', { id: 2 });
    hub.emitTo('settings', 'chat:open', { id: 3 });
    emitEvent('chat:open', { id: 4 });
    await hub.flush();
    expect(got).toEqual([{ id: 1 }, { id: 2 }, { id: 4 }]);
  });

  it('rejects onEvent when listening fails; unlistenSafe ignores that promise', async () => {
    hub.handle('plugin:event|listen', () => {
      throw 'Command plugin:event|listen not allowed by ACL';
    });
    const p = onEvent('a', () => {});
    await expect(p).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(() => unlistenSafe(p)).not.toThrow();
    unlistenSafe(null);
    unlistenSafe(undefined);
  });

  it('swallows a failed emit', async () => {
    hub.handle('plugin:event|emit', () => {
      throw 'down';
    });
    expect(() => emitEvent('a', 1)).not.toThrow();
    await hub.flush();
  });

  it('unlistenSafe with a promise stops delivery once it resolves', async () => {
    const got: unknown[] = [];
    const p = onEvent('a', (x) => got.push(x));
    unlistenSafe(p);
    await p;
    await hub.flush();
    hub.emit('a', 1);
    await hub.flush();
    expect(got).toEqual([]);
  });
});
