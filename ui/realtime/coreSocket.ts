// The part of a Socket.IO client socket the core uses, so its modules need not know the library.
import type { ManagerOptions, SocketOptions } from 'socket.io-client';

export type Listener = (...args: any[]) => void; // eslint-disable-line @typescript-eslint/no-explicit-any

/** Tests pass a fake with the same shape. */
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
