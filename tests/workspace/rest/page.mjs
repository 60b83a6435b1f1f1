// Runs the front end's own modules (ui/, TypeScript through Vite) in Node as one window's page,
// over a shell transport that plays the native side: the secret store, the host pins and the HTTPS
// bridge `api_fetch` / `api_fetch_cancel`, answering frames as the native bridge lays them out.
// Several pages over one `createDesktop()` share its secrets and pins, as windows do.
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const BASE_DOMAIN = 'velmora.test';
const CANCELLED = 'istek iptal edildi';

function encodeFrame(meta, body) {
  const head = Buffer.from(JSON.stringify(meta), 'utf8');
  const frame = Buffer.alloc(4 + head.length + body.length);
  frame.writeUInt32LE(head.length, 0);
  head.copy(frame, 4);
  body.copy(frame, 4 + head.length);
  return frame.buffer.slice(frame.byteOffset, frame.byteOffset + frame.length);
}

// The native pin validation: the first failing check gives its text; success the canonical text.
export function validatePin(text) {
  let t = String(text ?? '').trim();
  if (!t) throw 'host boş';
  t = t.replace(/[A-Z]/g, (c) => c.toLowerCase());
  if (Buffer.byteLength(t) > 260) throw 'host çok uzun';
  if (/[/?#*@[\\\]]/.test(t) || /\s/u.test(t)) throw 'host sözdizimi geçersiz (şema/yol/joker içeremez)';
  const colon = t.indexOf(':');
  let host = t;
  let port = 443;
  if (colon >= 0) {
    host = t.slice(0, colon);
    const p = t.slice(colon + 1);
    if (!/^\+?[0-9]+$/.test(p) || Number(p) < 1 || Number(p) > 65535) throw 'port geçersiz';
    port = Number(p);
  }
  if (net.isIP(host)) throw 'IP-literal pinlenemez — sunucu alan adıyla tanımlanmalı';
  const labels = host.split('.');
  if (labels.length < 2) throw 'tek-etiketli host pinlenemez (alan adı gerekli)';
  if (labels.at(-1) === 'localhost') throw 'localhost pinlenemez';
  if (Buffer.byteLength(host) > 253) throw 'host çok uzun';
  if (!labels.every((l) => /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/.test(l))) throw 'host etiketi geçersiz';
  return port === 443 ? host : `${host}:${port}`;
}

function hostAllowed(desktop, url) {
  if (url.protocol !== 'https:') return false;
  const host = url.hostname;
  const pinned = [desktop.pins.session, desktop.pins.login]
    .filter(Boolean)
    .map((h) => h.replace(/:\d+$/, ''));
  return host === BASE_DOMAIN || host.endsWith(`.${BASE_DOMAIN}`) || pinned.includes(host);
}

// One HTTP exchange; `started` receives the request so a cancel can destroy it.
function send({ method, url, headers, body }, started) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const pairs = [];
        for (let i = 0; i < res.rawHeaders.length; i += 2) {
          pairs.push([res.rawHeaders[i].toLowerCase(), res.rawHeaders[i + 1]]);
        }
        resolve({ status: res.statusCode, headers: pairs, body: Buffer.concat(chunks), url });
      });
      res.on('error', (e) => reject(e.message));
    });
    req.on('error', (e) => reject(e.message));
    started(req);
    req.end(body);
  });
}

async function apiFetch(desktop, args) {
  let url;
  try {
    url = new URL(args.url);
  } catch (e) {
    throw `geçersiz URL: ${e.message}`;
  }
  if (!hostAllowed(desktop, url)) throw `URL kapsam dışı: ${args.url}`;
  const method = String(args.method).toUpperCase();
  const running = new Set();
  const cancelled = new Promise((_, reject) => {
    if (!args.cancelId) return;
    desktop.inflight.set(args.cancelId, () => {
      for (const req of running) req.destroy();
      reject(CANCELLED);
    });
  });
  cancelled.catch(() => {});
  const run = async () => {
    const follow = method === 'GET' && args.followRedirects;
    let target = url;
    for (let hop = 0; ; hop++) {
      const answer = await send(
        {
          method,
          url: target,
          headers: args.headers,
          body: method === 'GET' ? undefined : (args.body ?? ''),
        },
        (req) => running.add(req),
      );
      const location = answer.headers.find(([n]) => n === 'location')?.[1];
      if (!follow || !location || answer.status < 300 || answer.status >= 400 || hop >= 10) return answer;
      target = new URL(location, target);
      if (!hostAllowed(desktop, target)) throw `URL kapsam dışı: ${target.href}`;
    }
  };
  try {
    const answer = await Promise.race([run(), cancelled]);
    const meta = {
      status: answer.status,
      statusText: http.STATUS_CODES[answer.status] ?? '',
      headers: answer.headers,
      url: answer.url.href,
    };
    return encodeFrame(meta, answer.body);
  } finally {
    if (args.cancelId) desktop.inflight.delete(args.cancelId);
  }
}

