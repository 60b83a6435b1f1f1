// Commands and events over the current transport, with the event plugin's listener registry.
import { nativeTransport, type EventMessage, type InvokeBody, type Transport } from './transport';

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
  /** Label of the emitting window; absent for native events. */
  source?: string;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

/** The event plugin's private listener table; hardenUnlisten wraps its unregisterListener. */
export interface ListenerRegistry {
  listeners: Record<string, Map<number, EventHandler>>;
  registerListener(event: string, id: number, handler: EventHandler): void;
  unregisterListener(event: string, id: number): void;
  __velmoraUnlistenShim?: boolean;
}

export interface VelmoraInternals {
  eventListeners: ListenerRegistry;
  /** The same functions the modules import; lets test harnesses drive a page from outside. */
  api: {
    invoke: typeof invoke;
    listen: typeof listen;
    emit: typeof emit;
    emitTo: typeof emitTo;
    currentLabel: typeof currentLabel;
  };
}

declare global {
  interface Window {
    __VELMORA_INTERNALS__?: VelmoraInternals;
  }
}

export interface InvokeOptions {
  /** Request headers; the parameters of commands that take a raw body. */
  headers?: Record<string, string>;
}

function createRegistry(): ListenerRegistry {
  const listeners: Record<string, Map<number, EventHandler>> = {};
  return {
    listeners,
    registerListener(event, id, handler) {
      (listeners[event] ??= new Map()).set(id, handler);
    },
    unregisterListener(event, id) {
      const forEvent = listeners[event];
      if (!forEvent) return;
      forEvent.delete(id);
      if (forEvent.size === 0) delete listeners[event];
    },
  };
}

const registry = createRegistry();
let transport: Transport | null = null;

function dispatch(msg: EventMessage): void {
  const forEvent = registry.listeners[msg.event];
  if (!forEvent) return;
  for (const [id, handler] of [...forEvent]) {
    const ev: ShellEvent = { event: msg.event, id, payload: msg.payload };
    if (msg.source !== undefined) ev.source = msg.source;
    try {
      handler(ev);
    } catch (e) {
      // One failing listener must not starve the others; the error still surfaces as uncaught.
      if (typeof globalThis.reportError === 'function') globalThis.reportError(e);
      else
        queueMicrotask(() => {
          throw e;
        });
    }
  }
}

function current(): Transport {
  if (!transport) {
    transport = nativeTransport();
    transport.subscribe(dispatch);
  }
  return transport;
}

/** Replaces the transport (tests, harnesses); events of the new one feed the same registry. */
export function setTransport(next: Transport): void {
  transport = next;
  next.subscribe(dispatch);
}

export function currentLabel(): string {
  return current().label;
}

export function invoke<T = unknown>(
  cmd: string,
  args: InvokeBody = {},
  options: InvokeOptions = {},
): Promise<T> {
  let t: Transport;
  try {
    t = current();
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
  return t.invoke(cmd, args, options.headers ?? {}) as Promise<T>;
}

export function listenerRegistry(): ListenerRegistry {
  return registry;
}

export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const id = await invoke<number>('plugin:event|listen', { event });
  registry.registerListener(event, id, handler as EventHandler);
  return async () => {
    // Looked up at call time so a hardened unregisterListener is the one used.
    registry.unregisterListener(event, id);
    await invoke('plugin:event|unlisten', { event, eventId: id });
  };
}

export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let fired = false;
  let unlisten: UnlistenFn | undefined = undefined;
  unlisten = await listen<T>(event, (ev) => {
    if (fired) return;
    fired = true;
    unlisten?.().catch(() => {});
    handler(ev);
  });
  // An event may have arrived before listen's answer was handed back here.
  if (fired) unlisten().catch(() => {});
  return unlisten;
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null });
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target, event, payload: payload ?? null });
}

if (typeof window !== 'undefined') {
  window.__VELMORA_INTERNALS__ = {
    eventListeners: registry,
    api: { invoke, listen, emit, emitTo, currentLabel },
  };
}
