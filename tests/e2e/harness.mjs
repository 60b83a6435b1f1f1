// Browser harness: Debian's Chromium (headless) against the built dist/, with a stand-in for the
// native shell. Every page gets the bridge the shell injects (window.__VELMORA__) and a fetch that
// answers velmora-app://localhost/__ipc/<command> from Node, where this module plays the native
// side: command handlers, the event plugin, window state and the settings mirror. One app is one
// browser context (one user's desktop); each window label is a page of it.
import { after, before } from 'node:test';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const DIST = path.join(ROOT, 'dist');
export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
export const MEDIA_ARGS = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];

const MIME = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.wav': 'audio/x-wav',
  '.json': 'application/json',
};

/** Serves dist/ the way the shell's page server does: a path that names no file gets the page. */
export async function serveDist(dir = DIST) {
  if (!fs.existsSync(path.join(dir, 'index.html')))
    throw new Error(`${dir} has no index.html: run npm run build`);
  const server = http.createServer((req, res) => {
    const rel =
      decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+|\/+$/g, '') || 'index.html';
    let file = path.join(dir, rel);
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      file = path.join(dir, 'index.html');
    }
    res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/**
 * Chromium keeps its own trust store, not the system bundle the test network adds its CA to, so
 * a page's own connections to the workspace server (its realtime socket) fail TLS. This flag
 * trusts just the server's key of this run.
 */
export function trustTestServerArgs() {
  const dir = process.env.VELMORA_NETNS_DIR;
  if (!dir) return [];
  const cert = new crypto.X509Certificate(fs.readFileSync(path.join(dir, 'server.pem')));
  const spki = cert.publicKey.export({ type: 'spki', format: 'der' });
  return [`--ignore-certificate-errors-spki-list=${crypto.createHash('sha256').update(spki).digest('base64')}`];
}

/** Launches Chromium; Playwright gives it a fresh --user-data-dir of its own. */
export function launchBrowser({ media = false, trustTestServer = false, extraArgs = [] } = {}) {
  const args = media ? [...CHROMIUM_ARGS, ...MEDIA_ARGS] : [...CHROMIUM_ARGS];
  if (trustTestServer) args.push(...trustTestServerArgs());
  args.push(...extraArgs);
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args });
}

// Runs in each page before its scripts: the bridge of the native shell and the command channel.
function pageAdapter(label) {
  const queue = [];
  window.__VELMORA__ = {
    label,
    onEvent: null,
    _deliver(msg) {
      if (typeof this.onEvent === 'function') {
        try {
          this.onEvent(msg);
        } catch (e) {
          console.error(e);
        }
      } else queue.push(msg);
    },
    _drain: () => queue.splice(0),
  };
  const PREFIX = 'velmora-app://localhost/__ipc/';
  const realFetch = window.fetch.bind(window);
  const toBase64 = (bytes) => {
    let s = '';
    for (let i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return btoa(s);
  };
  window.fetch = async (input, init = {}) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    if (!url.startsWith(PREFIX)) return realFetch(input, init);
    const headers = {};
    new Headers(init.headers ?? {}).forEach((v, k) => (headers[k] = v));
    const body = init.body;
    let sent;
    if (body == null || typeof body === 'string') sent = { text: body ?? '' };
    else if (body instanceof ArrayBuffer) sent = { base64: toBase64(new Uint8Array(body)) };
    else if (ArrayBuffer.isView(body))
      sent = { base64: toBase64(new Uint8Array(body.buffer, body.byteOffset, body.byteLength)) };
    else if (body instanceof Blob) sent = { base64: toBase64(new Uint8Array(await body.arrayBuffer())) };
    else throw new TypeError('unsupported command body');
    const answer = await window.__velmoraIpc(decodeURIComponent(url.slice(PREFIX.length)), sent, headers);
    const resBody =
      answer.base64 != null ? Uint8Array.from(atob(answer.base64), (c) => c.charCodeAt(0)) : answer.text;
    return new Response(resBody, { status: answer.status, headers: { 'Content-Type': answer.type } });
  };
}

