// Application-level heartbeat: adaptive cadence, round-trip tracking and dead-link detection.
import { createLogger } from './log';
import { defaultRuntime, type Runtime, type TimerHandle } from './runtime';
import type { NetworkQuality, NetworkStatus } from './adapters/types';

export type ActivityState = 'active' | 'idle';

export interface HeartbeatSettings {
  adaptiveEnabled: boolean;
  minInterval: number;
  maxInterval: number;
  latencyWindowSize: number;
  initialPhaseEnabled: boolean;
  initialPhaseHeartbeats: number;
  initialPhaseInterval: number;
}

export interface HeartbeatConfig {
  networkQuality: NetworkQuality;
  interval: number;
  pongTimeout: number;
  isBackground: boolean;
}

export const DEFAULT_HEARTBEAT_SETTINGS: HeartbeatSettings = {
  adaptiveEnabled: true,
  minInterval: 15000,
  maxInterval: 60000,
  latencyWindowSize: 5,
  initialPhaseEnabled: true,
  initialPhaseHeartbeats: 2,
  initialPhaseInterval: 3000,
};

export const HEARTBEAT_PROFILES: Readonly<Record<NetworkQuality, { interval: number; pongTimeout: number }>> =
  {
    excellent: { interval: 30000, pongTimeout: 25000 },
    good: { interval: 25000, pongTimeout: 20000 },
    fair: { interval: 20000, pongTimeout: 15000 },
    poor: { interval: 15000, pongTimeout: 12000 },
    offline: { interval: 60000, pongTimeout: 45000 },
  };
export const BACKGROUND_PROFILE = { interval: 45000, pongTimeout: 30000 };
export const IMMEDIATE_PONG_TIMEOUT = 5000;
export const MIN_SERVER_INTERVAL = 5000;
export const ACTIVITY_BEAT_SPACING = 5000;

export function qualityFromLatency(avg: number): NetworkQuality {
  if (avg === 0) return 'good';
  if (avg < 100) return 'excellent';
  if (avg < 300) return 'good';
  if (avg < 1000) return 'fair';
  return 'poor';
}

const log = createLogger('HeartbeatManager');

export class HeartbeatManager {
  onHeartbeatSend: ((ts: number, activity: ActivityState | null) => void) | null = null;
  onPongReceived: ((latency: number) => void) | null = null;
  onPongTimeout: (() => void) | null = null;

  private readonly settings: HeartbeatSettings;
  private isRunning = false;
  private isBackground = false;
  private heartbeatTimer: TimerHandle | null = null;
  private pongTimer: TimerHandle | null = null;
  private nextBeatAt = 0;
  private serverIntervalMs: number | null = null;
  private lastPingTime = 0;
  private lastPongTime = 0;
  private latencyHistory: number[] = [];
  private isInInitialPhase = false;
  private initialPhaseCount = 0;
  private activityState: ActivityState | null = null;
  private lastForcedActivityHbAt = Number.NEGATIVE_INFINITY;
  private currentConfig: HeartbeatConfig;

  constructor(
    readonly deviceType: string,
    settings: Partial<HeartbeatSettings> = {},
    private readonly rt: Runtime = defaultRuntime,
  ) {
    this.settings = { ...DEFAULT_HEARTBEAT_SETTINGS, ...settings };
    this.currentConfig = this.profileFor('good', false);
  }

  start(): void {
    if (this.isRunning) return;
    this.isRunning = true;
    if (this.settings.initialPhaseEnabled) {
      this.isInInitialPhase = true;
      this.initialPhaseCount = 0;
    }
    this.sendBeat();
  }

  stop(): void {
    this.isRunning = false;
    this.clearBeatTimer();
    this.clearPongTimer();
    this.isInInitialPhase = false;
    this.initialPhaseCount = 0;
  }

  destroy(): void {
    this.stop();
    this.onHeartbeatSend = null;
    this.onPongReceived = null;
    this.onPongTimeout = null;
  }

  receivePong(ts?: number): void {
    const now = this.rt.now();
    this.lastPongTime = now;
    this.clearPongTimer();
    const latency = typeof ts === 'number' && Number.isFinite(ts) ? now - ts : now - this.lastPingTime;
    this.latencyHistory.push(latency);
    while (this.latencyHistory.length > this.settings.latencyWindowSize) this.latencyHistory.shift();
    if (this.settings.adaptiveEnabled) this.rederiveQuality();
    this.onPongReceived?.(latency);
  }

  updateNetworkStatus(status: NetworkStatus): void {
    if (!this.settings.adaptiveEnabled) return;
    if (status.quality !== this.currentConfig.networkQuality) {
      this.currentConfig = this.profileFor(status.quality, this.isBackground);
      this.reschedule();
    }
  }

  setBackgroundMode(on: boolean): void {
    if (on === this.isBackground) return;
    this.isBackground = on;
    if (on) {
      this.currentConfig = this.profileFor(this.currentConfig.networkQuality, true);
      this.reschedule();
      return;
    }
    if (this.settings.adaptiveEnabled) this.rederiveQuality();
    else this.currentConfig = this.profileFor(this.currentConfig.networkQuality, false);
    if (this.isRunning) {
      this.sendImmediateHeartbeat();
      return;
    }
    this.reschedule();
  }

