// The one road to the native side: the page bridge the shell injects (window.__VELMORA__) and the
// velmora-app:// command channel. Tests swap in another transport with setTransport.

export interface EventMessage {
  event: string;
  payload: unknown;
  /** Label of the emitting window; absent for native emits. */
  source?: string;
}

export type InvokeBody = Record<string, unknown> | ArrayBuffer | Uint8Array;

export interface Transport {
  /** Label of the window this page runs in. */
  readonly label: string;
  /** Resolves to the JSON value or an ArrayBuffer; rejects with the native error text. */
  invoke(cmd: string, body: InvokeBody, headers: Record<string, string>): Promise<unknown>;
  /** Receives every event delivered to this window, queued ones first. */
  subscribe(sink: (msg: EventMessage) => void): void;
}

export interface NativeBridge {
  label: string;
  onEvent: ((msg: EventMessage) => void) | null;
  _deliver(msg: EventMessage): void;
  _drain(): EventMessage[];
  /** Base URL of the media streams where the backend serves them on loopback (Linux). */
  mediaBase?: string;
  /** "native" where calls run on the shell's own engine because the web view has no WebRTC. */
  rtc?: string;
}

declare global {
  interface Window {
    __VELMORA__?: NativeBridge;
  }
}

export const IPC_BASE = 'velmora-app://localhost/__ipc/';

function isRaw(body: InvokeBody): body is ArrayBuffer | Uint8Array {
  return body instanceof ArrayBuffer || ArrayBuffer.isView(body);
}

async function readAnswer(res: Response): Promise<unknown> {
  if (!res.ok) throw await res.text();
  const type = res.headers.get('content-type') ?? '';
  if (type.startsWith('application/octet-stream')) return res.arrayBuffer();
  const text = await res.text();
  return text === '' ? null : JSON.parse(text);
}

export function nativeTransport(
  bridge: NativeBridge | undefined = globalThis.window?.__VELMORA__,
): Transport {
  return {
    label: bridge?.label ?? '',
    async invoke(cmd, body, headers) {
      const raw = isRaw(body);
      let res: Response;
      try {
        res = await fetch(IPC_BASE + encodeURIComponent(cmd), {
          method: 'POST',
          headers: {
            ...headers,
            'Content-Type': raw ? 'application/octet-stream' : 'application/json',
          },
          body: raw ? (body as BodyInit) : JSON.stringify(body),
        });
      } catch (e) {
        // The channel itself failed (no shell around the page): reject with text like the native side.
        throw e instanceof Error ? e.message : String(e);
      }
      return readAnswer(res);
    },
    subscribe(sink) {
      if (!bridge) return;
      bridge.onEvent = sink;
      for (const msg of bridge._drain()) sink(msg);
    },
  };
}
