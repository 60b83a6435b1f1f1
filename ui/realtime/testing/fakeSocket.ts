// A stand-in for a Socket.IO client socket, driven by the test: it records emits and lets the
// test play the server (connect, events, acknowledgements, drops).
import type { CoreSocket, SocketFactory } from '../socketClient';

/* eslint-disable @typescript-eslint/no-explicit-any */
type Fn = (...args: any[]) => void;

export interface SentEmit {
  event: string;
  payload: unknown;
  ack?: (ack: unknown) => void;
  answered: boolean;
}

export class FakeSocket implements CoreSocket {
  connected = false;
  /** Answers every `hb` with `hb:ack` on the next tick, as a live server does. */
  autoPong = true;
  readonly sent: SentEmit[] = [];
  private readonly listeners = new Map<string, Fn[]>();
  private readonly engineListeners = new Map<string, Fn[]>();
  private pendingAcks = new Set<{
    cb: (err: Error | null, ack?: unknown) => void;
    timer: ReturnType<typeof setTimeout>;
  }>();
  disconnectCalls = 0;
  readonly io: { engine: { transport: { name: string }; on(ev: string, fn: Fn): void } };

  constructor(
    readonly url: string,
    readonly options: Record<string, any>,
  ) {
    const transports = options.transports as string[];
    const engineListeners = this.engineListeners;
    this.io = {
      engine: {
        transport: { name: transports[0] },
        on(ev: string, fn: Fn) {
          const l = engineListeners.get(ev) ?? [];
          l.push(fn);
          engineListeners.set(ev, l);
        },
      },
    };
  }

  on(event: string, fn: Fn): this {
    const l = this.listeners.get(event) ?? [];
    l.push(fn);
    this.listeners.set(event, l);
    return this;
  }

  off(event: string, fn?: Fn): this {
    if (!fn) this.listeners.delete(event);
    else
      this.listeners.set(
        event,
        (this.listeners.get(event) ?? []).filter((f) => f !== fn),
      );
    return this;
  }

  removeAllListeners(): this {
    this.listeners.clear();
    return this;
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.length ?? 0;
  }

  disconnect(): this {
    this.disconnectCalls++;
    if (this.connected) this.drop('io client disconnect');
    return this;
  }

  emit(event: string, ...args: unknown[]): this {
    this.sent.push({ event, payload: args[0], answered: false });
    if (event === 'hb' && this.autoPong) {
      const ts = (args[0] as { ts?: number } | undefined)?.ts;
      setTimeout(() => this.connected && this.autoPong && this.fire('hb:ack', { ts }), 0);
    }
    return this;
  }

  timeout(ms: number) {
    return {
      emit: (event: string, payload: unknown, cb: (err: Error | null, ack?: unknown) => void) => {
        const rec: SentEmit = { event, payload, answered: false };
        const pending = {
          cb,
          timer: setTimeout(() => {
            this.pendingAcks.delete(pending);
            rec.answered = true;
            cb(new Error('operation has timed out'));
          }, ms),
        };
        this.pendingAcks.add(pending);
        rec.ack = (ack: unknown) => {
          if (rec.answered) return;
          rec.answered = true;
          clearTimeout(pending.timer);
          this.pendingAcks.delete(pending);
          cb(null, ack);
        };
        this.sent.push(rec);
      },
    };
  }

  // ---- the test plays the server ----

  serverConnect(transport = this.io.engine.transport.name): void {
    this.io.engine.transport.name = transport;
    this.connected = true;
    this.fire('connect');
  }

  serverEmit(event: string, ...args: unknown[]): void {
    this.fire(event, ...args);
  }

  upgrade(name: string): void {
    this.io.engine.transport.name = name;
    for (const fn of this.engineListeners.get('upgrade') ?? []) fn({ name });
  }

  connectError(message: string, data?: unknown): void {
    const err = Object.assign(new Error(message), data === undefined ? {} : { data });
    this.fire('connect_error', err);
  }

  /** Drops the connection as Socket.IO does: disconnect first, then pending acks fail. */
  drop(reason = 'transport close'): void {
    this.connected = false;
    this.fire('disconnect', reason);
    for (const p of [...this.pendingAcks]) {
      clearTimeout(p.timer);
      this.pendingAcks.delete(p);
      p.cb(new Error('socket has been disconnected'));
    }
  }

  sentOf(event: string): SentEmit[] {
    return this.sent.filter((s) => s.event === event);
  }

  private fire(event: string, ...args: unknown[]): void {
    for (const fn of [...(this.listeners.get(event) ?? [])]) fn(...args);
  }
}

export function fakeSocketFactory(): { factory: SocketFactory; sockets: FakeSocket[]; last(): FakeSocket } {
  const sockets: FakeSocket[] = [];
  return {
    sockets,
    factory: (url, options) => {
      const s = new FakeSocket(url, options as Record<string, unknown>);
      sockets.push(s);
      return s;
    },
    last: () => {
      const s = sockets.at(-1);
      if (!s) throw new Error('no socket created yet');
      return s;
    },
  };
}