/**
 * A desktop whose native side is played here: secrets, pins, running requests. Every desktop has
 * invoke(cmd, args), storedSession(), restart() (the process starts again; native state stays)
 * and close().
 */
export function createDesktop() {
  const desktop = {
    kind: 'stand-in',
    secrets: new Map(),
    pins: { session: null, login: null },
    inflight: new Map(),
    async invoke(cmd, args = {}) {
      switch (cmd) {
        case 'secret_get':
          return desktop.secrets.get(args.key) ?? null;
        case 'secret_set':
          desktop.secrets.set(args.key, args.value);
          return null;
        case 'secret_delete':
          desktop.secrets.delete(args.key);
          return null;
        case 'host_pin_session_set': {
          const pin = validatePin(args.host);
          desktop.pins = { session: pin, login: null };
          return pin;
        }
        case 'host_pin_login_target': {
          const pin = validatePin(args.host);
          desktop.pins.login = pin;
          return pin;
        }
        case 'host_pin_clear':
          desktop.pins = { session: null, login: null };
          return null;
        case 'api_fetch':
          return apiFetch(desktop, args);
        case 'api_fetch_cancel':
          desktop.inflight.get(args.cancelId)?.();
          desktop.inflight.delete(args.cancelId);
          return null;
        default:
          return null;
      }
    },
    async storedSession() {
      const text = desktop.secrets.get('session');
      return text ? JSON.parse(text) : null;
    },
    async restart() {
      // The session pin survives in its file; the sign-in target does not.
      desktop.pins.login = null;
    },
    close() {},
  };
  return desktop;
}

/**
 * A desktop whose native side is the real one: the parent process (the native test
 * netns_rest_client_test) hosts the application's command dispatcher and answers one JSON line
 * per command on outFd -> inFd; "__restart" starts the application again over the same folders.
 */
export function nativeDesktop(inFd, outFd) {
  const pending = new Map();
  let nextId = 1;
  let buffer = '';
  const input = new net.Socket({ fd: inFd, readable: true, writable: false });
  input.setEncoding('utf8');
  input.unref();
  input.on('data', (chunk) => {
    buffer += chunk;
    for (let i = buffer.indexOf('\n'); i >= 0; i = buffer.indexOf('\n')) {
      const answer = JSON.parse(buffer.slice(0, i));
      buffer = buffer.slice(i + 1);
      const waiting = pending.get(answer.id);
      pending.delete(answer.id);
      if (pending.size === 0) input.unref();
      if (!waiting) continue;
      if (!answer.ok) waiting.reject(answer.error);
      else if (answer.bytes !== undefined) {
        const b = Buffer.from(answer.bytes, 'base64');
        waiting.resolve(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));
      } else waiting.resolve(answer.json);
    }
  });
  const invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      input.ref();
      fs.writeSync(outFd, `${JSON.stringify({ id, cmd, args })}\n`);
    });
  return {
    kind: 'native',
    invoke,
    async storedSession() {
      const text = await invoke('secret_get', { key: 'session' });
      return text ? JSON.parse(text) : null;
    },
    restart: () => invoke('__restart'),
    close: () => input.destroy(),
  };
}

const storage = new Map();
// Local storage is one per desktop profile; pages of one process share it, as windows do.
globalThis.localStorage ??= {
  getItem: (k) => (storage.has(k) ? storage.get(k) : null),
  setItem: (k, v) => void storage.set(k, String(v)),
  removeItem: (k) => void storage.delete(k),
  clear: () => storage.clear(),
  key: (i) => [...storage.keys()][i] ?? null,
  get length() {
    return storage.size;
  },
};

/** Loads a fresh page (its own module instances) whose shell speaks to `desktop`. */
export async function openPage(desktop, label = 'main') {
  const { createServer } = await import('vite');
  const vite = await createServer({
    configFile: false,
    root: ROOT,
    logLevel: 'error',
    server: { middlewareMode: true, hmr: false, ws: false, watch: null },
    appType: 'custom',
    optimizeDeps: { noDiscovery: true, include: [] },
  });
  const shell = await vite.ssrLoadModule('/ui/shell/index.ts');
  shell.setTransport({
    label,
    // Commands with a raw body take their parameters as headers; a desktop may also push events.
    invoke: (cmd, body, headers) => desktop.invoke(cmd, body, headers),
    subscribe(sink) {
      desktop.subscribe?.(sink);
    },
  });
  const i18n = await vite.ssrLoadModule('/ui/resources/i18n.ts');
  await i18n.initI18n();
  const session = await vite.ssrLoadModule('/ui/net/session.ts');
  const api = await vite.ssrLoadModule('/ui/net/api.ts');
  return {
    api: api.api,
    apiModule: api,
    session,
    // Any other front-end module of this page (the main store, its cache client, ...).
    load: (file) => vite.ssrLoadModule(file),
    close: () => vite.close(),
  };
}
