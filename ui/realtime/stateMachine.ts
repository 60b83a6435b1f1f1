// Connection state machine of the socket client: a fixed transition table with a short history.
import { createLogger } from './log';
import { RingBuffer } from './ringBuffer';
import { defaultRuntime, type Runtime } from './runtime';

export type ConnectionState =
  'disconnected' | 'connecting' | 'waiting_for_confirm' | 'confirmed' | 'reconnecting' | 'circuit_open';

export type StateEvent =
  | 'connect'
  | 'socket_open'
  | 'timeout'
  | 'disconnect'
  | 'connection_confirmed'
  | 'connection_lost'
  | 'retry'
  | 'max_retries'
  | 'circuit_reset';

export interface StateData {
  state: ConnectionState;
  previousState: ConnectionState | null;
  timestamp: number;
  retryCount: number;
  lastError: Error | null;
  sessionId: string | null;
  deviceType: string;
}

export interface HistoryEntry {
  state: ConnectionState;
  timestamp: number;
  event: StateEvent;
}

export type StateListener = (data: StateData) => void;

export const TRANSITIONS: Readonly<Record<ConnectionState, Partial<Record<StateEvent, ConnectionState>>>> = {
  disconnected: { connect: 'connecting' },
  connecting: {
    socket_open: 'waiting_for_confirm',
    timeout: 'reconnecting',
    disconnect: 'disconnected',
    connection_confirmed: 'confirmed',
  },
  waiting_for_confirm: {
    connection_confirmed: 'confirmed',
    timeout: 'reconnecting',
    disconnect: 'disconnected',
  },
  confirmed: { disconnect: 'disconnected', connection_lost: 'reconnecting' },
  reconnecting: {
    retry: 'connecting',
    max_retries: 'circuit_open',
    disconnect: 'disconnected',
    connection_confirmed: 'confirmed',
    socket_open: 'waiting_for_confirm',
  },
  circuit_open: { circuit_reset: 'connecting', disconnect: 'disconnected' },
};

const HISTORY_CAPACITY = 50;
const log = createLogger('StateMachine');

export class StateMachine {
  private state: ConnectionState = 'disconnected';
  private previousState: ConnectionState | null = null;
  private timestamp: number;
  private retryCount = 0;
  private lastError: Error | null = null;
  private sessionId: string | null = null;
  private readonly listeners = new Set<StateListener>();
  private readonly history = new RingBuffer<HistoryEntry>(HISTORY_CAPACITY);

  constructor(
    private readonly deviceType: string,
    private readonly rt: Runtime = defaultRuntime,
  ) {
    this.timestamp = rt.now();
  }

  getState(): ConnectionState {
    return this.state;
  }

  getStateData(): StateData {
    return {
      state: this.state,
      previousState: this.previousState,
      timestamp: this.timestamp,
      retryCount: this.retryCount,
      lastError: this.lastError,
      sessionId: this.sessionId,
      deviceType: this.deviceType,
    };
  }

  canTransition(event: StateEvent): boolean {
    return TRANSITIONS[this.state][event] !== undefined;
  }

  transition(event: StateEvent, details?: { error?: Error | null; sessionId?: string | null }): boolean {
    const next = TRANSITIONS[this.state][event];
    if (next === undefined) {
      log.warn(
        `Invalid transition: state=${this.state} event=${event} valid=${Object.keys(TRANSITIONS[this.state]).join(',')}`,
      );
      return false;
    }
    const from = this.state;
    this.previousState = from;
    this.state = next;
    this.timestamp = this.rt.now();
    if (details?.error !== undefined) this.lastError = details.error;
    if (details?.sessionId !== undefined) this.sessionId = details.sessionId;
    if (event === 'retry') this.retryCount += 1;
    if (event === 'connection_confirmed') {
      this.retryCount = 0;
      this.lastError = null;
    }
    if (event === 'disconnect') {
      this.retryCount = 0;
      this.sessionId = null;
    }
    this.history.push({ state: next, timestamp: this.timestamp, event });
    this.notify();
    log.info(`${from} -> ${next} (${event})`);
    return true;
  }

  reset(): void {
    this.previousState = this.state;
    this.state = 'disconnected';
    this.timestamp = this.rt.now();
    this.retryCount = 0;
    this.lastError = null;
    this.sessionId = null;
    this.history.clear();
    this.notify();
  }

  onStateChange(listener: StateListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  getRetryCount(): number {
    return this.retryCount;
  }

  getHistory(): HistoryEntry[] {
    return this.history.toArray();
  }

  isConnected(): boolean {
    return this.state === 'confirmed';
  }

  isConnecting(): boolean {
    return (
      this.state === 'connecting' || this.state === 'waiting_for_confirm' || this.state === 'reconnecting'
    );
  }

  isCircuitOpen(): boolean {
    return this.state === 'circuit_open';
  }

  private notify(): void {
    const data = this.getStateData();
    for (const l of [...this.listeners]) {
      try {
        l(data);
      } catch (err) {
        log.error('State listener threw', err);
      }
    }
  }
}
