// Access-token renewal ahead of expiry, with jitter and a few transient retries.
import { createLogger } from './log';
import { defaultRuntime, sleep, type Runtime, type TimerHandle } from './runtime';

export interface RefreshResult {
  success: boolean;
  accessToken?: string;
  expiresInMs?: number;
  error?: string;
  retryable?: boolean;
}

export type RefreshFunction = () => Promise<RefreshResult>;

export interface TokenManagerSettings {
  refreshThreshold: number;
  refreshRetryDelay: number;
  maxRefreshRetries: number;
  jitterRange: number;
}

export const DEFAULT_TOKEN_SETTINGS: TokenManagerSettings = {
  refreshThreshold: 300000,
  refreshRetryDelay: 5000,
  maxRefreshRetries: 3,
  jitterRange: 60000,
};

const log = createLogger('TokenManager');

export class TokenManager {
  private readonly settings: TokenManagerSettings;
  private refreshTimer: TimerHandle | null = null;
  private refreshRetryCount = 0;
  private refreshPromise: Promise<boolean> | null = null;
  private refreshFunction: RefreshFunction | null = null;
  private onTokenRefreshed: ((token: string) => void) | null = null;
  private onAuthFailure: ((error: string | undefined) => void) | null = null;
  private isDestroyed = false;

  constructor(
    settings: Partial<TokenManagerSettings> = {},
    private readonly rt: Runtime = defaultRuntime,
  ) {
    this.settings = { ...DEFAULT_TOKEN_SETTINGS, ...settings };
  }

  setRefreshFunction(fn: RefreshFunction): void {
    this.refreshFunction = fn;
  }

  onRefreshed(cb: (token: string) => void): void {
    this.onTokenRefreshed = cb;
  }

  onFailure(cb: (error: string | undefined) => void): void {
    this.onAuthFailure = cb;
  }

  isRefreshing(): boolean {
    return this.refreshPromise !== null;
  }

  refresh(): Promise<boolean> {
    if (this.isDestroyed) return Promise.resolve(false);
    if (!this.refreshFunction) {
      log.error('No refresh function set');
      return Promise.resolve(false);
    }
    if (this.refreshPromise) return this.refreshPromise;
    const p = this.renew().finally(() => {
      if (this.refreshPromise === p) this.refreshPromise = null;
    });
    this.refreshPromise = p;
    return p;
  }

  scheduleProactiveRefresh(msUntilExpiry: number): void {
    this.clearTimer();
    const jitter = (this.rt.random() * 2 - 1) * this.settings.jitterRange;
    const delay = msUntilExpiry - this.settings.refreshThreshold + jitter;
    const run = (): void => {
      this.refreshTimer = null;
      this.refresh().catch((err: unknown) => log.error('Proactive refresh failed', err));
    };
    if (delay <= 0) {
      run();
      return;
    }
    log.info(`Proactive refresh in ${Math.round(delay)}ms`);
    this.refreshTimer = this.rt.setTimeout(run, delay);
  }

  cancelScheduledRefresh(): void {
    this.clearTimer();
    this.refreshRetryCount = 0;
  }

  destroy(): void {
    this.isDestroyed = true;
    this.cancelScheduledRefresh();
    this.onTokenRefreshed = null;
    this.onAuthFailure = null;
  }

  private async renew(): Promise<boolean> {
    if (this.isDestroyed || !this.refreshFunction) return false;
    let result: RefreshResult | null = null;
    try {
      result = await this.refreshFunction();
    } catch (err) {
      log.warn('Refresh function threw', err);
    }
    if (this.isDestroyed) return false;
    if (result?.success && result.accessToken) {
      this.refreshRetryCount = 0;
      this.onTokenRefreshed?.(result.accessToken);
      if (typeof result.expiresInMs === 'number' && result.expiresInMs > 0) {
        this.scheduleProactiveRefresh(result.expiresInMs);
      }
      return true;
    }
    if (result && result.retryable === false) {
      this.refreshRetryCount = 0;
      log.error('Token refresh refused', result.error);
      this.onAuthFailure?.(result.error);
      return false;
    }
    this.refreshRetryCount++;
    if (this.refreshRetryCount < this.settings.maxRefreshRetries) {
      await sleep(this.rt, this.settings.refreshRetryDelay);
      return this.renew();
    }
    this.refreshRetryCount = 0;
    log.warn('Token refresh failed after retries; session kept');
    return false;
  }

  private clearTimer(): void {
    if (this.refreshTimer !== null) {
      this.rt.clearTimeout(this.refreshTimer);
      this.refreshTimer = null;
    }
  }
}
