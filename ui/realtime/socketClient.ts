// Facade of the socket core: one confirmed Socket.IO connection with its state machine, emit
// policies, offline coalescing, sticky presence, transport fallback and the components around it.
import { io, type ManagerOptions, type SocketOptions } from 'socket.io-client';
import type { LifecycleAdapter, NetworkAdapter, NetworkStatus, StorageAdapter } from './adapters/types';
import { CircuitBreaker, type BreakerSettings, type BreakerStats } from './circuitBreaker';
import { HeartbeatManager, type ActivityState } from './heartbeat';
import { createLogger } from './log';
import {
  MessageQueue,
  SEND_ERRORS,
  type AckRecord,
  type EnqueueInput,
  type QueueEntry,
  type QueueSettings,
} from './messageQueue';
import {
  ACK_RATE_LIMITED,
  ACK_SESSION_EXPIRED,
  DEFERRED_ACK,
  ERR_DESTROYED,
  ERR_SEND_VIA_QUEUE,
  NotConnectedError,
  SOCKET_PROTOCOL_VERSION,
  UNACKED_EVENTS,
  UnsupportedEventError,
  ackTimeoutText,
  policyOf,
  type SocketAck,
} from './protocol';
import { ReconnectController } from './reconnectController';
import { defaultRuntime, sleep, type Runtime, type TimerHandle } from './runtime';
import { StateMachine, type StateData, type StateListener } from './stateMachine';
import { SyncCursorStore } from './syncCursors';
import { TokenManager, type RefreshResult } from './tokenManager';

export type DerivedStatus = 'connected' | 'offline' | 'connecting' | 'reconnecting';
export type TransportStrategy = 'auto' | 'websocket-only' | 'polling-only';
type Listener = (...args: any[]) => void; // eslint-disable-line @typescript-eslint/no-explicit-any

/** The part of a Socket.IO client socket the core uses; tests pass a fake with the same shape. */
export interface CoreSocket {
  readonly connected: boolean;
  readonly io?: { engine?: { transport?: { name?: string }; on?(ev: string, fn: Listener): unknown } };
  on(event: string, fn: Listener): unknown;
  off(event: string, fn?: Listener): unknown;
  removeAllListeners(): unknown;
  disconnect(): unknown;
  emit(event: string, ...args: unknown[]): unknown;
  timeout(ms: number): {
    emit(event: string, payload: unknown, cb: (err: Error | null, ack?: unknown) => void): unknown;
  };
}

export type SocketFactory = (url: string, options: Partial<ManagerOptions & SocketOptions>) => CoreSocket;

export interface TerminalErrorInfo {
  code: string;
  reason: string | null;
  message: string;
}

export interface TransportFallbackSettings {
  wsDropsBeforePolling: number;
  wsHealthyResetMs: number;
  pollingFailuresBeforeWsRetry: number;
}

export interface SocketClientConfig {
  url: string;
  deviceType: string;
  deviceId: string;
  getToken: (options?: { forceFresh: true }) => Promise<string | null> | string | null;
  refreshToken: () => Promise<RefreshResult>;
  onAuthFailure: () => void;
  onTerminalError?: (info: TerminalErrorInfo) => void;
  onStatusChange?: (status: DerivedStatus) => void;
  onStateChange?: (data: StateData) => void;
  onPresenceSnapshot?: (presence: unknown[]) => void;
  onNetworkChange?: (status: NetworkStatus) => void;
  onError?: (error: unknown) => void;
  selfUserId?: string;
  emitConnectingState?: boolean;
  reconnectionDelay?: number;
  reconnectionDelayMax?: number;
  reconnectionAttempts?: number;
  connectionTimeout?: number;
  confirmationTimeout?: number;
  messageAckTimeout?: number;
  getTokenTimeout?: number;
  presenceResubDebounceMs?: number;
  adaptiveHeartbeat?: boolean;
  transportStrategy?: TransportStrategy;
  transportFallback?: Partial<TransportFallbackSettings>;
  circuitBreaker?: Partial<BreakerSettings>;
  messageQueue?: Partial<QueueSettings>;
}

type ResolvedConfig = Required<
  Omit<
    SocketClientConfig,
    | 'onTerminalError'
    | 'onStatusChange'
    | 'onStateChange'
    | 'onPresenceSnapshot'
    | 'onNetworkChange'
    | 'onError'
    | 'selfUserId'
    | 'messageQueue'
    | 'transportFallback'
    | 'circuitBreaker'
  >
> &
  Pick<
    SocketClientConfig,
    | 'onTerminalError'
    | 'onStatusChange'
    | 'onStateChange'
    | 'onPresenceSnapshot'
    | 'onNetworkChange'
    | 'onError'
    | 'selfUserId'
    | 'messageQueue'
  > & {
    transportFallback: TransportFallbackSettings;
    circuitBreaker: BreakerSettings;
  };

export interface SocketClientOptions {
  config: SocketClientConfig;
  storageAdapter: StorageAdapter;
  networkAdapter: NetworkAdapter;
  lifecycleAdapter?: LifecycleAdapter;
  runtime?: Runtime;
  socketFactory?: SocketFactory;
}

