// Facade of the socket core: one confirmed Socket.IO connection with its state machine and
// lifecycle; the emit policies, sticky presence, transport fallback and refusal sorting sit beside it.
import { io } from 'socket.io-client';
import type { LifecycleAdapter, NetworkAdapter, NetworkStatus, StorageAdapter } from './adapters/types';
import { CircuitBreaker, type BreakerSettings, type BreakerStats } from './circuitBreaker';
import type { CoreSocket, Listener, SocketFactory } from './coreSocket';
import { classifyConnectError, terminalErrorInfo, type TerminalErrorInfo } from './handshakeRefusal';
import { HeartbeatManager, type ActivityState } from './heartbeat';
import { createLogger } from './log';
import {
  MessageQueue,
  type AckRecord,
  type EnqueueInput,
  type QueueEntry,
  type QueueSettings,
} from './messageQueue';
import { OutboundPolicy } from './outboundPolicy';
import { PresenceRoster } from './presenceRoster';
import { ERR_DESTROYED, SOCKET_PROTOCOL_VERSION, policyOf, type SocketAck } from './protocol';
import { ReconnectController } from './reconnectController';
import { defaultRuntime, sleep, type Runtime, type TimerHandle } from './runtime';
import { StateMachine, type StateData, type StateListener } from './stateMachine';
import { SyncCursorStore } from './syncCursors';
import { TokenManager, type RefreshResult } from './tokenManager';
import {
  FALLBACK_DEFAULTS,
  TransportFallback,
  type TransportFallbackSettings,
  type TransportState,
  type TransportStrategy,
} from './transportFallback';
import { asRecord } from './wire';

export type { CoreSocket, SocketFactory } from './coreSocket';
export { classifyConnectError, type ConnectErrorClass, type TerminalErrorInfo } from './handshakeRefusal';
export { coalescingKey } from './outboundPolicy';
export type { TransportFallbackSettings, TransportStrategy } from './transportFallback';

export type DerivedStatus = 'connected' | 'offline' | 'connecting' | 'reconnecting';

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

// Settings without a default: they stay optional once the defaults are filled in.
type UndefaultedKeys =
  | 'onTerminalError'
  | 'onStatusChange'
  | 'onStateChange'
  | 'onPresenceSnapshot'
  | 'onNetworkChange'
  | 'onError'
  | 'selfUserId'
  | 'messageQueue';

type ResolvedConfig = Required<
  Omit<SocketClientConfig, UndefaultedKeys | 'transportFallback' | 'circuitBreaker'>
