// A stand-in for the native shell in unit tests: a table of command handlers and one event bus
// shared by several fake windows, which also share one local storage (as the real windows do).
import type { EventMessage, InvokeBody, Transport } from './transport';
import type { Monitor, PhysicalPosition, PhysicalSize } from './window';

export interface FakeCallContext {
  label: string;
  headers: Record<string, string>;
  hub: FakeHub;
}

/** Answers a command: a JSON value, bytes, or a throw (a string or Error) for the error text. */
export type FakeHandler = (args: unknown, ctx: FakeCallContext) => unknown;

export interface FakeCall {
  label: string;
  cmd: string;
  args: unknown;
  headers: Record<string, string>;
}

export interface FakeWindowState {
  label: string;
  visible: boolean;
  focused: boolean;
  minimized: boolean;
  maximized: boolean;
  alwaysOnTop: boolean;
  closed: boolean;
  title: string;
  position: PhysicalPosition;
  size: PhysicalSize;
}

export interface FakeHub {
  readonly storage: Storage;
  readonly calls: FakeCall[];
  readonly windows: Map<string, FakeWindowState>;
  /** The native settings mirror text (settings_get / settings_set). */
  mirror: string | null;
  monitor: Monitor | null;
  /** The transport of the fake window with this label (made on first use). */
  window(label: string): Transport;
  handle(cmd: string, handler: FakeHandler): void;
  /** A native event to every window, or to one. */
  emit(event: string, payload?: unknown): void;
  emitTo(label: string, event: string, payload?: unknown): void;
  /** Resolves once every queued delivery and answer has run. */
  flush(): Promise<void>;
  callsOf(cmd: string): FakeCall[];
}

export interface FakeHubOptions {
  handlers?: Record<string, FakeHandler>;
  storage?: Storage;
  version?: string;
  labels?: string[];
}

export const WINDOW_LABELS = ['login', 'main', 'settings', 'call-compact', 'call-video', 'call-toast'];

function toBytes(body: ArrayBuffer | ArrayBufferView): Uint8Array {
  return body instanceof ArrayBuffer
    ? new Uint8Array(body.slice(0))
    : new Uint8Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength));
}