const DEFAULTS = {
  emitConnectingState: false,
  reconnectionDelay: 500,
  reconnectionDelayMax: 30000,
  reconnectionAttempts: 10,
  connectionTimeout: 20000,
  confirmationTimeout: 5000,
  messageAckTimeout: 15000,
  getTokenTimeout: 15000,
  presenceResubDebounceMs: 2000,
  adaptiveHeartbeat: true,
  transportStrategy: 'auto' as TransportStrategy,
};
const FALLBACK_DEFAULTS: TransportFallbackSettings = {
  wsDropsBeforePolling: 2,
  wsHealthyResetMs: 60000,
  pollingFailuresBeforeWsRetry: 3,
};
const DROP_REASONS = new Set(['transport close', 'transport error', 'ping timeout', 'parse error']);
const REFRESH_CODES = new Set(['UNAUTHORIZED']);
const TERMINAL_CODES = new Set([
  'ACCOUNT_DISABLED',
  'TENANT_NOT_FOUND',
  'TENANT_SUSPENDED',
  'PROTOCOL_UNSUPPORTED',
]);
const UNCOUNTED_CODES = new Set(['SERVER_SHUTTING_DOWN']);
const REFRESH_MESSAGES = ['jwt expired', 'invalid token', 'token expired', 'unauthorized'];
const BACKGROUND_JITTER_AFTER_MS = 120000;
const BACKGROUND_JITTER_MAX_MS = 3000;

export type ConnectErrorClass =
  | { kind: 'refresh'; code: string }
  | { kind: 'terminal'; code: string }
  | { kind: 'transient'; code: string | null; counted: boolean };

/** Sorts a `connect_error` into refresh-and-retry, terminal or transient. */
export function classifyConnectError(err: { message?: string; data?: unknown }): ConnectErrorClass {
  const data = err.data && typeof err.data === 'object' ? (err.data as Record<string, unknown>) : null;
  const code = data && typeof data.code === 'string' && data.code !== '' ? data.code : null;
  if (code !== null) {
    if (REFRESH_CODES.has(code)) return { kind: 'refresh', code };
    if (TERMINAL_CODES.has(code)) return { kind: 'terminal', code };
    return { kind: 'transient', code, counted: !UNCOUNTED_CODES.has(code) };
  }
  const msg = String(err.message ?? '').toLowerCase();
  if (REFRESH_MESSAGES.some((m) => msg.includes(m))) return { kind: 'refresh', code: 'UNAUTHORIZED' };
  return { kind: 'transient', code: null, counted: true };
}

/** Key under which an offline latest-wins event is coalesced. */
export function coalescingKey(event: string, payload: unknown): string {
  const conv =
    payload !== null && typeof payload === 'object' && 'convId' in payload
      ? String((payload as { convId: unknown }).convId)
      : '';
  return `${event}:${conv}`;
}

const log = createLogger('SocketClient');

interface Subscription {
  event: string;
  callback: Listener;
  wrapped: Listener;
}

export class SocketClient {
  private readonly config: ResolvedConfig;
  private readonly storage: StorageAdapter;
  private readonly network: NetworkAdapter;
  private readonly lifecycle: LifecycleAdapter | undefined;
  private readonly rt: Runtime;
  private readonly socketFactory: SocketFactory;

  private readonly stateMachine: StateMachine;
  private readonly queue: MessageQueue;
  private readonly heartbeat: HeartbeatManager;
  private readonly breaker: CircuitBreaker;
  private readonly tokenManager: TokenManager;
  private readonly reconnect: ReconnectController;
  private cursorStore: SyncCursorStore | null = null;

  private socket: CoreSocket | null = null;
  private confirmationTimer: TimerHandle | null = null;
  private externalSubscriptions: Subscription[] = [];
  private latestWinsBuffer = new Map<string, { event: string; payload: unknown }>();
  private stickyPresence: string[] | null = null;
  private stickyPresenceEmittedKey: string | null = null;
  private stickyResubTimer: TimerHandle | null = null;
  private lastPresenceEmitAt = Number.NEGATIVE_INFINITY;
  private inBackground = false;
  private backgroundStartTime = 0;
  private lastDerivedStatus: DerivedStatus = 'offline';
  private forceFreshOnNextAttempt = false;
  private authRefreshedThisCycle = false;
  private everConnected = false;
  private terminalHalt = false;
  private activeTransport: 'websocket' | 'polling' | null = null;
  private consecutiveWsDrops = 0;
  private demotedToPolling = false;
  private wsHealthyTimer: TimerHandle | null = null;
  private transportDropNoted = false;
  private consecutivePollingFailures = 0;
  private lastNetworkOnline: boolean | null = null;
  private lastNetworkType: string | null = null;
  private isDestroyed = false;
  private unsubscribeNetwork: (() => void) | null = null;
  private unsubscribeLifecycle: (() => void) | null = null;
  private sentCb: ((e: QueueEntry) => void) | null = null;
  private failedCb: ((e: QueueEntry) => void) | null = null;
  private ackCb: ((a: AckRecord) => void) | null = null;

