// Websocket-to-polling fallback: websocket drops in a row make the next connections long-poll,
// and polling that keeps failing gives websocket another try.
import { createLogger } from './log';
import type { Runtime, TimerHandle } from './runtime';

export type TransportStrategy = 'auto' | 'websocket-only' | 'polling-only';
export type TransportName = 'websocket' | 'polling';

export interface TransportFallbackSettings {
  wsDropsBeforePolling: number;
  wsHealthyResetMs: number;
  pollingFailuresBeforeWsRetry: number;
}

export interface TransportState {
  strategy: TransportStrategy;
  activeTransport: TransportName | null;
  demotedToPolling: boolean;
  consecutiveWsDrops: number;
  consecutivePollingFailures: number;
}

export interface TransportOptions {
  transports: string[];
  upgrade: boolean;
  tryAllTransports: boolean;
}

export const FALLBACK_DEFAULTS: TransportFallbackSettings = {
  wsDropsBeforePolling: 2,
  wsHealthyResetMs: 60000,
  pollingFailuresBeforeWsRetry: 3,
};

// Only a failing transport counts; a close by either side on purpose does not.
const DROP_REASONS = new Set(['transport close', 'transport error', 'ping timeout', 'parse error']);

const log = createLogger('SocketClient');

export function transportName(name: unknown): TransportName | null {
  return name === 'websocket' || name === 'polling' ? name : null;
}

export class TransportFallback {
  private activeTransport: TransportName | null = null;
  private consecutiveWsDrops = 0;
  private demotedToPolling = false;
  private wsHealthyTimer: TimerHandle | null = null;
  private transportDropNoted = false;
  private consecutivePollingFailures = 0;

  constructor(
    private readonly strategy: TransportStrategy,
    private readonly settings: TransportFallbackSettings,
    private readonly rt: Runtime,
  ) {}

  /** Transport options of a new socket, which starts with no transport known and no drop noted. */
  beginSocket(): TransportOptions {
    this.activeTransport = null;
    this.transportDropNoted = false;
    const pollingOnly =
      this.strategy === 'polling-only' || (this.strategy === 'auto' && this.demotedToPolling);
    return this.strategy === 'websocket-only'
      ? { transports: ['websocket'], upgrade: false, tryAllTransports: false }
      : pollingOnly
        ? { transports: ['polling'], upgrade: false, tryAllTransports: false }
        : { transports: ['websocket', 'polling'], upgrade: true, tryAllTransports: true };
  }

  noteOpened(name: unknown): void {
    this.activeTransport = transportName(name);
  }

  noteUpgrade(name: unknown): void {
    this.activeTransport = transportName(name) ?? this.activeTransport;
  }

  /** A socket went away; only its first report counts. */
  noteDrop(reason: string): void {
    if (this.transportDropNoted) return;
    this.transportDropNoted = true;
    this.stop();
    if (this.strategy !== 'auto') return;
    if (this.demotedToPolling || this.activeTransport !== 'websocket' || !DROP_REASONS.has(reason)) return;
    this.consecutiveWsDrops++;
    if (this.consecutiveWsDrops >= this.settings.wsDropsBeforePolling) {
      log.warn(`${this.consecutiveWsDrops} websocket drops in a row; next connection uses polling`);
      this.demotedToPolling = true;
      this.consecutivePollingFailures = 0;
    }
  }

  countPollingFailure(): void {
    if (this.strategy !== 'auto' || !this.demotedToPolling) return;
    this.consecutivePollingFailures++;
    if (this.consecutivePollingFailures >= this.settings.pollingFailuresBeforeWsRetry) {
      log.info('Polling keeps failing; trying websocket again');
      this.demotedToPolling = false;
      this.consecutivePollingFailures = 0;
      this.consecutiveWsDrops = 0;
    }
  }

  /** A confirmed connection: a websocket that stays up long enough clears the drop streak. */
  noteConfirmed(stillConfirmed: () => boolean): void {
    this.stop();
    if (this.activeTransport === 'websocket') {
      this.wsHealthyTimer = this.rt.setTimeout(() => {
        this.wsHealthyTimer = null;
        if (stillConfirmed()) this.consecutiveWsDrops = 0;
      }, this.settings.wsHealthyResetMs);
    }
    this.consecutivePollingFailures = 0;
  }

  /** Drops on the previous network say nothing about the new one. */
  noteNetworkChanged(): void {
    if (this.consecutiveWsDrops > 0) this.consecutiveWsDrops = 0;
  }

  reset(): void {
    this.demotedToPolling = false;
    this.consecutiveWsDrops = 0;
    this.consecutivePollingFailures = 0;
    this.activeTransport = null;
  }

  /** Cancels the pending reset of the drop streak. */
  stop(): void {
    if (this.wsHealthyTimer !== null) {
      this.rt.clearTimeout(this.wsHealthyTimer);
      this.wsHealthyTimer = null;
    }
  }

  getState(): TransportState {
    return {
      strategy: this.strategy,
      activeTransport: this.activeTransport,
      demotedToPolling: this.demotedToPolling,
      consecutiveWsDrops: this.consecutiveWsDrops,
      consecutivePollingFailures: this.consecutivePollingFailures,
    };
  }
}