// What crosses the wire: JSON text or bytes; functions and the like do not survive.
function overWire(value: unknown): unknown {
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return toBytes(value).buffer;
  if (value === undefined) return null;
  return JSON.parse(JSON.stringify(value));
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function newWindow(label: string): FakeWindowState {
  return {
    label,
    visible: label === 'login',
    focused: false,
    minimized: false,
    maximized: false,
    alwaysOnTop: false,
    closed: false,
    title: 'Velmora',
    position: { x: 0, y: 0 },
    size: { width: 800, height: 600 },
  };
}

export function createFakeHub(options: FakeHubOptions = {}): FakeHub {
  const handlers = new Map<string, FakeHandler>();
  const sinks = new Map<string, ((msg: EventMessage) => void) | null>();
  const queued = new Map<string, EventMessage[]>();
  const pending = new Set<Promise<unknown>>();
  let nextListener = 1;

  const deliver = (label: string, msg: EventMessage) => {
    if (!sinks.has(label)) return;
    const copy = overWire(msg) as EventMessage;
    const sink = sinks.get(label);
    if (!sink) {
      (queued.get(label) ?? queued.set(label, []).get(label)!).push(copy);
      return;
    }
    const p = Promise.resolve().then(() => sink(copy));
    pending.add(p);
    void p.finally(() => pending.delete(p));
  };

  const hub: FakeHub = {
    storage: options.storage ?? globalThis.localStorage,
    calls: [],
    windows: new Map((options.labels ?? WINDOW_LABELS).map((l) => [l, newWindow(l)])),
    mirror: null,
    monitor: {
      name: 'fake-0',
      position: { x: 0, y: 0 },
      size: { width: 1920, height: 1080 },
      scaleFactor: 1,
    },
    window(label) {
      if (!sinks.has(label)) sinks.set(label, null);
      if (!hub.windows.has(label)) hub.windows.set(label, newWindow(label));
      return {
        label,
        invoke: (cmd, body, headers) => call(label, cmd, body, headers),
        subscribe(sink) {
          sinks.set(label, sink);
          for (const msg of queued.get(label)?.splice(0) ?? []) deliver(label, msg);
        },
      };
    },
    handle(cmd, handler) {
      handlers.set(cmd, handler);
    },
    emit(event, payload = null) {
      for (const label of sinks.keys()) deliver(label, { event, payload });
    },
    emitTo(label, event, payload = null) {
      deliver(label, { event, payload });
    },
    async flush() {
      for (let i = 0; i < 50; i++) {
        await new Promise<void>((r) => queueMicrotask(r));
        if (pending.size === 0) return;
        await Promise.allSettled([...pending]);
      }
    },
    callsOf(cmd) {
      return hub.calls.filter((c) => c.cmd === cmd);
    },
  };

  function call(
    label: string,
    cmd: string,
    body: InvokeBody,
    headers: Record<string, string>,
  ): Promise<unknown> {
    const args = overWire(body);
    hub.calls.push({ label, cmd, args, headers: { ...headers } });
    const p = Promise.resolve().then(async () => {
      const handler = handlers.get(cmd);
      if (!handler) throw `Command ${cmd} not found`;
      try {
        return overWire(await handler(args, { label, headers: { ...headers }, hub }));
      } catch (e) {
        throw errorText(e);
      }
    });
    pending.add(p);
    void p.catch(() => {}).finally(() => pending.delete(p));
    return p;
  }

  const obj = (args: unknown) => (args && typeof args === 'object' ? (args as Record<string, unknown>) : {});
  const eventName = (args: unknown, cmd: string) => {
    const ev = obj(args).event;
    if (typeof ev !== 'string') throw `invalid args \`event\` for command \`${cmd}\``;
    return ev;
  };

  handlers.set('plugin:event|listen', (args) => {
    eventName(args, 'listen');
    return nextListener++;
  });
  handlers.set('plugin:event|unlisten', (args) => {
    eventName(args, 'unlisten');
    return null;
  });
  handlers.set('plugin:event|emit', (args, { label }) => {
    const event = eventName(args, 'emit');
    for (const target of sinks.keys())
      deliver(target, { event, payload: obj(args).payload ?? null, source: label });
    return null;
  });
  handlers.set('plugin:event|emit_to', (args, { label }) => {
    const event = eventName(args, 'emit_to');
    const t = obj(args).target;
    const target = typeof t === 'string' ? t : (obj(t).label as string | undefined);
    if (target !== undefined) deliver(target, { event, payload: obj(args).payload ?? null, source: label });
    return null;
  });
  handlers.set('plugin:app|version', () => options.version ?? '1.5.0');
  handlers.set('plugin:app|name', () => 'Velmora');
  handlers.set('settings_get', () => hub.mirror);
  handlers.set('settings_set', (args) => {
    const value = obj(args).value;
    if (typeof value !== 'string') throw 'invalid args `value` for command `settings_set`';
    hub.mirror = value;
    return null;
  });
  handlers.set('plugin:window|get_all_windows', () => [...hub.windows.keys()]);

  const windowCommands: Record<string, (w: FakeWindowState, args: Record<string, unknown>) => unknown> = {
    show: (w) => void (w.visible = true),
    hide: (w) => void ((w.visible = false), (w.focused = false)),
    set_focus: (w) => {
      for (const other of hub.windows.values()) other.focused = false;
      w.focused = true;
    },
    minimize: (w) => void (w.minimized = true),
    unminimize: (w) => void (w.minimized = false),
    toggle_maximize: (w) => void (w.maximized = !w.maximized),
    center: () => null,
    close: (w) => void ((w.closed = true), (w.visible = false)),
    start_dragging: () => null,
    is_visible: (w) => w.visible,
    is_focused: (w) => w.focused,
    is_minimized: (w) => w.minimized,
    is_maximized: (w) => w.maximized,
    title: (w) => w.title,
    set_title: (w, a) => void (w.title = String(a.value ?? a.title)),
    set_always_on_top: (w, a) => void (w.alwaysOnTop = a.value === true),
    scale_factor: () => hub.monitor?.scaleFactor ?? 1,
    outer_size: (w) => w.size,
    inner_size: (w) => w.size,
    outer_position: (w) => w.position,
    set_position: (w, a) => void (w.position = { ...(obj(a.value ?? a) as unknown as PhysicalPosition) }),
    set_size: (w, a) => void (w.size = { ...(obj(a.value ?? a) as unknown as PhysicalSize) }),
    current_monitor: () => hub.monitor,
    primary_monitor: () => hub.monitor,
  };
  for (const [name, run] of Object.entries(windowCommands)) {
    handlers.set(`plugin:window|${name}`, (args, { label }) => {
      const a = obj(args);
      const w = hub.windows.get(typeof a.label === 'string' ? a.label : label);
      if (!w) throw 'window not found';
      return run(w, a) ?? null;
    });
  }

  for (const [cmd, handler] of Object.entries(options.handlers ?? {})) handlers.set(cmd, handler);
  return hub;
}
