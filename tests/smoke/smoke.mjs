// Smoke test of the real executable; runs inside `xvfb-run -a dbus-run-session` (see run.sh).
// It starts build/velmora with a fresh home, checks the six windows and their options on the X
// display, makes command and event round trips from the pages, checks the origin and navigation
// locks, the close button, a screenshot, second launches, shared and kept storage, the saved frame
// of main, quit_app (status 0) and the relaunch of plugin:process|restart.
//
// Script runs in the pages through WebKit's own remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER,
// a WebKitGTK debugging switch read by the engine, not by the product), so the product carries
// no test hook and the calls go through the same __ipc channel the front end uses.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, existsSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

// Node 22 has a WebSocket client built in; before that the ws package (installed by npm ci) serves.
const WebSocketClient = globalThis.WebSocket ?? (await import('ws')).default;

const exe = path.resolve(process.argv[2] ?? 'build/velmora');
const outDir = path.resolve(process.argv[3] ?? 'build/smoke');
mkdirSync(outDir, { recursive: true });

const LABELS = ['login', 'main', 'settings', 'call-compact', 'call-video', 'call-toast'];
const HIDDEN_TITLES = [
  'velmora — Brisko',
  'Ayarlar — velmora',
  'Arama — velmora',
  'Görüntülü arama — velmora',
  'Gelen arama — velmora',
];
const IDENTIFIER = 'com.dorvane.velmora.desktop';