> &
  Pick<SocketClientConfig, UndefaultedKeys> & {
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
const BACKGROUND_JITTER_AFTER_MS = 120000;
const BACKGROUND_JITTER_MAX_MS = 3000;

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
  private readonly outbound: OutboundPolicy;
  private readonly presence: PresenceRoster;
  private readonly fallback: TransportFallback;
  private cursorStore: SyncCursorStore | null = null;

  private socket: CoreSocket | null = null;
  private confirmationTimer: TimerHandle | null = null;
  private externalSubscriptions: Subscription[] = [];
  private inBackground = false;
  private backgroundStartTime = 0;
  private lastDerivedStatus: DerivedStatus = 'offline';
  private forceFreshOnNextAttempt = false;
  private authRefreshedThisCycle = false;
  private everConnected = false;
  private terminalHalt = false;
  private lastNetworkOnline: boolean | null = null;
  private lastNetworkType: string | null = null;
  private isDestroyed = false;
  private unsubscribeNetwork: (() => void) | null = null;
  private unsubscribeLifecycle: (() => void) | null = null;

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
    this.fallback = new TransportFallback(cfg.transportStrategy, cfg.transportFallback, this.rt);
    this.outbound = new OutboundPolicy({
      socket: () => this.socket,
      isLive: () => this.isLive(),
      ackTimeoutMs: cfg.messageAckTimeout,
      onSessionExpired: () => void this.refreshAndReconnect('session expired'),
      onError: (err) => this.config.onError?.(err),
      presenceHeld: () => this.presence.isHeld(),
      onPresenceAck: (ack) => this.presence.deliver(ack),
      handleAck: (record) => this.queue.handleAck(record),
    });
    this.presence = new PresenceRoster({
      runtime: this.rt,
      resubDebounceMs: cfg.presenceResubDebounceMs,
      isLive: () => this.isLive(),
      send: (userIds) => this.outbound.send('presence:sub', { userIds }),
      onSnapshot: (presence) => this.config.onPresenceSnapshot?.(presence),
      onError: (err) => this.config.onError?.(err),
    });

    this.stateMachine.onStateChange((data) => this.onTransition(data));
    this.queue.setSendFunction((entry) => this.outbound.sendQueued(entry));
    this.heartbeat.onHeartbeatSend = (ts, act) => {
      const s = this.socket;
      if (s?.connected) s.emit('hb', act ? { ts, act } : { ts });
    };
    this.heartbeat.onPongTimeout = () => {
      this.fallback.noteDrop('ping timeout');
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
    this.fallback.stop();
    this.fallback.reset();
    this.presence.cancelResend();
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
    this.outbound.clear();
    this.presence.unsubscribe();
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

  emit(event: string, payload?: unknown): Promise<SocketAck> {
    return this.outbound.emit(event, payload);
  }

  supports(event: string): boolean {
    return policyOf(event) !== undefined;
  }

  emitIfSupported(event: string, payload?: unknown): Promise<SocketAck> {
    if (!this.supports(event)) return Promise.resolve({ ok: false, unsupported: true, event });
    return this.emit(event, payload);
  }

  subscribePresence(userIds: readonly unknown[]): Promise<SocketAck> {
    return this.presence.subscribe(userIds);
  }

  unsubscribePresence(): void {
    this.presence.unsubscribe();
  }

  getPresenceSubscription(): string[] | null {
    return this.presence.get();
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
    this.queue.onSent(cb);
  }

  onMessageFailed(cb: (e: QueueEntry) => void): void {
    this.queue.onFailed(cb);
  }

  onMessageAck(cb: (a: AckRecord) => void): void {
    this.queue.onAckReceived(cb);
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

  getTransportState(): TransportState {
    return this.fallback.getState();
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

  /** Confirmed by the server with the socket still open: only then does anything go out. */
  private isLive(): boolean {
    return this.stateMachine.getState() === 'confirmed' && Boolean(this.socket?.connected);
  }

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
    this.presence.forgetSent();
    const transport = this.fallback.beginSocket();
    const cfg = this.config;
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
        this.fallback.noteDrop(String(reason ?? ''));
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
    this.fallback.noteOpened(engine?.transport?.name);
    engine?.on?.('upgrade', (t: { name?: string }) => {
      if (this.socket === socket) this.fallback.noteUpgrade(t?.name);
    });
    this.authRefreshedThisCycle = false;
    if (this.stateMachine.canTransition('socket_open')) this.stateMachine.transition('socket_open');
    this.clearConfirmationTimer();
    this.confirmationTimer = this.rt.setTimeout(() => {
      this.confirmationTimer = null;
      if (this.stateMachine.getState() === 'confirmed') return;
      this.fallback.countPollingFailure();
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
      this.terminalRefusal(terminalErrorInfo(cls.code, err));
    } else {
      this.authRefreshedThisCycle = false;
      this.fallback.countPollingFailure();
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
    this.fallback.noteConfirmed(() => this.stateMachine.getState() === 'confirmed');
    if (typeof d.tokenTtl === 'number' && d.tokenTtl > 0)
      this.tokenManager.scheduleProactiveRefresh(d.tokenTtl * 1000);
    this.heartbeat.setServerHeartbeatInterval(
      typeof d.heartbeatMs === 'number' || d.heartbeatMs == null
        ? (d.heartbeatMs as number | null | undefined)
        : NaN,
    );
    this.heartbeat.start();
    this.queue.resume();
    this.outbound.flush();
    this.presence.resubscribe();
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
      this.fallback.countPollingFailure();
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
      this.fallback.reset();
      this.breaker.forceHalfOpen();
    } else if (typeChange) {
      this.fallback.noteNetworkChanged();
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

  private clearConfirmationTimer(): void {
    if (this.confirmationTimer !== null) {
      this.rt.clearTimeout(this.confirmationTimer);
      this.confirmationTimer = null;
    }
  }
}