  constructor(options: SocketClientOptions) {
    const c = options.config;
    for (const key of [
      'url',
      'deviceType',
      'deviceId',
      'getToken',
      'refreshToken',
      'onAuthFailure',
    ] as const) {
      if (c[key] === undefined || c[key] === null || c[key] === '')
        throw new Error(`SocketClient config: ${key} is required`);
    }
    this.config = {
      ...DEFAULTS,
      ...c,
      transportFallback: { ...FALLBACK_DEFAULTS, ...c.transportFallback },
      circuitBreaker: { failureThreshold: 5, timeout: 60000, ...c.circuitBreaker },
    } as ResolvedConfig;
    this.storage = options.storageAdapter;
    this.network = options.networkAdapter;
    this.lifecycle = options.lifecycleAdapter;
    this.rt = options.runtime ?? defaultRuntime;
    this.socketFactory = options.socketFactory ?? ((url, opts) => io(url, opts) as unknown as CoreSocket);

    const cfg = this.config;
    this.stateMachine = new StateMachine(cfg.deviceType, this.rt);
    this.queue = new MessageQueue(this.storage, cfg.messageQueue ?? {}, this.rt);
    this.heartbeat = new HeartbeatManager(
      cfg.deviceType,
      { adaptiveEnabled: cfg.adaptiveHeartbeat },
      this.rt,
    );
    this.breaker = new CircuitBreaker(cfg.circuitBreaker, this.rt);
    this.tokenManager = new TokenManager({}, this.rt);
    this.reconnect = new ReconnectController({
      stateMachine: this.stateMachine,
      breaker: this.breaker,
      getToken: () => this.fetchToken(),
      createSocket: (token) => this.createSocket(token),
      onAuthRequired: () => this.handleAuthFailure(),
      reconnectionDelay: cfg.reconnectionDelay,
      reconnectionDelayMax: cfg.reconnectionDelayMax,
      reconnectionAttempts: cfg.reconnectionAttempts,
      getTokenTimeoutMs: cfg.getTokenTimeout,
      runtime: this.rt,
    });

    this.stateMachine.onStateChange((data) => this.onTransition(data));
    this.queue.setSendFunction((entry) => this.sendQueued(entry));
    this.queue.onSent((e) => this.sentCb?.(e));
    this.queue.onFailed((e) => this.failedCb?.(e));
    this.queue.onAckReceived((a) => this.ackCb?.(a));
    this.heartbeat.onHeartbeatSend = (ts, act) => {
      const s = this.socket;
      if (s?.connected) s.emit('hb', act ? { ts, act } : { ts });
    };
    this.heartbeat.onPongTimeout = () => {
      this.noteTransportDrop('ping timeout');
      this.handleLostConnection();
    };
  }

  // ---- lifecycle ----

  async initialize(): Promise<void> {
    await this.queue.initialize();
    this.tokenManager.setRefreshFunction(this.config.refreshToken);
    this.tokenManager.onFailure(() => this.handleAuthFailure());
    this.unsubscribeNetwork = this.network.onStatusChange((s) => this.handleNetworkReport(s));
    try {
      const status = await this.network.getStatus();
      this.heartbeat.updateNetworkStatus(status);
      this.lastNetworkOnline = status.online;
      this.lastNetworkType = status.connectionType;
    } catch (err) {
      log.warn('Could not read the network status', err);
    }
    const lc = this.lifecycle;
    if (lc) {
      if (lc.bindsActivity) this.setActivityState(lc.getCurrentState() === 'active' ? 'active' : 'idle');
      this.unsubscribeLifecycle = lc.onStateChange((state) => {
        this.setBackgroundMode(state === 'background');
        if (lc.bindsActivity) this.setActivityState(state === 'active' ? 'active' : 'idle');
      });
    }
  }

  async connect(): Promise<void> {
    if (this.isDestroyed) throw new Error(ERR_DESTROYED);
    this.authRefreshedThisCycle = false;
    this.terminalHalt = false;
    this.reconnect.connect();
  }

  disconnect(): void {
    this.reconnect.stop();
    this.clearConfirmationTimer();
    this.clearWsHealthyTimer();
    this.resetTransportFallback();
    this.clearResubTimer();
    this.teardownSocket();
    if (this.stateMachine.canTransition('disconnect')) this.stateMachine.transition('disconnect');
    this.queue.pause();
    this.heartbeat.stop();
    this.tokenManager.cancelScheduledRefresh();
  }

  destroy(): void {
    if (this.isDestroyed) return;
    this.isDestroyed = true;
    this.externalSubscriptions = [];
    this.latestWinsBuffer.clear();
    this.stickyPresence = null;
    this.stickyPresenceEmittedKey = null;
    this.clearResubTimer();
    this.disconnect();
    this.unsubscribeNetwork?.();
    this.unsubscribeLifecycle?.();
    this.unsubscribeNetwork = null;
    this.unsubscribeLifecycle = null;
    this.reconnect.destroy();
    this.queue.destroy();
    this.heartbeat.destroy();
    this.breaker.destroy();
    this.tokenManager.destroy();
  }

