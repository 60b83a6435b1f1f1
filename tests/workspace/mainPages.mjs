// What the tests against the workspace server share: the server's lifetime over a test file,
// waiting on a condition, requests and sign-in over HTTPS, recording realtime sockets, and a
// signed-in main page with its store and realtime glue (ui/, run in Node as the `main` page).
// Each test file keeps its own ports.
import { after, afterEach, before } from 'node:test';
import { io } from 'socket.io-client';

import { realtime } from './realtime/index.mjs';
import { createDesktop, openPage } from './rest/page.mjs';
import { dropConnections, SEED } from './rest/index.mjs';
import { startWorkspaceServer } from './server.mjs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(check, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

/** The payloads the server received of one event from one user. */
export const received = (event, userId) =>
  realtime.server.received.filter((r) => r.event === event && r.userId === userId).map((r) => r.payload);

/** A request with an optional JSON body and bearer token; gives the response. */
export function request(url, { method = 'GET', body, token } = {}) {
  const headers = {};
  if (body !== undefined) headers['content-type'] = 'application/json';
  if (token) headers.authorization = `Bearer ${token}`;
  return globalThis.fetch(url, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
}

/** The same request, giving its status and JSON body (undefined when the body is empty). */
export async function call(url, options) {
  const res = await request(url, options);
  const text = await res.text();
  return { status: res.status, json: text ? JSON.parse(text) : undefined };
}

/** Signs a seeded user in at `origin` (https://host:port) and gives the access token. */
export async function tokenOf(origin, email, device = {}) {
  const res = await call(`${origin}/api/v1/auth/login`, {
    method: 'POST',
    body: { email, password: SEED.password, device },
  });
  return res.json.tokens.accessToken;
}

/**
 * The server of `useWorkspaceServer` with `connect(token)`: a realtime socket to it that records
 * every server event it gets, resolved once the server confirms the connection. Each test's
 * sockets are disconnected after it.
 */
export function useRealtimeServer(ports) {
  const ws = useWorkspaceServer(ports);
  let sockets = [];
  afterEach(() => {
    for (const s of sockets) s.disconnect();
    sockets = [];
  });
  ws.connect = async (token) => {
    const s = io(ws.origin, {
      auth: { token, protocol: 1, device: { type: 'desktop', id: 'd' } },
      transports: ['websocket'],
    });
    sockets.push(s);
    s.events = [];
    s.onAny((event, payload) => s.events.push([event, payload]));
    await new Promise((resolve, reject) => {
      s.once('conn:ready', resolve);
      s.once('connect_error', reject);
    });
    return s;
  };
  return ws;
}

/** The payloads of one event a recording socket got, in order. */
export const eventsOf = (s, event) => s.events.filter(([e]) => e === event).map(([, p]) => p);

/**
 * Starts the server before the file's tests and closes it, with every connection, after them.
 * Gives its host name, its origin, the running server (its request counts) and sign-in there.
 * The runner does not wait for one top-level hook before the next, so a file's own top-level
 * `before` may run while the server still starts: set-up that needs it goes in `beforeEach`.
 */
export function useWorkspaceServer({ port, controlPort }) {
  let server;
  before(async () => {
    server = await startWorkspaceServer({ port, h1Port: port + 1, controlPort });
  });
  after(async () => {
    const closing = server?.close();
    dropConnections();
    await closing;
  });
  return {
    host: `acme.velmora.test:${port}`,
    origin: `https://acme.velmora.test:${port}`,
    tokenOf: (email, device) => tokenOf(`https://acme.velmora.test:${port}`, email, device),
    get server() {
      return server;
    },
  };
}

// Node has no page visibility to watch.
const lifecycle = { bindsActivity: false, getCurrentState: () => 'active', onStateChange: () => () => {} };

/**
 * Opens signed-in main pages on desktops of their own; each is booted with its realtime connection
 * up. `prepare` runs on the loaded page before sign-in (further modules, configuration), `teardown`
 * on each page after every test once its realtime connection has stopped.
 */
export function useMainPages(host, { storeDeps = {}, prepare, teardown } = {}) {
  let pages = [];
  afterEach(async () => {
    for (const p of pages) {
      await (await p.load('/ui/realtime/glue.ts')).stopRealtime();
      if (teardown) await teardown(p);
    }
    await Promise.all(pages.map((p) => p.close()));
    pages = [];
  });

  return async function user(email, options = {}) {
    const page = await openPage(createDesktop());
    pages.push(page);
    await page.load('/ui/windows/store.ts'); // the window's store, composed and installed
    const store = await page.load('/ui/store/index.ts');
    const glue = await page.load('/ui/realtime/glue.ts');
    (await page.load('/ui/realtime/log.ts')).setLogSink(() => {});
    glue.configureGlue({ lifecycle: () => lifecycle });
    store.configureStore({
      showWindow: async () => {},
      hideWindow: async () => {},
      startUpdateChecks: () => {},
      notifications: { notifyMessage: async () => {} },
      ...storeDeps,
      ...options.storeDeps,
    });
    const state = () => store.appStore.getState();
    const extra = prepare ? await prepare(page, { store, state }) : {};
    const reply = await page.api.login(host, email, SEED.password);
    await page.session.storeSession(host, reply);
    await state().bootstrap();
    await until(() => !state().booting && glue.getRealtimeClient()?.isConnected(), `${email} online`);
    return {
      page,
      store,
      glue,
      state,
      msgs: (id) => state().msgs[id] ?? [],
      chat: (id) => state().chats.find((c) => c.id === id),
      ...extra,
    };
  };
}