function windowState(label) {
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

export const WINDOW_LABELS = ['login', 'main', 'settings', 'call-compact', 'call-video', 'call-toast'];

/**
 * One user's application: a browser context whose pages are the windows.
 * handlers: { [command]: (args, { label, headers, app }) => value | Buffer | Uint8Array }; a throw
 * (string or Error) answers the error text, as the native side does.
 */
export async function startApp({ browser, url, handlers = {}, version = '1.5.0', contextOptions = {} }) {
  // A Turkish desktop unless a test says otherwise: the "system" language then resolves to Turkish.
  const context = await browser.newContext({
    viewport: { width: 1200, height: 800 },
    locale: 'tr-TR',
    ...contextOptions,
  });
  const pages = new Map();
  const labels = new WeakMap();
  const table = new Map();
  let nextListener = 1;

  const app = {
    context,
    pages,
    calls: [],
    windows: new Map(WINDOW_LABELS.map((l) => [l, windowState(l)])),
    mirror: null,
    monitor: {
      name: 'fake-0',
      position: { x: 0, y: 0 },
      size: { width: 1920, height: 1080 },
      scaleFactor: 1,
    },
    console: new Map(),
    handle(cmd, fn) {
      table.set(cmd, fn);
    },
    callsOf(cmd) {
      return app.calls.filter((c) => c.cmd === cmd);
    },
    /** Native event to every window's page (or one). */
    emit(event, payload = null) {
      for (const label of pages.keys()) deliver(label, { event, payload });
    },
    emitTo(label, event, payload = null) {
      deliver(label, { event, payload });
    },
    /** Errors the page wrote to its console or threw uncaught. */
    errors(label) {
      return (app.console.get(label) ?? []).filter((m) => m.type === 'error' || m.type === 'pageerror');
    },
    /** Opens the window's page and waits until its screen is rendered. */
    async open(label, { waitForBoot = true, waitUntil = 'load' } = {}) {
      if (pages.has(label)) throw new Error(`window ${label} is already open`);
      const page = await context.newPage();
      labels.set(page, label);
      pages.set(label, page);
      if (!app.windows.has(label)) app.windows.set(label, windowState(label));
      app.console.set(label, []);
      page.on('console', (m) => app.console.get(label).push({ type: m.type(), text: m.text() }));
      page.on('pageerror', (e) => app.console.get(label).push({ type: 'pageerror', text: String(e) }));
      page.on('close', () => pages.get(label) === page && pages.delete(label));
      await page.addInitScript(pageAdapter, label);
      await page.goto(url, { waitUntil });
      if (waitForBoot) {
        // The screen itself, not the sign-in window's kept first frame drawn before it.
        await page.waitForFunction(
          () => !!document.getElementById('root')?.firstElementChild && !window.__velmoraDrawnFrame,
          null,
          { timeout: 10_000 },
        );
      }
      return page;
    },
    async close() {
      await context.close();
    },
  };

  function deliver(label, msg) {
    const page = pages.get(label);
    if (!page) return;
    page.evaluate((m) => window.__VELMORA__._deliver(m), msg).catch(() => {});
  }

  const obj = (a) => (a && typeof a === 'object' && !Array.isArray(a) ? a : {});
  const eventOf = (args, cmd) => {
    if (typeof obj(args).event !== 'string') throw `invalid args \`event\` for command \`${cmd}\``;
    return args.event;
  };

  table.set('plugin:event|listen', (args) => (eventOf(args, 'listen'), nextListener++));
  table.set('plugin:event|unlisten', (args) => (eventOf(args, 'unlisten'), null));
  table.set('plugin:event|emit', (args, { label }) => {
    const event = eventOf(args, 'emit');
    for (const target of pages.keys())
      deliver(target, { event, payload: args.payload ?? null, source: label });
    return null;
  });
  table.set('plugin:event|emit_to', (args, { label }) => {
    const event = eventOf(args, 'emit_to');
    const target = typeof args.target === 'string' ? args.target : obj(args.target).label;
    deliver(target, { event, payload: args.payload ?? null, source: label });
    return null;
  });
  table.set('plugin:app|version', () => version);
  table.set('plugin:app|name', () => 'Velmora');
  table.set('settings_get', () => app.mirror);
  table.set('settings_set', (args) => {
    if (typeof obj(args).value !== 'string') throw 'invalid args `value` for command `settings_set`';
    app.mirror = args.value;
    return null;
  });
  table.set('plugin:window|get_all_windows', () => [...app.windows.keys()]);
  const windowCommands = {
    show: (w) => void (w.visible = true),
    hide: (w) => void ((w.visible = false), (w.focused = false)),
    set_focus: (w) => {
      for (const other of app.windows.values()) other.focused = false;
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
    scale_factor: () => app.monitor?.scaleFactor ?? 1,
    outer_size: (w) => w.size,
    inner_size: (w) => w.size,
    outer_position: (w) => w.position,
    set_position: (w, a) => void (w.position = { ...obj(a.value ?? a) }),
    set_size: (w, a) => void (w.size = { ...obj(a.value ?? a) }),
    current_monitor: () => app.monitor,
    primary_monitor: () => app.monitor,
  };
  for (const [name, run] of Object.entries(windowCommands)) {
    table.set(`plugin:window|${name}`, (args, { label }) => {
      const a = obj(args);
      const w = app.windows.get(typeof a.label === 'string' ? a.label : label);
      if (!w) throw 'window not found';
      return run(w, a) ?? null;
    });
  }
  for (const [cmd, fn] of Object.entries(handlers)) table.set(cmd, fn);

  await context.exposeBinding('__velmoraIpc', async ({ page }, cmd, sent, headers) => {
    const label = labels.get(page) ?? '';
    let args;
    if (sent.base64 != null) args = Buffer.from(sent.base64, 'base64');
    else {
      try {
        args = sent.text === '' ? {} : JSON.parse(sent.text);
      } catch {
        return { status: 400, type: 'text/plain', text: 'invalid JSON body' };
      }
    }
    app.calls.push({ label, cmd, args, headers });
    const fn = table.get(cmd);
    if (!fn) return { status: 404, type: 'text/plain', text: `Command ${cmd} not found` };
    try {
      const value = await fn(args, { label, headers, app });
      if (value instanceof Uint8Array)
        return {
          status: 200,
          type: 'application/octet-stream',
          base64: Buffer.from(value).toString('base64'),
        };
      return { status: 200, type: 'application/json', text: JSON.stringify(value ?? null) };
    } catch (e) {
      return { status: 500, type: 'text/plain', text: e instanceof Error ? e.message : String(e) };
    }
  });

  return app;
}

/**
 * One dist server and one browser for a whole test file (registers its own before/after);
 * startApp then opens an application on them.
 */
export function useBrowser(options) {
  const shared = {};
  before(async () => {
    shared.server = await serveDist();
    shared.browser = await launchBrowser(options);
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  shared.startApp = (opts = {}) => startApp({ browser: shared.browser, url: shared.server.url, ...opts });
  return shared;
}

const DESKTOP_COMMANDS = [
  'secret_get',
  'secret_set',
  'secret_delete',
  'host_pin_session_set',
  'host_pin_login_target',
  'host_pin_clear',
  'api_fetch',
  'api_fetch_cancel',
];

/**
 * The secret store, the host pins (refusing what the native validation refuses) and the HTTPS
 * bridge, played by a desktop of tests/workspace/rest/page.mjs (a new stand-in unless one is
 * given): spread the handlers into startApp's. Requests reach real servers, so a test that uses
 * them runs inside tests/netns/run.
 */
export async function desktopHandlers(desktop) {
  const page = await import('../workspace/rest/page.mjs');
  const d = desktop ?? page.createDesktop();
  const handlers = {};
  for (const cmd of DESKTOP_COMMANDS) {
    handlers[cmd] = async (args) => {
      const value = await d.invoke(cmd, args);
      // The bridge's frame is raw bytes, which the command channel hands over as such.
      return value instanceof ArrayBuffer ? new Uint8Array(value) : value;
    };
  }
  return { desktop: d, handlers };
}

/**
 * The page served from the sources by Vite (instead of dist/), so a test can import the page's
 * own modules from inside it (`await import('/ui/store/index.ts')` reaches the running store).
 */
export async function serveDev() {
  const { createServer } = await import('vite');
  const vite = await createServer({
    configFile: false,
    root: ROOT,
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, hmr: false, watch: null },
    optimizeDeps: { noDiscovery: false },
  });
  await vite.listen();
  const { port } = vite.httpServer.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => vite.close() };
}

/**
 * A signed-in desktop: the user signs in against the workspace server at `host` (run inside
 * tests/netns/run), its session secret and host pins stored in a desktop stand-in; `main` then
 * boots into the frame on them. Returns the app, the `main` page and the desktop.
 */
export async function signedInMain({ browser, url, host, email, password, handlers = {}, contextOptions }) {
  const { createDesktop, openPage } = await import('../workspace/rest/page.mjs');
  const desktop = createDesktop();
  const node = await openPage(desktop);
  try {
    const reply = await node.api.login(host, email, password);
    await node.session.storeSession(host, reply);
  } finally {
    await node.close();
  }
  const desk = await desktopHandlers(desktop);
  const app = await startApp({ browser, url, contextOptions, handlers: { ...desk.handlers, ...handlers } });
  const main = await app.open('main');
  return { app, main, desktop };
}

// The native downloader's naming: "/", "\" and ":" become "_", blank names "dosya", and a name
// already taken gets " (n)" before its extension.
function downloadCandidate(dir, name, n) {
  const clean = name.replace(/[/\\:]/g, '_').trim() || 'dosya';
  if (n === 0) return path.join(dir, clean);
  const dot = clean.lastIndexOf('.');
  const [stem, ext] = dot > 0 ? [clean.slice(0, dot), clean.slice(dot)] : [clean, ''];
  return path.join(dir, `${stem} (${n})${ext}`);
}

const PROGRESS_STEP = 262_144;

/**
 * The native uploader and downloader of one desktop, for startApp's handlers: upload_to_url PUTs
 * the bytes with upload:progress; download_to_file fetches the file (following redirects) into
 * `downloadsDir` under a name no other file there has, with download:progress every 256 KiB and
 * at the end, and answers its path (null when cancelled); download_cancel stops one. Requests
 * reach real servers, so a test that uses them runs inside tests/netns/run; `port` replaces the
 * port of the URLs (a server that does not listen on 443).
 */
export function transferHandlers({ downloadsDir, port } = {}) {
  const running = new Map();
  const target = (raw) => {
    const url = new URL(raw);
    if (url.protocol !== 'https:') throw `URL kapsam dışı: ${raw}`;
    if (port) url.port = String(port);
    return url;
  };
  return {
    upload_to_url: async (body, { headers, app }) => {
      const res = await fetch(target(headers['x-up-url']), {
        method: headers['x-up-method'],
        headers: JSON.parse(headers['x-up-headers']),
        body: Buffer.from(body),
      });
      await res.arrayBuffer();
      app.emit('upload:progress', { id: headers['x-up-id'], loaded: body.length, total: body.length });
      return res.status;
    },
    download_to_file: async (args, { app }) => {
      const abort = new globalThis.AbortController();
      running.set(args.id, abort);
      let file = null;
      let where = null;
      try {
        const res = await fetch(target(args.url), { headers: args.headers ?? {}, signal: abort.signal });
        if (!res.ok) throw `indirme başarısız (HTTP ${res.status})`;
        const length = res.headers.get('content-length');
        const total = length === null ? null : Number(length);
        fs.mkdirSync(downloadsDir, { recursive: true });
        for (let n = 0; !file; n++) {
          const candidate = downloadCandidate(downloadsDir, String(args.name ?? ''), n);
          file = await fs.promises.open(candidate, 'wx').catch((e) => {
            if (e.code !== 'EEXIST') throw e;
            return null;
          });
          if (file) where = candidate;
        }
        let loaded = 0;
        let told = 0;
        for await (const chunk of res.body) {
          await file.write(chunk);
          loaded += chunk.length;
          if (loaded - told >= PROGRESS_STEP) {
            told = loaded;
            app.emit('download:progress', { id: args.id, loaded, total });
          }
        }
        await file.close();
        file = null;
        app.emit('download:progress', { id: args.id, loaded, total: total ?? loaded });
        const saved = where;
        where = null;
        return saved;
      } catch (e) {
        // A failed or cancelled download leaves no partial file behind.
        await file?.close().catch(() => {});
        if (where) fs.rmSync(where, { force: true });
        if (abort.signal.aborted) return null;
        throw e instanceof Error ? e.message : e;
      } finally {
        running.delete(args.id);
      }
    },
    download_cancel: (args) => {
      running.get(args.id)?.abort();
      return null;
    },
  };
}
