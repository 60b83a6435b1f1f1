import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLogSink } from '../log';
import { WebLifecycleAdapter } from './webLifecycle';
import { WebNetworkAdapter, type ConnectionInfo, type NetworkEnvironment } from './webNetwork';

beforeAll(() => setLogSink(() => undefined));
beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

function env(opts: { status?: number; delayMs?: number; connection?: ConnectionInfo | null } = {}) {
  const listeners = new Map<string, () => void>();
  const requests: { url: string; init: RequestInit | undefined }[] = [];
  const e: NetworkEnvironment & {
    online: boolean;
    visible: boolean;
    fire(t: string): void;
    requests: typeof requests;
  } = {
    online: true,
    visible: true,
    isOnline: () => e.online,
    isVisible: () => e.visible,
    connection: opts.connection ?? null,
    addWindowListener: (t, fn) => listeners.set(t, fn),
    removeWindowListener: (t) => listeners.delete(t),
    fetch: (async (url: string, init?: RequestInit) => {
      requests.push({ url, init });
      await new Promise((r) => setTimeout(r, opts.delayMs ?? 40));
      if (init?.signal?.aborted) throw new Error('aborted');
      return new Response(null, { status: opts.status ?? 200 });
    }) as typeof fetch,
    fire: (t) => listeners.get(t)?.(),
    requests,
  };
  return e;
}

describe('WebNetworkAdapter', () => {
  it.each([
    ['a 405 answer still measures', 405, 40],
    ['a 200 answer measures', 200, 40],
    ['a 500 answer fails: 1000 without an estimate', 500, 1000],
  ])('%s', async (_, status, expected) => {
    const e = env({ status });
    const a = new WebNetworkAdapter({ healthUrl: 'https://acme.velmora.test/api/v1/health', env: e });
    const p = a.measureLatency();
    await vi.advanceTimersByTimeAsync(40);
    await expect(p).resolves.toBe(expected);
    expect(e.requests[0].init).toMatchObject({ method: 'HEAD', cache: 'no-store', credentials: 'omit' });
  });

  it('a probe that hangs is aborted after 5 s and the connection estimate is used', async () => {
    const e = env({ delayMs: 60000, connection: { rtt: 150 } });
    const a = new WebNetworkAdapter({ healthUrl: 'https://h/api/v1/health', env: e });
    const p = a.measureLatency();
    await vi.advanceTimersByTimeAsync(60000);
    await expect(p).resolves.toBe(150);
  });

  it('probes every 30 s only while online and visible, reporting after each', async () => {
    const e = env();
    const a = new WebNetworkAdapter({ healthUrl: 'https://h/api/v1/health', env: e });
    const reports: number[] = [];
    a.onStatusChange((s) => reports.push(s.latency));
    expect(e.requests).toHaveLength(1);
    e.visible = false;
    await vi.advanceTimersByTimeAsync(60000);
    expect(e.requests).toHaveLength(1);
    e.visible = true;
    await vi.advanceTimersByTimeAsync(30040);
    expect(e.requests).toHaveLength(2);
    expect(reports).toEqual([40]);
    a.destroy();
    await vi.advanceTimersByTimeAsync(60000);
    expect(e.requests).toHaveLength(2);
  });

  it('an offline page reports offline with latency 0 whatever was measured', async () => {
    const e = env();
    const a = new WebNetworkAdapter({ healthUrl: 'https://h/api/v1/health', env: e });
    const p = a.measureLatency();
    await vi.advanceTimersByTimeAsync(40);
    await p;
    e.online = false;
    const seen: unknown[] = [];
    a.onStatusChange((s) => seen.push(s));
    e.fire('offline');
    expect(seen).toEqual([{ online: false, quality: 'offline', latency: 0, connectionType: 'unknown' }]);
    await expect(a.getStatus()).resolves.toMatchObject({ online: false, latency: 0 });
  });

  it.each([
    [{ type: 'wifi', effectiveType: '4g', rtt: 50 }, 'excellent', 'wifi'],
    [{ type: 'cellular', effectiveType: '4g', rtt: 150 }, 'good', 'cellular'],
    [{ type: 'ethernet', effectiveType: '3g', rtt: 10 }, 'fair', 'ethernet'],
    [{ type: 'bluetooth', effectiveType: 'slow-2g' }, 'poor', 'unknown'],
    [{ effectiveType: '5g', rtt: 400 }, 'fair', 'unknown'],
    [null, 'good', 'unknown'],
  ] as const)('connection %j is %s over %s', async (connection, quality, type) => {
    const a = new WebNetworkAdapter({ env: env({ connection: connection as ConnectionInfo | null }) });
    await expect(a.getStatus()).resolves.toMatchObject({ online: true, quality, connectionType: type });
  });

  it('without a URL nothing is sent and the estimate is the measurement', async () => {
    const e = env({ connection: { rtt: 80 } });
    const a = new WebNetworkAdapter({ env: e });
    await expect(a.measureLatency()).resolves.toBe(80);
    expect(e.requests).toHaveLength(0);
  });
});

describe('WebLifecycleAdapter', () => {
  it('maps visibility to active and background and does not bind activity', () => {
    let handler: (() => void) | null = null;
    const doc = {
      visibilityState: 'visible',
      addEventListener: (_: string, fn: () => void) => (handler = fn),
      removeEventListener: () => (handler = null),
    };
    const a = new WebLifecycleAdapter(doc);
    expect(a.bindsActivity).toBe(false);
    expect(a.getCurrentState()).toBe('active');
    const seen: string[] = [];
    const off = a.onStateChange((s) => seen.push(s));
    doc.visibilityState = 'hidden';
    handler!();
    expect(seen).toEqual(['background']);
    off();
    expect(handler).toBeNull();
  });
});
