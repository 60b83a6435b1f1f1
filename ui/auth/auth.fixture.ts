// A desktop for the sign-in window's tests: the fake shell with the secret store, host pins that
// refuse what the native side refuses, and a scripted workspace answering `api_fetch` frames.
import { createFakeHub, setTransport, type FakeHub } from '../shell';

export interface WorkspaceCall {
  method: string;
  host: string;
  path: string;
  body: unknown;
  headers: Record<string, string>;
}

export type WorkspaceAnswer = { status: number; body?: unknown } | 'network';
export type WorkspaceRoute = (call: WorkspaceCall) => WorkspaceAnswer | Promise<WorkspaceAnswer>;

export interface FakeDesktop {
  hub: FakeHub;
  secrets: Map<string, string>;
  pins: { session: string | null; login: string | null };
  requests: WorkspaceCall[];
  /** "METHOD /path" below /api/v1 → answer; anything else is a 404 without an envelope. */
  routes: Map<string, WorkspaceRoute>;
  route(key: string, answer: WorkspaceRoute | WorkspaceAnswer): void;
  emitted(event: string): unknown[];
}

export const apiError = (status: number, code: string, message = '', details?: unknown): WorkspaceAnswer => ({
  status,
  body: { error: { code, message, retryable: false, ...(details !== undefined ? { details } : {}) } },
});

// The native pin validation's refusals that a typed workspace can reach.
function pinProblem(host: string): string | null {
  const h = host.trim().toLowerCase();
  if (!h) return 'host boş';
  if (/[/?#*@[\\\]\s]/.test(h)) return 'host sözdizimi geçersiz (şema/yol/joker içeremez)';
  const name = h.replace(/:\+?\d+$/, '');
  if (/^\d+(\.\d+){3}$/.test(name)) return 'IP-literal pinlenemez — sunucu alan adıyla tanımlanmalı';
  if (!name.includes('.')) return 'tek-etiketli host pinlenemez (alan adı gerekli)';
  return null;
}

function frame(status: number, body: unknown, url: string): ArrayBuffer {
  const text = body === undefined ? '' : JSON.stringify(body);
  const head = new TextEncoder().encode(
    JSON.stringify({ status, statusText: '', headers: [['content-type', 'application/json']], url }),
  );
  const bytes = new TextEncoder().encode(text);
  const out = new Uint8Array(4 + head.length + bytes.length);
  new DataView(out.buffer).setUint32(0, head.length, true);
  out.set(head, 4);
  out.set(bytes, 4 + head.length);
  return out.buffer;
}

export function createFakeDesktop(label = 'login'): FakeDesktop {
  const hub = createFakeHub();
  const desktop: FakeDesktop = {
    hub,
    secrets: new Map(),
    pins: { session: null, login: null },
    requests: [],
    routes: new Map(),
    route(key, answer) {
      desktop.routes.set(key, typeof answer === 'function' ? answer : () => answer);
    },
    emitted(event) {
      return hub
        .callsOf('plugin:event|emit')
        .map((c) => c.args as { event: string; payload: unknown })
        .filter((a) => a.event === event)
        .map((a) => a.payload);
    },
  };
  const arg = (args: unknown, name: string) => (args as Record<string, unknown>)[name] as string;
  hub.handle('secret_get', (a) => desktop.secrets.get(arg(a, 'key')) ?? null);
  hub.handle('secret_set', (a) => void desktop.secrets.set(arg(a, 'key'), arg(a, 'value')));
  hub.handle('secret_delete', (a) => void desktop.secrets.delete(arg(a, 'key')));
  const pin = (slot: 'session' | 'login') => (a: unknown) => {
    const problem = pinProblem(arg(a, 'host'));
    if (problem) throw problem;
    const host = arg(a, 'host').trim().toLowerCase();
    desktop.pins = slot === 'session' ? { session: host, login: null } : { ...desktop.pins, login: host };
    return host;
  };
  hub.handle('host_pin_session_set', pin('session'));
  hub.handle('host_pin_login_target', pin('login'));
  hub.handle('host_pin_clear', () => void (desktop.pins = { session: null, login: null }));
  hub.handle('api_fetch', async (a) => {
    const { method, url, headers, body } = a as {
      method: string;
      url: string;
      headers: Record<string, string>;
      body?: string;
    };
    const u = new URL(url);
    const path = decodeURIComponent(u.pathname).replace(/^\/api\/v1/, '');
    const call: WorkspaceCall = {
      method,
      host: u.host,
      path,
      body: body ? JSON.parse(body) : undefined,
      headers,
    };
    desktop.requests.push(call);
    const route = desktop.routes.get(`${method} ${path}`);
    const answer = route ? await route(call) : { status: 404 };
    if (answer === 'network') throw 'bağlantı kurulamadı';
    return frame(answer.status, answer.body, url);
  });
  setTransport(hub.window(label));
  return desktop;
}

export function signInReply(slug = 'acme', over: Record<string, unknown> = {}) {
  return {
    user: { id: 'u-ada', email: 'ada@acme.test', name: 'Ada Yılmaz' },
    tenant: { slug, name: 'Acme Lojistik', policies: { passwordResetMode: 'self' } },
    settings: {},
    kvkk: { currentVersion: 3, acceptedVersion: 3, texts: [] },
    tokens: { deviceId: 'dev-1', refreshToken: 'R1', accessToken: 'A1', accessExpiresIn: 900 },
    ...over,
  };
}

export const LEGAL_DOCS = [
  { kind: 'acik_riza', version: 1, content: 'Rıza', requirement: 'optional_consent', source: 'tenant' },
  {
    kind: 'aydinlatma',
    version: 3,
    content: '# Aydınlatma\nMetin',
    requirement: 'acknowledge',
    source: 'tenant',
  },
  { kind: 'kullanim_kosullari', version: 2, content: 'Koşullar', requirement: 'accept', source: 'default' },
];
