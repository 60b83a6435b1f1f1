// Circuit breaker over connection attempts: five failures in a row make reconnects wait a minute.
import { createLogger } from './log';
import { defaultRuntime, type Runtime, type TimerHandle } from './runtime';

export type BreakerState = 'closed' | 'open' | 'half_open';

export interface BreakerSettings {
  failureThreshold: number;
  timeout: number;
}

export interface BreakerStats {
  state: BreakerState;
  totalRequests: number;
  successfulRequests: number;
  failedRequests: number;
  consecutiveFailures: number;
  consecutiveSuccesses: number;
  lastFailureTime: number | null;
  lastSuccessTime: number | null;
  stateChangedAt: number;
}

export const DEFAULT_BREAKER_SETTINGS: BreakerSettings = { failureThreshold: 5, timeout: 60000 };

const log = createLogger('CircuitBreaker');

export class CircuitBreaker {
  private readonly settings: BreakerSettings;
  private stats: BreakerStats;
  private resetTimer: TimerHandle | null = null;
  private readonly listeners = new Set<(s: BreakerStats) => void>();

  constructor(
    settings: Partial<BreakerSettings> = {},
    private readonly rt: Runtime = defaultRuntime,
  ) {
    this.settings = { ...DEFAULT_BREAKER_SETTINGS, ...settings };
    this.stats = this.freshStats();
  }

  recordSuccess(): void {
    const s = this.stats;
    s.totalRequests++;
    s.successfulRequests++;
    s.lastSuccessTime = this.rt.now();
    s.consecutiveFailures = 0;
    s.consecutiveSuccesses++;
    if (s.state === 'half_open') this.setState('closed');
    this.notify();
  }

  recordFailure(error?: unknown): void {
    const s = this.stats;
    s.totalRequests++;
    s.failedRequests++;
    s.lastFailureTime = this.rt.now();
    s.consecutiveSuccesses = 0;
    s.consecutiveFailures++;
    if (s.state === 'closed' && s.consecutiveFailures >= this.settings.failureThreshold) {
      log.warn(
        `Opening after ${s.consecutiveFailures} consecutive failures`,
        error instanceof Error ? error.message : error,
      );
      this.setState('open');
    } else if (s.state === 'half_open') {
      this.setState('open');
    }
    this.notify();
  }

  getState(): BreakerState {
    this.applyTimeout();
    return this.stats.state;
  }

  isOpen(): boolean {
    return this.getState() === 'open';
  }

  isClosed(): boolean {
    return this.stats.state === 'closed';
  }

  isHalfOpen(): boolean {
    return this.stats.state === 'half_open';
  }

  getTimeUntilReset(): number {
    if (this.stats.state !== 'open') return 0;
    return Math.max(0, this.stats.stateChangedAt + this.settings.timeout - this.rt.now());
  }

  getStats(): BreakerStats {
    return { ...this.stats };
  }

  reset(): void {
    this.cancelTimer();
    this.stats = this.freshStats();
    this.notify();
  }

  forceOpen(): void {
    if (this.stats.state !== 'open') {
      this.setState('open');
      this.notify();
    }
  }

  forceHalfOpen(): void {
    if (this.stats.state === 'open') {
      this.setState('half_open');
      this.notify();
    }
  }

  onStateChanged(listener: (s: BreakerStats) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  destroy(): void {
    this.cancelTimer();
    this.listeners.clear();
  }

  private applyTimeout(): void {
    if (this.stats.state === 'open' && this.rt.now() - this.stats.stateChangedAt >= this.settings.timeout) {
      this.setState('half_open');
      this.notify();
    }
  }

  private setState(next: BreakerState): void {
    const s = this.stats;
    log.info(`${s.state} -> ${next}`);
    s.state = next;
    s.stateChangedAt = this.rt.now();
    s.consecutiveFailures = 0;
    s.consecutiveSuccesses = 0;
    this.cancelTimer();
    if (next === 'open') {
      this.resetTimer = this.rt.setTimeout(() => {
        this.resetTimer = null;
        if (this.stats.state === 'open') {
          this.setState('half_open');
          this.notify();
        }
      }, this.settings.timeout);
    }
  }

  private notify(): void {
    const stats = this.getStats();
    for (const l of [...this.listeners]) {
      try {
        l(stats);
      } catch (err) {
        log.error('Listener threw', err);
      }
    }
  }

  private cancelTimer(): void {
    if (this.resetTimer !== null) {
      this.rt.clearTimeout(this.resetTimer);
      this.resetTimer = null;
    }
  }

  private freshStats(): BreakerStats {
    return {
      state: 'closed',
      totalRequests: 0,
      successfulRequests: 0,
      failedRequests: 0,
      consecutiveFailures: 0,
      consecutiveSuccesses: 0,
      lastFailureTime: null,
      lastSuccessTime: null,
      stateChangedAt: this.rt.now(),
    };
  }
}