  // ---- messages and emits ----

  sendMessage(input: EnqueueInput): Promise<QueueEntry> {
    return this.queue.enqueue(input);
  }

  async emit(event: string, payload?: unknown): Promise<SocketAck> {
    const policy = policyOf(event);
    if (!policy) throw new UnsupportedEventError(event);
    if (policy === 'queue') throw new Error(ERR_SEND_VIA_QUEUE);
    if (this.stateMachine.getState() !== 'confirmed' || !this.socket?.connected) {
      if (policy === 'fail-fast') throw new NotConnectedError(event);
      this.coalesce(event, payload);
      return { ...DEFERRED_ACK };
    }
    return this.rawEmit(event, payload);
  }

  supports(event: string): boolean {
    return policyOf(event) !== undefined;
  }

  emitIfSupported(event: string, payload?: unknown): Promise<SocketAck> {
    if (!this.supports(event)) return Promise.resolve({ ok: false, unsupported: true, event });
    return this.emit(event, payload);
  }

  async subscribePresence(userIds: readonly unknown[]): Promise<SocketAck> {
    const ids = [...new Set((userIds ?? []).filter((u): u is string => typeof u === 'string' && u !== ''))];
    if (ids.length === 0) return { ...DEFERRED_ACK };
    this.stickyPresence = ids;
    const key = presenceKey(ids);
    if (this.stateMachine.getState() !== 'confirmed' || !this.socket?.connected) return { ...DEFERRED_ACK };
    if (key === this.stickyPresenceEmittedKey) return { ...DEFERRED_ACK };
    this.clearResubTimer();
    return this.emitPresence(ids, key);
  }

  unsubscribePresence(): void {
    this.stickyPresence = null;
    this.stickyPresenceEmittedKey = null;
    this.clearResubTimer();
  }

  getPresenceSubscription(): string[] | null {
    return this.stickyPresence ? [...this.stickyPresence] : null;
  }

  on(event: string, callback: Listener): () => void {
    const self = this.config.selfUserId;
    const wrapped: Listener =
      event === 'typing:update' && self
        ? (payload: unknown, ...rest: unknown[]) => {
            if (payload && typeof payload === 'object' && (payload as { userId?: unknown }).userId === self)
              return;
            callback(payload, ...rest);
          }
        : callback;
    const sub: Subscription = { event, callback, wrapped };
    this.externalSubscriptions.push(sub);
    this.socket?.on(event, wrapped);
    return () => {
      this.externalSubscriptions = this.externalSubscriptions.filter((s) => s !== sub);
      this.socket?.off(event, wrapped);
    };
  }

  onStateChange(listener: StateListener): () => void {
    return this.stateMachine.onStateChange(listener);
  }

  onMessageSent(cb: (e: QueueEntry) => void): void {
    this.sentCb = cb;
  }

  onMessageFailed(cb: (e: QueueEntry) => void): void {
    this.failedCb = cb;
  }

  onMessageAck(cb: (a: AckRecord) => void): void {
    this.ackCb = cb;
  }

  // ---- queries ----

  getState(): StateData {
    return this.stateMachine.getStateData();
  }

  getStatus(): DerivedStatus {
    return this.deriveStatus(this.stateMachine.getState());
  }

  isConnected(): boolean {
    return this.stateMachine.isConnected();
  }

  isConnecting(): boolean {
    return this.stateMachine.isConnecting();
  }

  hasEverConnected(): boolean {
    return this.everConnected;
  }

  isTerminallyHalted(): boolean {
    return this.terminalHalt;
  }

  getPendingMessageCount(): number {
    return this.queue.getPendingCount();
  }

  getInFlightSendCount(): number {
    return this.queue.getInFlightCount();
  }

  hasPendingMessage(clientMessageId: string): boolean {
    return this.queue.hasPendingMessage(clientMessageId);
  }

  getCircuitStats(): BreakerStats {
    return this.breaker.getStats();
  }

  getTransportState(): {
    strategy: TransportStrategy;
    activeTransport: 'websocket' | 'polling' | null;
    demotedToPolling: boolean;
    consecutiveWsDrops: number;
    consecutivePollingFailures: number;
  } {
    return {
      strategy: this.config.transportStrategy,
      activeTransport: this.activeTransport,
      demotedToPolling: this.demotedToPolling,
      consecutiveWsDrops: this.consecutiveWsDrops,
      consecutivePollingFailures: this.consecutivePollingFailures,
    };
  }

  getSocket(): CoreSocket | null {
    return this.socket;
  }

  get cursors(): SyncCursorStore {
    if (!this.cursorStore) this.cursorStore = new SyncCursorStore(this.storage);
    return this.cursorStore;
  }

  getCursor(convId: string): Promise<number | null> {
    return this.cursors.getCursor(convId);
  }

  noteCursor(convId: string, seq: number): Promise<number | null> {
    return this.cursors.noteCursor(convId, seq);
  }

