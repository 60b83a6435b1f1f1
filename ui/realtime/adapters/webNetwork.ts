// Online state and link quality of the page, with a periodic HEAD probe of the health endpoint.
import { createLogger } from '../log';
import { defaultRuntime, type Runtime, type TimerHandle } from '../runtime';
import type { ConnectionType, NetworkAdapter, NetworkQuality, NetworkStatus } from './types';

export interface ConnectionInfo {
  type?: string;
  effectiveType?: string;
  rtt?: number;
  addEventListener?(type: 'change', fn: () => void): void;
  removeEventListener?(type: 'change', fn: () => void): void;
}

export interface NetworkEnvironment {
  isOnline(): boolean;
  isVisible(): boolean;
  connection: ConnectionInfo | null;
  addWindowListener(type: 'online' | 'offline', fn: () => void): void;
  removeWindowListener(type: 'online' | 'offline', fn: () => void): void;
  fetch: typeof globalThis.fetch;
}

export interface WebNetworkOptions {
  healthUrl?: string;
  probeIntervalMs?: number;
  env?: NetworkEnvironment;
  runtime?: Runtime;
}

export const PROBE_TIMEOUT_MS = 5000;
const log = createLogger('WebNetworkAdapter');

export function browserNetworkEnvironment(): NetworkEnvironment {
  const nav = globalThis.navigator as (Navigator & { connection?: ConnectionInfo }) | undefined;
  return {
    isOnline: () => globalThis.navigator?.onLine !== false,
    isVisible: () => globalThis.document?.visibilityState !== 'hidden',
    connection: nav?.connection ?? null,
    addWindowListener: (t, fn) => globalThis.addEventListener?.(t, fn),
    removeWindowListener: (t, fn) => globalThis.removeEventListener?.(t, fn),
    fetch: (...args) => globalThis.fetch(...args),
  };
}

function mapType(type: string | undefined): ConnectionType {
  return type === 'wifi' || type === 'cellular' || type === 'ethernet' ? type : 'unknown';
}

function qualityOf(latency: number, effectiveType: string | undefined): NetworkQuality {
  if (effectiveType === '4g') return latency < 100 ? 'excellent' : 'good';
  if (effectiveType === '3g') return 'fair';
  if (effectiveType === '2g' || effectiveType === 'slow-2g') return 'poor';
  if (latency === 0) return 'good';
  if (latency < 100) return 'excellent';
  if (latency < 300) return 'good';
  if (latency < 1000) return 'fair';
  return 'poor';
}

export class WebNetworkAdapter implements NetworkAdapter {
  private readonly env: NetworkEnvironment;
  private readonly rt: Runtime;
  private readonly healthUrl: string;
  private readonly probeIntervalMs: number;
  private readonly callbacks = new Set<(s: NetworkStatus) => void>();
  private lastLatency = 0;
  private probeTimer: TimerHandle | null = null;
  private listening = false;
  private readonly onOnline = (): void => this.report();
  private readonly onOffline = (): void => this.report();
  private readonly onConnChange = (): void => this.report();

  constructor(opts: WebNetworkOptions = {}) {
    this.env = opts.env ?? browserNetworkEnvironment();
    this.rt = opts.runtime ?? defaultRuntime;
    this.healthUrl = opts.healthUrl ?? '';
    this.probeIntervalMs = opts.probeIntervalMs ?? 30000;
    this.env.addWindowListener('online', this.onOnline);
    this.env.addWindowListener('offline', this.onOffline);
    this.env.connection?.addEventListener?.('change', this.onConnChange);
    this.listening = true;
  }

  async getStatus(): Promise<NetworkStatus> {
    return this.buildStatus();
  }

  onStatusChange(callback: (status: NetworkStatus) => void): () => void {
    this.callbacks.add(callback);
    if (this.callbacks.size === 1) this.startProbing();
    return () => {
      if (this.callbacks.delete(callback) && this.callbacks.size === 0) this.stopProbing();
    };
  }

  async measureLatency(url: string = this.healthUrl): Promise<number> {
    const estimate = this.estimate();
    if (!url) return this.lastLatency || estimate || 0;
    const controller = new AbortController();
    const timer = this.rt.setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS);
    const started = this.rt.now();
    try {
      const res = await this.env.fetch(url, {
        method: 'HEAD',
        cache: 'no-store',
        credentials: 'omit',
        signal: controller.signal,
      });
      if (!res.ok && res.status !== 405) throw new Error(`Health probe answered ${res.status}`);
      this.lastLatency = Math.round(this.rt.now() - started);
      return this.lastLatency;
    } catch (err) {
      log.warn('Health probe failed', err instanceof Error ? err.message : err);
      if (estimate > 0) {
        this.lastLatency = estimate;
        return estimate;
      }
      return this.lastLatency || 1000;
    } finally {
      this.rt.clearTimeout(timer);
    }
  }

  destroy(): void {
    this.stopProbing();
    if (this.listening) {
      this.env.removeWindowListener('online', this.onOnline);
      this.env.removeWindowListener('offline', this.onOffline);
      this.env.connection?.removeEventListener?.('change', this.onConnChange);
      this.listening = false;
    }
    this.callbacks.clear();
  }

  private estimate(): number {
    const rtt = this.env.connection?.rtt;
    return typeof rtt === 'number' && Number.isFinite(rtt) && rtt > 0 ? rtt : 0;
  }

  private buildStatus(): NetworkStatus {
    if (!this.env.isOnline())
      return { online: false, quality: 'offline', latency: 0, connectionType: 'unknown' };
    const conn = this.env.connection;
    const connectionType = conn ? mapType(conn.type) : 'unknown';
    const latency = this.lastLatency !== 0 ? this.lastLatency : this.estimate();
    return { online: true, quality: qualityOf(latency, conn?.effectiveType), latency, connectionType };
  }

  private report(): void {
    const status = this.buildStatus();
    for (const cb of [...this.callbacks]) {
      try {
        cb(status);
      } catch (err) {
        log.error('Status callback threw', err);
      }
    }
  }

  private startProbing(): void {
    void this.measureLatency();
    if (this.probeIntervalMs <= 0 || this.probeTimer !== null) return;
    this.probeTimer = this.rt.setInterval(() => {
      if (!this.env.isOnline() || !this.env.isVisible()) return;
      void this.measureLatency().then(() => this.report());
    }, this.probeIntervalMs);
  }

  private stopProbing(): void {
    if (this.probeTimer !== null) {
      this.rt.clearInterval(this.probeTimer);
      this.probeTimer = null;
    }
  }
}
