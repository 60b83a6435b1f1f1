// Public surface of the socket core.
export * from './protocol';
export { SocketClient, classifyConnectError, coalescingKey } from './socketClient';
export type {
  SocketClientConfig,
  SocketClientOptions,
  DerivedStatus,
  TerminalErrorInfo,
  CoreSocket,
  SocketFactory,
  TransportStrategy,
} from './socketClient';
export { StateMachine, TRANSITIONS } from './stateMachine';
export type { ConnectionState, StateEvent, StateData } from './stateMachine';
export { RingBuffer } from './ringBuffer';
export { MessageQueue, DEFAULT_QUEUE_SETTINGS } from './messageQueue';
export type { QueueEntry, QueueStatus, AckRecord, EnqueueInput, Mention } from './messageQueue';
export { HeartbeatManager, HEARTBEAT_PROFILES } from './heartbeat';
export type { ActivityState, HeartbeatConfig } from './heartbeat';
export { CircuitBreaker } from './circuitBreaker';
export type { BreakerStats, BreakerState } from './circuitBreaker';
export { TokenManager } from './tokenManager';
export type { RefreshResult } from './tokenManager';
export { ReconnectController } from './reconnectController';
export { MessageOrderManager } from './orderManager';
export type { OrderedMessage, DegradedFlushInfo } from './orderManager';
export { DeltaSync } from './deltaSync';
export type { DeltaSyncApi, MessagePage, SyncResult } from './deltaSync';
export { SyncCursorStore, convCursorKey, updateCursorKey } from './syncCursors';
export { WebStorageAdapter, DEFAULT_DB_NAME, DB_VERSION } from './adapters/webStorage';
export { WebNetworkAdapter } from './adapters/webNetwork';
export { WebLifecycleAdapter } from './adapters/webLifecycle';
export type {
  StorageAdapter,
  NetworkAdapter,
  LifecycleAdapter,
  NetworkStatus,
  NetworkQuality,
} from './adapters/types';
export { defaultRuntime } from './runtime';
export type { Runtime } from './runtime';
export { setLogSink } from './log';