  setActivityState(state: ActivityState): void {
    this.heartbeat.setActivityState(state);
  }

  async setBackgroundMode(background: boolean): Promise<void> {
    if (background) {
      if (this.inBackground) return;
      this.inBackground = true;
      this.backgroundStartTime = this.rt.now();
      this.heartbeat.setBackgroundMode(true);
      return;
    }
    const wasBackground = this.inBackground;
    const since = this.backgroundStartTime;
    this.inBackground = false;
    this.backgroundStartTime = 0;
    // Many clients waking together after a long absence would reconnect at the same moment.
    if (wasBackground && this.rt.now() - since > BACKGROUND_JITTER_AFTER_MS) {
      await sleep(this.rt, this.rt.random() * BACKGROUND_JITTER_MAX_MS);
      if (this.isDestroyed || this.inBackground) return;
    }
    this.heartbeat.setBackgroundMode(false);
    if (!this.isDestroyed && this.stateMachine.getState() !== 'confirmed' && !this.terminalHalt)
      this.reconnect.connect();
  }

  // ---- internals: state and status ----

  private deriveStatus(state: string): DerivedStatus {
    if (state === 'confirmed') return 'connected';
    if (state === 'disconnected') return 'offline';
    return this.config.emitConnectingState && !this.everConnected ? 'connecting' : 'reconnecting';
  }

  private onTransition(data: StateData): void {
    try {
      this.config.onStateChange?.(data);
    } catch (err) {
      log.error('onStateChange threw', err);
    }
    const status = this.deriveStatus(data.state);
    if (status !== this.lastDerivedStatus) {
      this.lastDerivedStatus = status;
      try {
        this.config.onStatusChange?.(status);
      } catch (err) {
        log.error('onStatusChange threw', err);
      }
    }
  }

  private async fetchToken(): Promise<string | null> {
    const force = this.forceFreshOnNextAttempt;
    this.forceFreshOnNextAttempt = false;
    return force ? await this.config.getToken({ forceFresh: true }) : await this.config.getToken();
  }

  // ---- internals: socket ----

  private createSocket(token: string): void {
    this.teardownSocket();
    this.stickyPresenceEmittedKey = null;
    this.activeTransport = null;
    this.transportDropNoted = false;
    const cfg = this.config;
    const pollingOnly =
      cfg.transportStrategy === 'polling-only' || (cfg.transportStrategy === 'auto' && this.demotedToPolling);
    const transport =
      cfg.transportStrategy === 'websocket-only'
        ? { transports: ['websocket'], upgrade: false, tryAllTransports: false }
        : pollingOnly
          ? { transports: ['polling'], upgrade: false, tryAllTransports: false }
          : { transports: ['websocket', 'polling'], upgrade: true, tryAllTransports: true };
    const socket = this.socketFactory(cfg.url, {
      auth: { token, device: { type: cfg.deviceType, id: cfg.deviceId }, protocol: SOCKET_PROTOCOL_VERSION },
      ...transport,
      rememberUpgrade: false,
      reconnection: false,
      timeout: cfg.connectionTimeout,
      forceNew: true,
    });
    this.socket = socket;
    this.attachOwnListeners(socket);
    for (const sub of this.externalSubscriptions) socket.on(sub.event, sub.wrapped);
  }

  private teardownSocket(): void {
    const s = this.socket;
    if (!s) return;
    this.socket = null;
    // Listeners go first so this socket's closing is not reported as a lost connection.
    s.removeAllListeners();
    try {
      s.disconnect();
    } catch (err) {
      log.warn('Socket disconnect threw', err);
    }
  }

  private attachOwnListeners(socket: CoreSocket): void {
    const mine =
      (fn: Listener): Listener =>
      (...args: unknown[]) => {
        if (this.socket === socket && !this.isDestroyed) fn(...args);
      };
    socket.on(
      'connect',
      mine(() => this.onSocketConnected(socket)),
    );
    socket.on(
      'disconnect',
      mine((reason: unknown) => {
        this.noteTransportDrop(String(reason ?? ''));
        this.handleLostConnection();
      }),
    );
    socket.on(
      'connect_error',
      mine((err: unknown) => this.onConnectError(err)),
    );
    socket.on(
      'conn:ready',
      mine((data: unknown) => this.onConnReady(asRecord(data))),
    );
    socket.on(
      'hb:ack',
      mine((data: unknown) => {
        const d = asRecord(data);
        this.heartbeat.receivePong(typeof d.ts === 'number' ? d.ts : undefined);
        if (typeof d.tokenTtl === 'number' && d.tokenTtl > 0)
          this.tokenManager.scheduleProactiveRefresh(d.tokenTtl * 1000);
      }),
    );
    socket.on(
      'sys:shutdown',
      mine((data: unknown) => {
        const d = asRecord(data);
        this.reconnect.noteServerDirectedDelay(
          d.reconnectDelayMs === undefined || d.reconnectDelayMs === null
            ? 5000
            : (d.reconnectDelayMs as number),
        );
      }),
    );
    socket.on(
      'sys:session_revoked',
      mine((data: unknown) => {
        const did = asRecord(data).did;
        if (did !== undefined && did !== null && did !== this.config.deviceId) {
          log.info('Session revoked for another device; ignored');
          return;
        }
        this.handleAuthFailure();
      }),
    );
    socket.on(
      'sys:reauth_required',
      mine(() => void this.refreshAndReconnect('session expired')),
    );
  }

