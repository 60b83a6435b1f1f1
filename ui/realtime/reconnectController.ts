// Connection attempts with a bounded token fetch, decorrelated-jitter back-off and breaker waits.
import type { CircuitBreaker } from './circuitBreaker';
import { createLogger } from './log';
import { defaultRuntime, withTimeout, type Runtime, type TimerHandle } from './runtime';
import type { StateMachine } from './stateMachine';

export interface ReconnectOptions {
  stateMachine: StateMachine;
  breaker: CircuitBreaker;
  getToken: () => Promise<string | null>;
  createSocket: (token: string) => void;
  onAuthRequired: () => void;
  reconnectionDelay?: number;
  reconnectionDelayMax?: number;
  reconnectionAttempts?: number;
  getTokenTimeoutMs?: number;
  runtime?: Runtime;
}

const log = createLogger('ReconnectController');

export class ReconnectController {
  private readonly sm: StateMachine;
  private readonly breaker: CircuitBreaker;
  private readonly opts: ReconnectOptions;
  private readonly rt: Runtime;
  private readonly delay: number;
  private readonly delayMax: number;
  private readonly attempts: number;
  private readonly tokenTimeout: number;
  private attemptTimer: TimerHandle | null = null;
  private serverDirectedDelay: number | null = null;
  private attemptEpoch = 0;
  private lastBackoffMs: number;
  private isDestroyed = false;

  constructor(opts: ReconnectOptions) {
    this.opts = opts;
    this.sm = opts.stateMachine;
    this.breaker = opts.breaker;
    this.rt = opts.runtime ?? defaultRuntime;
    this.delay = opts.reconnectionDelay ?? 500;
    this.delayMax = opts.reconnectionDelayMax ?? 30000;
    this.attempts = opts.reconnectionAttempts ?? 10;
    this.tokenTimeout = opts.getTokenTimeoutMs ?? 15000;
    this.lastBackoffMs = this.delay;
  }

  connect(): void {
    this.cancelTimer();
    this.lastBackoffMs = this.delay;
    void this.attempt();
  }

  onConnectionLost(): void {
    if (this.isDestroyed) return;
    const state = this.sm.getState();
    if (state === 'confirmed') {
      this.sm.transition('connection_lost');
      this.lastBackoffMs = this.delay;
      this.scheduleAttempt();
    } else if (state === 'connecting' || state === 'waiting_for_confirm') {
      this.onAttemptFailed();
    } else if (state === 'reconnecting' && this.attemptTimer === null) {
      this.scheduleAttempt();
    }
  }

  onAttemptFailed(error?: Error): void {
    if (this.isDestroyed) return;
    const state = this.sm.getState();
    if (state === 'connecting' || state === 'waiting_for_confirm') {
      this.sm.transition('timeout', error ? { error } : undefined);
    }
    if (this.sm.getState() !== 'reconnecting') {
      if (this.sm.getState() === 'circuit_open' && this.attemptTimer === null) {
        this.scheduleAttempt(this.circuitWait());
      }
      return;
    }
    if (this.sm.getRetryCount() >= this.attempts) {
      this.sm.transition('max_retries');
      log.error(`Giving up after ${this.sm.getRetryCount()} retries; circuit open`);
      this.scheduleAttempt(this.circuitWait());
    } else {
      this.scheduleAttempt();
    }
  }

  noteServerDirectedDelay(ms: number | null | undefined): void {
    this.serverDirectedDelay = typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? ms : null;
  }

  clearServerDirectedDelay(): void {
    this.serverDirectedDelay = null;
  }

  kickInFlightAttempt(): void {
    if (this.isDestroyed || this.sm.getState() !== 'connecting') return;
    this.attemptEpoch++;
    this.cancelTimer();
    this.sm.transition('timeout');
    this.lastBackoffMs = this.delay;
    void this.attempt();
  }

  stop(): void {
    this.attemptEpoch++;
    this.cancelTimer();
    this.serverDirectedDelay = null;
  }

  destroy(): void {
    this.isDestroyed = true;
    this.stop();
  }

  hasPendingAttempt(): boolean {
    return this.attemptTimer !== null;
  }

  /** Next decorrelated-jitter delay; the retry count does not enter it. */
  nextBackoff(): number {
    const next = Math.min(
      this.delayMax,
      this.delay + this.rt.random() * (this.lastBackoffMs * 3 - this.delay),
    );
    this.lastBackoffMs = next;
    return next;
  }

  private circuitWait(): number | undefined {
    if (!this.breaker.isOpen()) return undefined;
    return this.breaker.getTimeUntilReset() || 50;
  }

  private scheduleAttempt(delay?: number): void {
    this.cancelTimer();
    let ms = delay ?? this.nextBackoff();
    const d = this.serverDirectedDelay;
    if (d !== null) ms = Math.max(ms, d + this.rt.random() * 0.5 * d);
    log.info(`Next attempt in ${Math.round(ms)}ms`);
    this.attemptTimer = this.rt.setTimeout(() => {
      this.attemptTimer = null;
      void this.attempt();
    }, ms);
  }

  private async attempt(): Promise<void> {
    if (this.isDestroyed) return;
    const epoch = this.attemptEpoch;
    const state = this.sm.getState();
    if (state === 'connecting' || state === 'waiting_for_confirm' || state === 'confirmed') return;
    if (this.breaker.isOpen()) {
      if (this.sm.getState() === 'reconnecting') this.sm.transition('max_retries');
      this.scheduleAttempt(this.breaker.getTimeUntilReset() || 50);
      return;
    }
    if (state === 'circuit_open') this.sm.transition('circuit_reset');
    else if (state === 'reconnecting') this.sm.transition('retry');
    else this.sm.transition('connect');

    let token: string | null;
    try {
      token = await this.fetchToken();
    } catch (err) {
      if (this.isDestroyed || epoch !== this.attemptEpoch) return;
      const error = err instanceof Error ? err : new Error(String(err));
      this.breaker.recordFailure(error);
      this.onAttemptFailed(error);
      return;
    }
    if (this.isDestroyed || epoch !== this.attemptEpoch) return;
    if (token === null || token === undefined || token === '') {
      if (this.sm.canTransition('disconnect')) this.sm.transition('disconnect');
      this.opts.onAuthRequired();
      return;
    }
    if (this.sm.getState() !== 'connecting') return;
    try {
      this.opts.createSocket(token);
    } catch (err) {
      const error = err instanceof Error ? err : new Error(String(err));
      this.breaker.recordFailure(error);
      this.onAttemptFailed(error);
    }
  }

  private cancelTimer(): void {
    if (this.attemptTimer !== null) {
      this.rt.clearTimeout(this.attemptTimer);
      this.attemptTimer = null;
    }
  }

  private fetchToken(): Promise<string | null> {
    const bound = this.tokenTimeout;
    const fetch = this.opts.getToken();
    if (bound <= 0) return fetch;
    return withTimeout(
      this.rt,
      fetch,
      bound,
      () => new Error(`getToken timed out after ${bound}ms (transient)`),
    );
  }
}
