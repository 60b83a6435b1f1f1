// The real executable as the tests outside the browser drive it: its windows on the X display and
// its pages through WebKit's own remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER, a WebKitGTK
// debugging switch read by the engine, not by the product), so the product carries no test hook
// and calls go through the same __ipc channel the front end uses. Used by tests/smoke and
// tests/install.
import { spawn, execFileSync } from 'node:child_process';
import net from 'node:net';

// Node 22 has a WebSocket client built in; before that the ws package (installed by npm ci) serves.
const WebSocketClient = globalThis.WebSocket ?? (await import('ws')).default;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, fn, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what} (${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// --- X display -----------------------------------------------------------------------------

export function topLevelWindows() {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => m[1]);
  const quiet = { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] };
  return ids.flatMap((id) => {
    let info, prop;
    try {
      info = execFileSync('xwininfo', ['-id', id], quiet);
      prop = execFileSync('xprop', ['-id', id, '_NET_WM_NAME', 'WM_NAME'], quiet);
    } catch {
      return [];  // gone since the listing (a client ending)
    }
    const title = (prop.match(/_NET_WM_NAME\(UTF8_STRING\) = "(.*)"/) ?? prop.match(/WM_NAME\([A-Z_]+\) = "(.*)"/))?.[1];
    return [{
      id,
      title,
      mapped: /Map State: IsViewable/.test(info),
      width: Number(info.match(/Width: (\d+)/)[1]),
      height: Number(info.match(/Height: (\d+)/)[1]),
      x: Number(info.match(/Absolute upper-left X: +(-?\d+)/)[1]),
      y: Number(info.match(/Absolute upper-left Y: +(-?\d+)/)[1]),
    }];
  });
}

// --- Pages through the engine's inspector --------------------------------------------------

export class Page {
  static async connect(port, targetPath) {
    const ws = new WebSocketClient(`ws://127.0.0.1:${port}${targetPath}`);
    const page = new Page(ws);
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error(`cannot open ${targetPath}`));
    });
    await until('the page target', () => page.target, 5000);
    return page;
  }

  constructor(ws) {
    this.ws = ws;
    this.target = null;
    this.nextId = 1;
    this.waiting = new Map();
    this.consoleErrors = [];
    ws.onmessage = (m) => {
      const msg = JSON.parse(String(m.data));
      if (msg.method === 'Target.targetCreated') this.target = msg.params.targetInfo.targetId;
      if (msg.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(msg.params.message);
        // Console.enable replays what the page logged before we attached.
        if (inner.method === 'Console.messageAdded' && inner.params.message.level === 'error')
          this.consoleErrors.push(inner.params.message.text);
        const w = this.waiting.get(inner.id);
        if (w) {
          this.waiting.delete(inner.id);
          if (inner.error) w.reject(new Error(inner.error.message));
          else w.resolve(inner.result);
        }
      }
    };
  }

  send(method, params) {
    const id = this.nextId++;
    const message = JSON.stringify({ id, method, params });
    this.ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: this.target, message } }));
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      setTimeout(() => {
        if (this.waiting.delete(id)) reject(new Error(`no answer to ${method}`));
      }, 10000);
    });
  }

  // Evaluates an async function body in the page and returns its JSON result.
  async run(body) {
    const expression = `(async () => { ${body} })().then((v) => JSON.stringify(v === undefined ? null : v))`;
    const ev = await this.send('Runtime.evaluate', { expression });
    if (ev.wasThrown) throw new Error(`page threw: ${ev.result.description}`);
    const done = await this.send('Runtime.awaitPromise', { promiseObjectId: ev.result.objectId, returnByValue: true });
    if (done.wasThrown) throw new Error(`page rejected: ${done.result.description ?? JSON.stringify(done.result.value)}`);
    return JSON.parse(done.result.value);
  }

  close() {
    this.ws.close();
  }
}

// The call as ui/shell makes it; answers {status, type, body}.
export const CALL = `
  const call = async (name, body, type = 'application/json') => {
    const r = await fetch('velmora-app://localhost/__ipc/' + encodeURIComponent(name),
      { method: 'POST', headers: { 'Content-Type': type }, body });
    return { status: r.status, type: r.headers.get('content-type'), body: await r.text() };
  };`;

// Records what reaches a page's bridge in window.__smoke (and passes it on to the page's handler).
export const RECORD = `
  const b = window.__VELMORA__;
  if (!b.__smokeHooked) {
    const prev = b.onEvent;
    b.onEvent = (m) => { window.__smoke.push(m); if (typeof prev === 'function') prev(m); };
    b.__smokeHooked = true;
  }
  window.__smoke = [];
  return true;`;

export async function pageTargets(port) {
  const html = await (await globalThis.fetch(`http://127.0.0.1:${port}/`)).text();
  const urls = [...html.matchAll(/class="targeturl">([^<]*)</g)].map((m) => m[1]);
  const paths = [...html.matchAll(/ws=' \+ window\.location\.host \+ '([^']+)'/g)].map((m) => m[1]);
  return paths.map((p, i) => ({ path: p, url: urls[i] }));
}

// Starts the client; resolves once its login window is mapped and its six pages are connected.
export async function startClient(exe, env, args = [], options = {}) {
  const c = { log: '', exitInfo: null, pages: {} };
  c.child = spawn(exe, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  c.pid = c.child.pid;
  c.child.stdout.on('data', (d) => (c.log += d));
  c.child.stderr.on('data', (d) => (c.log += d));
  c.exited = new Promise((resolve) => c.child.on('exit', (code, signal) => resolve({ code, signal })));
  c.exited.then((e) => (c.exitInfo = e));
  return attach(c, env, options);
}

// title: the window that shows first, a name or a RegExp (login's "velmora"; a client signed in
// before opens main).
export async function attach(c, env, { title = 'velmora' } = {}) {
  const named = (t) => (typeof title === 'string' ? t === title : title.test(t ?? ''));
  await until(`the window "${title}"`, () => {
    if (c.exitInfo) throw new Error(`velmora exited early: ${JSON.stringify(c.exitInfo)}`);
    return topLevelWindows().some((w) => w.mapped && named(w.title));
  });
  // Listed again: a listing taken while login was being mapped can predate the other windows.
  c.windows = topLevelWindows();
  const port = env.WEBKIT_INSPECTOR_HTTP_SERVER.split(':')[1];
  const targets = await until('six loaded pages', async () => {
    const t = await pageTargets(port);
    return t.length === 6 && t.every((x) => x.url === 'velmora-app://localhost/index.html') ? t : null;
  });
  for (const t of targets) {
    const page = await Page.connect(port, t.path);
    const label = await until('the page bridge', () => page.run('return window.__VELMORA__ && window.__VELMORA__.label;'), 5000);
    await page.send('Console.enable', {});
    c.pages[label] = page;
  }
  return c;
}

// Ends the client through quit_app; answers its exit.
export async function quitClient(c) {
  c.pages.login.run(`${CALL} call('quit_app', '{}'); return true;`).catch(() => {});
  const end = await Promise.race([c.exited, sleep(10000).then(() => null)]);
  for (const p of Object.values(c.pages)) p.close();
  return end;
}