  private onSocketConnected(socket: CoreSocket): void {
    if (this.stateMachine.getState() === 'confirmed') return;
    const engine = socket.io?.engine;
    this.activeTransport = transportName(engine?.transport?.name);
    engine?.on?.('upgrade', (t: { name?: string }) => {
      if (this.socket === socket) this.activeTransport = transportName(t?.name) ?? this.activeTransport;
    });
    this.authRefreshedThisCycle = false;
    if (this.stateMachine.canTransition('socket_open')) this.stateMachine.transition('socket_open');
    this.clearConfirmationTimer();
    this.confirmationTimer = this.rt.setTimeout(() => {
      this.confirmationTimer = null;
      if (this.stateMachine.getState() === 'confirmed') return;
      this.countPollingFailure();
      this.reconnect.onAttemptFailed(new Error('Confirmation timeout'));
    }, this.config.confirmationTimeout);
  }

  private onConnectError(raw: unknown): void {
    const err = raw instanceof Error ? (raw as Error & { data?: unknown }) : new Error(String(raw));
    const cls = classifyConnectError(err);
    log.warn(`connect_error (${cls.kind}${cls.code ? ` ${cls.code}` : ''}): ${err.message}`);
    if (cls.kind === 'refresh') {
      this.onHandshakeRefusal(err);
    } else if (cls.kind === 'terminal') {
      const data = asRecord((err as { data?: unknown }).data);
      this.terminalRefusal({
        code: cls.code,
        reason: typeof data.reason === 'string' ? data.reason : null,
        message: err.message,
      });
    } else {
      this.authRefreshedThisCycle = false;
      this.countPollingFailure();
      if (cls.counted) this.breaker.recordFailure(err);
      this.reconnect.onAttemptFailed(err);
    }
  }

  private onConnReady(d: Record<string, unknown>): void {
    this.clearConfirmationTimer();
    const sessionId = typeof d.sessionId === 'string' ? d.sessionId : null;
    if (this.stateMachine.canTransition('connection_confirmed')) {
      this.stateMachine.transition('connection_confirmed', { sessionId });
    }
    this.authRefreshedThisCycle = false;
    this.reconnect.clearServerDirectedDelay();
    this.everConnected = true;
    this.breaker.recordSuccess();
    this.clearWsHealthyTimer();
    if (this.activeTransport === 'websocket') {
      this.wsHealthyTimer = this.rt.setTimeout(() => {
        this.wsHealthyTimer = null;
        if (this.stateMachine.getState() === 'confirmed') this.consecutiveWsDrops = 0;
      }, this.config.transportFallback.wsHealthyResetMs);
    }
    this.consecutivePollingFailures = 0;
    if (typeof d.tokenTtl === 'number' && d.tokenTtl > 0)
      this.tokenManager.scheduleProactiveRefresh(d.tokenTtl * 1000);
    this.heartbeat.setServerHeartbeatInterval(
      typeof d.heartbeatMs === 'number' || d.heartbeatMs == null
        ? (d.heartbeatMs as number | null | undefined)
        : NaN,
    );
    this.heartbeat.start();
    this.queue.resume();
    this.flushLatestWins();
    this.resubscribePresence();
  }

  private handleLostConnection(): void {
    this.clearConfirmationTimer();
    this.heartbeat.stop();
    this.queue.pause();
    this.tokenManager.cancelScheduledRefresh();
    this.reconnect.onConnectionLost();
  }

  private onHandshakeRefusal(err: Error): void {
    if (this.authRefreshedThisCycle) {
      // One refresh per cycle: a refusal after it keeps the session and backs off.
      this.countPollingFailure();
      this.breaker.recordFailure(err);
      this.reconnect.onAttemptFailed(err);
      return;
    }
    this.authRefreshedThisCycle = true;
    void this.refreshAndReconnect('UNAUTHORIZED handshake refusal');
  }

  private async refreshAndReconnect(reason: string): Promise<void> {
    log.info(`Refreshing token and reconnecting: ${reason}`);
    this.forceFreshOnNextAttempt = true;
    let ok = false;
    try {
      ok = await this.tokenManager.refresh();
    } catch (err) {
      log.warn('Token refresh threw', err);
    }
    if (this.isDestroyed) return;
    if (ok) {
      // A confirmation wait of the socket torn down here must not fail the next attempt.
      this.clearConfirmationTimer();
      this.teardownSocket();
      if (this.stateMachine.canTransition('disconnect')) this.stateMachine.transition('disconnect');
      this.queue.pause();
      this.heartbeat.stop();
      this.reconnect.connect();
      return;
    }
    if (this.terminalHalt) return;
    if (this.stateMachine.getState() !== 'disconnected') {
      this.teardownSocket();
      this.handleLostConnection();
    }
  }