  sendImmediateHeartbeat(): void {
    if (!this.isRunning) return;
    this.clearBeatTimer();
    this.clearPongTimer();
    const now = this.rt.now();
    this.lastPingTime = now;
    this.onHeartbeatSend?.(now, this.activityState);
    this.armPongTimer(IMMEDIATE_PONG_TIMEOUT);
    this.scheduleNext();
  }

  setActivityState(state: ActivityState): void {
    if (state === this.activityState) return;
    this.activityState = state;
    const now = this.rt.now();
    if (this.isRunning && now - this.lastForcedActivityHbAt >= ACTIVITY_BEAT_SPACING) {
      this.lastForcedActivityHbAt = now;
      this.clearBeatTimer();
      this.sendBeat();
    }
  }

  setServerHeartbeatInterval(ms: number | null | undefined): void {
    let next: number | null;
    if (ms === null || ms === undefined) next = null;
    else if (typeof ms === 'number' && Number.isFinite(ms) && ms >= MIN_SERVER_INTERVAL) next = ms;
    else {
      log.warn(`Refusing server heartbeat interval ${String(ms)}; keeping ${String(this.serverIntervalMs)}`);
      return;
    }
    if (next === this.serverIntervalMs) return;
    this.serverIntervalMs = next;
    log.info(`Server heartbeat interval: ${String(next)}`);
    this.reschedule();
  }

  getConfig(): HeartbeatConfig {
    return { ...this.currentConfig };
  }

  getAverageLatency(): number {
    if (this.latencyHistory.length === 0) return 0;
    return this.latencyHistory.reduce((a, b) => a + b, 0) / this.latencyHistory.length;
  }

  getLastPongTime(): number {
    return this.lastPongTime;
  }

  getActivityState(): ActivityState | null {
    return this.activityState;
  }

  getServerHeartbeatInterval(): number | null {
    return this.serverIntervalMs;
  }

  isInInitialValidationPhase(): boolean {
    return this.isInInitialPhase;
  }

  /** Interval between regular beats with the current profile and server cadence. */
  getAdjustedInterval(): number {
    const { minInterval, maxInterval } = this.settings;
    let interval = Math.min(maxInterval, Math.max(minInterval, this.currentConfig.interval));
    if (this.serverIntervalMs !== null) {
      interval = Math.min(interval, this.serverIntervalMs * (this.isBackground ? 2 : 1));
    }
    return interval;
  }

  private sendBeat(): void {
    if (!this.isRunning) return;
    const now = this.rt.now();
    this.lastPingTime = now;
    this.onHeartbeatSend?.(now, this.activityState);
    // An outstanding answer wait keeps running: re-arming it on every beat would never let it
    // expire when the beat interval is shorter than the wait.
    if (this.pongTimer === null) this.armPongTimer(this.currentConfig.pongTimeout);
    this.scheduleNext();
  }

  private scheduleNext(): void {
    this.clearBeatTimer();
    let delay: number;
    if (this.isInInitialPhase) {
      delay = this.settings.initialPhaseInterval;
      this.initialPhaseCount++;
      if (this.initialPhaseCount >= this.settings.initialPhaseHeartbeats) this.isInInitialPhase = false;
    } else {
      delay = this.getAdjustedInterval();
    }
    this.armBeatTimer(delay);
  }

  private reschedule(): void {
    if (!this.isRunning || this.heartbeatTimer === null) return;
    const left = Math.max(0, this.nextBeatAt - this.rt.now());
    const interval = this.isInInitialPhase ? this.settings.initialPhaseInterval : this.getAdjustedInterval();
    this.clearBeatTimer();
    this.armBeatTimer(Math.min(left, interval));
  }

  private armBeatTimer(delay: number): void {
    this.nextBeatAt = this.rt.now() + delay;
    this.heartbeatTimer = this.rt.setTimeout(() => {
      this.heartbeatTimer = null;
      this.sendBeat();
    }, delay);
  }

  private armPongTimer(ms: number): void {
    this.pongTimer = this.rt.setTimeout(() => {
      this.pongTimer = null;
      if (!this.isRunning) return;
      log.warn(`No heartbeat answer within ${ms}ms`);
      this.isInInitialPhase = this.settings.initialPhaseEnabled;
      this.initialPhaseCount = 0;
      this.onPongTimeout?.();
    }, ms);
  }

  private rederiveQuality(): void {
    const label = qualityFromLatency(this.getAverageLatency());
    if (label !== this.currentConfig.networkQuality)
      this.currentConfig = this.profileFor(label, this.isBackground);
  }

  private profileFor(quality: NetworkQuality, background: boolean): HeartbeatConfig {
    const p = background ? BACKGROUND_PROFILE : HEARTBEAT_PROFILES[quality];
    return {
      networkQuality: quality,
      interval: p.interval,
      pongTimeout: p.pongTimeout,
      isBackground: background,
    };
  }

  private clearBeatTimer(): void {
    if (this.heartbeatTimer !== null) {
      this.rt.clearTimeout(this.heartbeatTimer);
      this.heartbeatTimer = null;
    }
  }

  private clearPongTimer(): void {
    if (this.pongTimer !== null) {
      this.rt.clearTimeout(this.pongTimer);
      this.pongTimer = null;
    }
  }
}