export const failures = [];
const t0 = Date.now();
export function check(ok, what, detail = '') {
  const at = ((Date.now() - t0) / 1000).toFixed(1).padStart(5);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${at}s ${what}${!ok && detail ? `: ${detail}` : ''}`);
  if (!ok) failures.push(what);
}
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

// Window-manager hints of a mapped window: the options of the window table as the WM sees them.
function windowHints(id) {
  const prop = execFileSync('xprop', ['-id', id, '_NET_WM_STATE', '_NET_WM_USER_TIME', '_MOTIF_WM_HINTS', 'WM_NORMAL_HINTS'],
    { encoding: 'utf8' });
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const min = prop.match(/program specified minimum size: (\d+) by (\d+)/);
  const motif = prop.match(/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (\S+), (\S+), (\S+)/);
  return {
    above: /_NET_WM_STATE_ABOVE/.test(prop),
    skipTaskbar: /_NET_WM_STATE_SKIP_TASKBAR/.test(prop),
    noFocusOnMap: /_NET_WM_USER_TIME\(CARDINAL\) = 0$/m.test(prop),
    undecorated: !!motif && (parseInt(motif[1], 16) & 2) !== 0 && parseInt(motif[3], 16) === 0,
    depth: Number(info.match(/Depth: (\d+)/)[1]),
    min: min ? `${min[1]}x${min[2]}` : null,
  };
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

async function pageTargets(port) {
  const html = await (await fetch(`http://127.0.0.1:${port}/`)).text();
  const urls = [...html.matchAll(/class="targeturl">([^<]*)</g)].map((m) => m[1]);
  const paths = [...html.matchAll(/ws=' \+ window\.location\.host \+ '([^']+)'/g)].map((m) => m[1]);
  return paths.map((p, i) => ({ path: p, url: urls[i] }));
}

// --- The run -------------------------------------------------------------------------------

// Starts the client; resolves once its login window is mapped and its six pages are connected.
export async function startClient(env, executable = exe) {
  const c = { log: '', exitInfo: null, pages: {} };
  c.child = spawn(executable, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  c.pid = c.child.pid;
  c.child.stdout.on('data', (d) => (c.log += d));
  c.child.stderr.on('data', (d) => (c.log += d));
  c.exited = new Promise((resolve) => c.child.on('exit', (code, signal) => resolve({ code, signal })));
  c.exited.then((e) => (c.exitInfo = e));
  return attach(c, env);
}

// A client this script did not start (a relaunch): known by its pid, watched by polling.
export function foreignClient(pid) {
  const c = { log: '', exitInfo: null, pages: {}, pid };
  c.exited = until('the client to exit', () => {
    try {
      process.kill(pid, 0);
      return false;
    } catch {
      return { code: null, signal: null };
    }
  }, 60000);
  c.exited.then((e) => (c.exitInfo = e), () => {});
  c.child = { kill: (sig) => process.kill(pid, sig) };
  return c;
}

export async function attach(c, env) {
  await until('the login window', () => {
    if (c.exitInfo) throw new Error(`velmora exited early: ${JSON.stringify(c.exitInfo)}`);
    return topLevelWindows().some((w) => w.mapped && w.title === 'velmora');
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

async function main() {
  const home = mkdtempSync(path.join(os.tmpdir(), 'velmora-smoke-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${await freePort()}`,
  };
  const clients = [];
  try {
    const c = await startClient(env);
    clients.push(c);
    const pages = c.pages;

    // Windows: exactly one mapped, "velmora" at 400 x 600; the other five exist unmapped.
    const wins = c.windows;
    const mapped = wins.filter((w) => w.mapped);
    check(mapped.length === 1, 'exactly one mapped window', JSON.stringify(mapped));
    const login = mapped[0];
    check(login.title === 'velmora' && login.width === 400 && login.height === 600,
      'the mapped window is "velmora", 400 x 600', JSON.stringify(login));
    const icon = execFileSync('xprop', ['-id', login.id, '_NET_WM_ICON'], { encoding: 'utf8' });
    check(/^_NET_WM_ICON\(CARDINAL\) = 32, 32,/.test(icon) || /Icon \(32 x 32\)/.test(icon), 'login has the 32 x 32 window icon',
      icon.slice(0, 80));
    for (const title of HIDDEN_TITLES)
      check(wins.some((w) => w.title === title && !w.mapped), `"${title}" exists unmapped`, JSON.stringify(wins));
    check(LABELS.every((l) => pages[l]), 'each of the six labels has its page', Object.keys(pages).join(','));
    const children = execFileSync('ps', ['-o', 'comm=', '--ppid', String(c.child.pid)], { encoding: 'utf8' });
    const webProcesses = children.split('\n').filter((n) => n.startsWith('WebKitWebProces')).length;
    check(webProcesses === 1, 'the six pages share one web process', children.trim().replace(/\n/g, ', '));

    // The embedded front end boots in every window: the shell module read the label, a screen
    // rendered into #root, and nothing was logged as an error.
    for (const l of LABELS) {
      const boot = await until(`${l} rendered`, () =>
        pages[l].run(`const api = window.__VELMORA_INTERNALS__ && window.__VELMORA_INTERNALS__.api;
          const root = document.getElementById('root');
          return api && root && root.childElementCount > 0 ? { label: api.currentLabel() } : null;`), 10000);
      check(boot.label === l, `${l} boots the front end with its label`, JSON.stringify(boot));
    }
    await sleep(300);
    for (const l of LABELS)
      check(pages[l].consoleErrors.length === 0, `${l} logged no console error`, pages[l].consoleErrors.join(' | '));

    // Hidden windows whose background throttling is off keep their timers at full rate; settings
    // (the engine's default policy) shows the difference is real.
    const TIMED = ['main', 'call-video', 'settings'];
    for (const l of TIMED) await pages[l].run(`window.__ticks = 0; setInterval(() => window.__ticks++, 10); return 1;`);
    await sleep(2000);
    const ticks = {};
    for (const l of TIMED) ticks[l] = await pages[l].run(`return document.visibilityState === 'hidden' ? window.__ticks : -1;`);
    check(ticks.main > 60 && ticks['call-video'] > 60 && ticks.settings >= 0 && ticks.settings < 30,
      'hidden main and call-video are not throttled', JSON.stringify(ticks));

    // Command round trips from the login page.
    const r = await pages.login.run(`${CALL}
      return {
        version: await call('plugin:app|version', '{}'),
        missing: await call('msgdb_rangex', '{}'),
        denied: await call('plugin:window|destroy', '{}'),
        badJson: await call('plugin:app|version', '{"a":'),
        raw: await call('plugin:app|version', new Uint8Array(1 << 20), 'application/octet-stream'),
        size: await call('plugin:window|outer_size', '{}'),
        page: await fetch('velmora-app://localhost/').then((x) => x.headers.get('content-type')),
        unknownPath: await fetch('velmora-app://localhost/assets/none-12345678.js').then((x) => x.headers.get('content-type')),
      };`);
    check(r.version.status === 200 && r.version.type === 'application/json' && r.version.body === '"1.5.0"',
      'plugin:app|version answers "1.5.0" as JSON', JSON.stringify(r.version));
    check(r.missing.status >= 400 && r.missing.body === 'Command msgdb_rangex not found',
      'an unknown command fails with its text', JSON.stringify(r.missing));
    check(r.denied.status >= 400 && r.denied.body === 'Command plugin:window|destroy not allowed by ACL',
      'a plugin command outside the grant table is refused', JSON.stringify(r.denied));
    check(r.badJson.status === 400 && /Invalid JSON/.test(r.badJson.body), 'malformed JSON arguments are refused',
      JSON.stringify(r.badJson));
    check(r.raw.status === 200, 'a 1 MiB raw body is read', JSON.stringify(r.raw));
    check(r.size.status === 200 && JSON.parse(r.size.body).width === 400, 'outer_size of login is 400 wide',
      JSON.stringify(r.size));
    check(/^text\/html/.test(r.page) && /^text\/html/.test(r.unknownPath), 'the page server answers the page',
      `${r.page} ${r.unknownPath}`);

    // Events: page to page through plugin:event, delivered by the native side into the pages.
    // The receivers record what reaches their bridge (and pass it on to the page's own handler).
    for (const l of ['settings', 'main'])
      await pages[l].run(RECORD);
    const ev = await pages.login.run(`${CALL}
      await call('plugin:event|emit', JSON.stringify({ event: 'smoke:all', payload: { n: 1 } }));
      await call('plugin:event|emit_to', JSON.stringify({ target: 'settings', event: 'smoke:one', payload: 2 }));
      return true;`);
    check(ev === true, 'events emitted');
    await sleep(300);
    const got = await pages.settings.run('return window.__smoke;');
    check(got.some((m) => m.event === 'smoke:all' && m.payload.n === 1 && m.source === 'login') &&
      got.some((m) => m.event === 'smoke:one' && m.payload === 2), 'settings received both events', JSON.stringify(got));
    const gotMain = await pages.main.run('return window.__smoke;');
    check(gotMain.some((m) => m.event === 'smoke:all') && !gotMain.some((m) => m.event === 'smoke:one'),
      'main received only the broadcast', JSON.stringify(gotMain));

    // Navigation away from the app origin is refused; the page stays and still answers.
    await pages['call-toast'].run(`location.href = 'https://example.invalid/'; return true;`);
    await sleep(700);
    const still = await pages['call-toast'].run(`${CALL} return { href: location.href, v: await call('plugin:app|version', '{}') };`);
    check(still.href.startsWith('velmora-app://localhost/') && still.v.status === 200,
      'navigation away from the app origin is refused', JSON.stringify(still));

    // A document of another origin (a sandboxed frame has an opaque one) cannot run a command,
    // even one whose answer it could not read: quit_app must not end the client.
    await pages.settings.run(`
      const f = document.createElement('iframe');
      f.sandbox = 'allow-scripts';
      f.srcdoc = '<script>for (const t of ["text/plain", "application/json"]) fetch("velmora-app://localhost/__ipc/quit_app", {method: "POST", headers: {"Content-Type": t}, body: "{}"}).catch(() => {});<' + '/script>';
      document.body.appendChild(f);
      return true;`);
    await sleep(1500);
    const alive = !c.exitInfo && (await pages.login.run(`${CALL} return (await call('plugin:app|version', '{}')).status;`)
      .catch(() => 0)) === 200;
    check(alive, 'a frame of another origin cannot run quit_app', JSON.stringify(c.exitInfo));

    // The page is on screen: the screenshot holds more than the empty root.
    const shot = path.join(outDir, 'screenshot.png');
    execFileSync('import', ['-window', 'root', shot]);
    const crop = `${login.width}x${login.height}+${login.x}+${login.y}`;
    const identify = (file) => execFileSync('identify', ['-format', '%k %[fx:mean]', file], { encoding: 'utf8' }).split(' ');
    const colours = Number(identify(shot)[0]);
    const inWindow = identify(`${shot}[${crop}]`)[1];
    const outside = identify(`${shot}[10x10+0+0]`)[1];
    check(colours > 1 && inWindow !== outside, `screenshot is not blank (${shot})`, `${colours} colours`);
    // What the page paints reaches the screen (a white page could also be an unpainted view).
    await pages.login.run(`const d = document.createElement('div'); d.id = '__smokePaint';
      d.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:rgb(255,0,0)';
      document.documentElement.appendChild(d);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;`);
    const painted = await until('the painted page', async () => {
      const file = path.join(outDir, 'painted.png');
      execFileSync('import', ['-window', 'root', file]);
      const rgb = execFileSync('identify', ['-format', '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]', `${file}[${crop}]`],
        { encoding: 'utf8' }).split(' ').map(Number);
      return rgb[0] > 0.95 && rgb[1] < 0.05 && rgb[2] < 0.05 ? rgb : null;
    }, 5000).catch((e) => e.message);
    await pages.login.run(`document.getElementById('__smokePaint').remove(); return true;`);
    check(Array.isArray(painted), 'what the page paints is on screen', String(painted));

    await pages.login.run(RECORD);
    // A second launch hands over to the running client and exits: a plain one is the reopen event
    // (the client brings itself forward, telling the pages "tray:action"), one with a link too.
    for (const args of [[], ['velmora://chat/smoke']]) {
      const second = spawn(exe, args, { env, stdio: 'ignore' });
      const secondExit = await Promise.race([
        new Promise((resolve) => second.on('exit', (code) => resolve(code))),
        sleep(15000).then(() => 'timeout'),
      ]);
      if (secondExit === 'timeout') second.kill('SIGKILL');
      check(secondExit === 0, `a second launch ${args.join(' ')} exits with 0`, String(secondExit));
    }
    const reopened = await until('the reopen event', () => pages.login.run(
      `return window.__smoke.find((m) => m.event === 'tray:action' && m.payload === 'open') || null;`), 5000).catch(() => null);
    check(!!reopened, 'a second launch reopens the running client');
    check(!c.exitInfo && topLevelWindows().some((w) => w.id === login.id && w.mapped), 'the first client keeps running');

    // The close button is the page's decision: the shell only tells it (window:close-requested)
    // and never closes the window itself. The page may hide it; it is shown again for what follows.
    await pages.login.run(RECORD);
    execFileSync('python3', [path.join(path.dirname(new URL(import.meta.url).pathname), 'wm_delete.py'), login.id]);
    const asked = await until('window:close-requested', () => pages.login.run(
      `return window.__smoke.find((m) => m.event === 'window:close-requested') || null;`), 5000).catch(() => null);
    await sleep(300);
    check(asked && asked.payload.label === 'login' && !c.exitInfo && topLevelWindows().some((w) => w.id === login.id),
      'the close button is handed to the page and the window stays', JSON.stringify(asked));
    await pages.login.run(`${CALL} return (await call('plugin:window|show', '{}')).status;`);
    await until('login shown again', () => topLevelWindows().some((w) => w.id === login.id && w.mapped), 5000);

    // The call windows' options, read from the display while they are shown.
    const CALL_WINDOWS = [
      // label, title, above, skipTaskbar, transparent (32-bit visual), focus on map, minimum size
      ['call-toast', 'Gelen arama — velmora', true, true, true, false, '320x158'],
      ['call-compact', 'Arama — velmora', true, true, true, true, '264x244'],
      ['call-video', 'Görüntülü arama — velmora', true, false, false, true, '480x320'],
    ];
    for (const [label, title, above, skipTaskbar, transparent, focus, min] of CALL_WINDOWS) {
      await pages.login.run(`${CALL} return (await call('plugin:window|show', '{"label":"${label}"}')).status;`);
      const w = await until(`${label} shown`, () => topLevelWindows().find((x) => x.mapped && x.title === title), 5000);
      const h = windowHints(w.id);
      await pages.login.run(`${CALL} return (await call('plugin:window|hide', '{"label":"${label}"}')).status;`);
      const want = { above, skipTaskbar, noFocusOnMap: !focus, undecorated: true, depth: transparent ? 32 : 24, min };
      check(JSON.stringify(h) === JSON.stringify(want), `${label} has its table options`,
        `${JSON.stringify(h)} != ${JSON.stringify(want)}`);
    }
    await until('the call windows hidden again', () => topLevelWindows().filter((w) => w.mapped).length === 1, 5000);

    // The web view keeps its data in the application's data directory.
    const dataDir = path.join(env.XDG_DATA_HOME, IDENTIFIER);
    check(existsSync(dataDir) && readdirSync(dataDir).length > 0, 'web data lives in the data directory', dataDir);

    // Storage is shared by the windows and kept across restarts.
    await pages.login.run(`localStorage.setItem('smoke', 'kept'); return true;`);
    const shared = await pages['call-video'].run(`return localStorage.getItem('smoke');`);
    check(shared === 'kept', 'windows share localStorage', String(shared));

    // Only main's frame is kept: move and resize main and login, then restart.
    const moved = await pages.login.run(`${CALL}
      const s = (l, cmd, v) => call('plugin:window|' + cmd, JSON.stringify({ label: l, value: v }));
      await s('main', 'show');
      await s('main', 'set_position', { x: 123, y: 77 });
      await s('main', 'set_size', { width: 1100, height: 700 });
      await s('login', 'set_position', { x: 5, y: 5 });
      await new Promise((r) => setTimeout(r, 1200));
      return (await s('main', 'hide')).status;`);
    check(moved === 200, 'main moved and resized');

    // quit_app ends the process with status 0.
    const end = await quitClient(c);
    check(end && end.code === 0, 'quit_app ends the process with status 0', JSON.stringify(end));

    const c2 = await startClient(env);
    clients.push(c2);
    const shown = await c2.pages.login.run(`${CALL}
      return (await call('plugin:window|show', JSON.stringify({ label: 'main' }))).status;`);
    const main2 = await until('main shown', () => topLevelWindows().find((w) => w.mapped && w.title === HIDDEN_TITLES[0]), 5000);
    check(shown === 200 && main2.x === 123 && main2.y === 77 && main2.width === 1100 && main2.height === 700,
      'main reopens at its saved frame', JSON.stringify(main2));
    check(windowHints(main2.id).min === '1024x640', 'main cannot be made smaller than 1024 x 640',
      JSON.stringify(windowHints(main2.id)));
    const kept = await c2.pages.main.run(`return localStorage.getItem('smoke');`);
    check(kept === 'kept', 'localStorage survives a restart', String(kept));
    const login2 = c2.windows.find((w) => w.mapped && w.title === 'velmora');
    check(login2.x === login.x && login2.y === login.y, 'login opens centred again, not where it was moved',
      JSON.stringify(login2));

    // plugin:process|restart ends the client with status 0 and starts it again.
    c2.pages.login.run(`${CALL} call('plugin:process|restart', '{}'); return true;`).catch(() => {});
    const end2 = await Promise.race([c2.exited, sleep(10000).then(() => null)]);
    for (const p of Object.values(c2.pages)) p.close();
    check(end2 && end2.code === 0, 'plugin:process|restart ends the client with status 0', JSON.stringify(end2));
    const relaunched = await until('the relaunched login window',
      () => topLevelWindows().find((w) => w.mapped && w.title === 'velmora'));
    const pid = Number(execFileSync('xprop', ['-id', relaunched.id, '_NET_WM_PID'], { encoding: 'utf8' }).split('=')[1]);
    check(pid > 0 && pid !== c2.pid, 'the client started again', String(pid));
    const c3 = await attach(foreignClient(pid), env);
    clients.push(c3);
    const end3 = await quitClient(c3);
    check(end3 !== null, 'the relaunched client quits');
  } catch (e) {
    check(false, 'smoke run', e.stack ?? String(e));
  } finally {
    for (const c of clients) if (!c.exitInfo) try { c.child.kill('SIGKILL'); } catch {}
  }

  const log = clients.map((c) => c.log).join('\n--- restarted client ---\n');
  const bad = log.split('\n').filter((l) => /Failed to setup app|^velmora: |CRITICAL/.test(l));
  check(bad.length === 0, 'the client logged no failure', bad.join('\n'));
  if (failures.length) {
    console.log(`--- client output ---\n${log}`);
    console.log(`${failures.length} smoke check(s) failed`);
    process.exit(1);
  }
  console.log('smoke test passed');
  process.exit(0);
}

// Run as a script; tests/smoke/update.mjs imports the helpers above.
if (import.meta.url === pathToFileURL(process.argv[1]).href) main();