  private terminalRefusal(info: TerminalErrorInfo): void {
    this.terminalHalt = true;
    this.disconnect();
    if (this.config.onTerminalError) this.config.onTerminalError(info);
    else this.config.onAuthFailure();
  }

  private handleAuthFailure(): void {
    this.terminalHalt = true;
    this.disconnect();
    this.config.onAuthFailure();
  }

  // ---- internals: transport fallback ----

  private noteTransportDrop(reason: string): void {
    if (this.transportDropNoted) return;
    this.transportDropNoted = true;
    this.clearWsHealthyTimer();
    if (this.config.transportStrategy !== 'auto') return;
    if (this.demotedToPolling || this.activeTransport !== 'websocket' || !DROP_REASONS.has(reason)) return;
    this.consecutiveWsDrops++;
    if (this.consecutiveWsDrops >= this.config.transportFallback.wsDropsBeforePolling) {
      log.warn(`${this.consecutiveWsDrops} websocket drops in a row; next connection uses polling`);
      this.demotedToPolling = true;
      this.consecutivePollingFailures = 0;
    }
  }

  private countPollingFailure(): void {
    if (this.config.transportStrategy !== 'auto' || !this.demotedToPolling) return;
    this.consecutivePollingFailures++;
    if (this.consecutivePollingFailures >= this.config.transportFallback.pollingFailuresBeforeWsRetry) {
      log.info('Polling keeps failing; trying websocket again');
      this.demotedToPolling = false;
      this.consecutivePollingFailures = 0;
      this.consecutiveWsDrops = 0;
    }
  }

  private resetTransportFallback(): void {
    this.demotedToPolling = false;
    this.consecutiveWsDrops = 0;
    this.consecutivePollingFailures = 0;
    this.activeTransport = null;
  }

  // ---- internals: network ----

  private handleNetworkReport(status: NetworkStatus): void {
    if (this.isDestroyed) return;
    const prevOnline = this.lastNetworkOnline;
    const prevType = this.lastNetworkType;
    this.lastNetworkOnline = status.online;
    this.lastNetworkType = status.connectionType;
    this.heartbeat.updateNetworkStatus(status);
    this.config.onNetworkChange?.(status);
    if (!status.online || this.terminalHalt) return;
    const onlineEdge = prevOnline === false;
    const known = (t: string | null): boolean => t !== null && t !== 'unknown';
    const typeChange =
      prevOnline === true &&
      known(prevType) &&
      known(status.connectionType) &&
      prevType !== status.connectionType;
    if (onlineEdge) {
      this.resetTransportFallback();
      this.breaker.forceHalfOpen();
    } else if (typeChange && this.consecutiveWsDrops > 0) {
      this.consecutiveWsDrops = 0;
    }
    switch (this.stateMachine.getState()) {
      case 'confirmed':
      case 'waiting_for_confirm':
        return;
      case 'connecting':
        if (onlineEdge) {
          this.teardownSocket();
          this.reconnect.kickInFlightAttempt();
        }
        return;
      case 'reconnecting':
        if (onlineEdge || typeChange) this.reconnect.connect();
        return;
      default:
        this.reconnect.connect();
    }
  }

  // ---- internals: emits ----

  private rawEmit(event: string, payload: unknown): Promise<SocketAck> {
    const s = this.socket;
    if (!s?.connected) return Promise.reject(new NotConnectedError(event));
    if (UNACKED_EVENTS.has(event)) {
      s.emit(event, payload);
      return Promise.resolve({ ok: true });
    }
    return new Promise<SocketAck>((resolve, reject) => {
      s.timeout(this.config.messageAckTimeout).emit(event, payload, (err, ack) => {
        if (err) {
          if (policyOf(event) === 'latest-wins') {
            if (!(event === 'presence:sub' && this.stickyPresence)) this.coalesce(event, payload);
            resolve({ ...DEFERRED_ACK });
          } else {
            reject(new Error(ackTimeoutText(event)));
          }
          return;
        }
        const a = normaliseAck(ack);
        if (!a.ok && a.code === ACK_SESSION_EXPIRED) void this.refreshAndReconnect('session expired');
        resolve(a);
      });
    });
  }

  private coalesce(event: string, payload: unknown): void {
    const key = coalescingKey(event, payload);
    const older = this.latestWinsBuffer.get(key);
    let stored = payload;
    const oldSeq = older ? seqOf(older.payload) : null;
    const newSeq = seqOf(payload);
    // A read or delivered mark never goes backwards.
    if (oldSeq !== null && newSeq !== null && oldSeq > newSeq) {
      stored = { ...(payload as Record<string, unknown>), upToSeq: oldSeq };
    }
    this.latestWinsBuffer.set(key, { event, payload: stored });
  }

  private flushLatestWins(): void {
    const entries = [...this.latestWinsBuffer.values()];
    this.latestWinsBuffer.clear();
    for (const { event, payload } of entries) {
      this.rawEmit(event, payload).then(
        (ack) => {
          if (event === 'presence:sub' && ack.ok && !ack.deferred) this.deliverPresence(ack);
        },
        (err: unknown) => {
          if (err instanceof NotConnectedError) this.coalesce(event, payload);
          else this.config.onError?.(err);
        },
      );
    }
  }

  private async emitPresence(ids: string[], key: string): Promise<SocketAck> {
    this.lastPresenceEmitAt = this.rt.now();
    const ack = await this.rawEmit('presence:sub', { userIds: ids });
    if (ack.ok && !ack.deferred) {
      this.stickyPresenceEmittedKey = key;
      this.deliverPresence(ack);
    }
    return ack;
  }

  private deliverPresence(ack: SocketAck): void {
    const presence = ack.data?.presence;
    if (Array.isArray(presence)) this.config.onPresenceSnapshot?.(presence);
  }

  private resubscribePresence(): void {
    if (!this.stickyPresence || this.stickyResubTimer !== null) return;
    const wait = Math.max(0, this.lastPresenceEmitAt + this.config.presenceResubDebounceMs - this.rt.now());
    const run = (): void => {
      this.stickyResubTimer = null;
      const roster = this.stickyPresence;
      if (!roster || this.stateMachine.getState() !== 'confirmed' || !this.socket?.connected) return;
      const key = presenceKey(roster);
      if (key === this.stickyPresenceEmittedKey) return;
      this.emitPresence(roster, key).catch((err: unknown) => this.config.onError?.(err));
    };
    if (wait <= 0) run();
    else this.stickyResubTimer = this.rt.setTimeout(run, wait);
  }

  // The queue's send function: one msg:send with its acknowledgement mapped to the queue's outcomes.
  private sendQueued(entry: QueueEntry): Promise<{ ackReceived: boolean }> {
    const s = this.socket;
    if (!s?.connected) return Promise.reject(new Error(SEND_ERRORS.notConnected));
    const payload: Record<string, unknown> = {
      convId: entry.conversationId,
      clientMessageId: entry.clientMessageId,
      type: entry.type,
      body: entry.body,
    };
    for (const k of ['replyTo', 'fileRef', 'forwardOf', 'mentions'] as const) {
      if (entry[k] !== undefined && entry[k] !== null) payload[k] = entry[k];
    }
    return new Promise((resolve, reject) => {
      s.timeout(this.config.messageAckTimeout).emit('msg:send', payload, (err, raw) => {
        if (err) {
          reject(new Error(SEND_ERRORS.ackTimeout));
          return;
        }
        const ack = normaliseAck(raw);
        if (ack.ok) {
          if (!ack.data) {
            resolve({ ackReceived: false });
            return;
          }
          const msg = asRecord(ack.data.message);
          const record: AckRecord = {
            clientMessageId: entry.clientMessageId,
            serverMessageId: typeof msg.id === 'string' ? msg.id : undefined,
            serverSeq: typeof msg.seq === 'number' ? msg.seq : undefined,
            status: typeof ack.data.status === 'string' ? ack.data.status : 'delivered',
            timestamp: msg.createdAt as number | string | undefined,
          };
          try {
            this.queue.handleAck(record);
          } catch (e) {
            log.error('Handling an acknowledgement threw', e);
          }
          resolve({ ackReceived: true });
          return;
        }
        if (ack.code === ACK_SESSION_EXPIRED) {
          void this.refreshAndReconnect('session expired');
          reject(new Error(SEND_ERRORS.sessionExpired));
        } else if (ack.code === ACK_RATE_LIMITED) {
          reject(new Error(SEND_ERRORS.rateLimited));
        } else if (ack.retryable === false) {
          reject(new Error(`${SEND_ERRORS.permanentPrefix}${ack.code ?? ''}`));
        } else {
          reject(new Error(ack.code || SEND_ERRORS.unknown));
        }
      });
    });
  }

  private clearConfirmationTimer(): void {
    if (this.confirmationTimer !== null) {
      this.rt.clearTimeout(this.confirmationTimer);
      this.confirmationTimer = null;
    }
  }

  private clearWsHealthyTimer(): void {
    if (this.wsHealthyTimer !== null) {
      this.rt.clearTimeout(this.wsHealthyTimer);
      this.wsHealthyTimer = null;
    }
  }

  private clearResubTimer(): void {
    if (this.stickyResubTimer !== null) {
      this.rt.clearTimeout(this.stickyResubTimer);
      this.stickyResubTimer = null;
    }
  }
}

function presenceKey(ids: readonly string[]): string {
  return [...ids].sort().join(',');
}

function asRecord(v: unknown): Record<string, unknown> {
  return v !== null && typeof v === 'object' ? (v as Record<string, unknown>) : {};
}

function seqOf(payload: unknown): number | null {
  const v = asRecord(payload).upToSeq;
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

function transportName(name: unknown): 'websocket' | 'polling' | null {
  return name === 'websocket' || name === 'polling' ? name : null;
}

function normaliseAck(raw: unknown): SocketAck {
  if (raw === null || typeof raw !== 'object') return { ok: false, code: undefined };
  return raw as SocketAck;
}
