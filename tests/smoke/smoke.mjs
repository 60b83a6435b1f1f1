// Smoke test of the real executable; runs inside `xvfb-run -a dbus-run-session` (see run.sh).
// It starts build/velmora with a fresh home, checks the six windows and their options on the X
// display, makes command and event round trips from the pages, checks the origin and navigation
// locks, the close button, a screenshot, second launches, shared and kept storage, the saved frame
// of main, voice recording from the engine's mock microphone and playback, quit_app (status 0), the
// relaunch of plugin:process|restart, the orderly end on SIGTERM, the private data and cache
// folders, closing on a desktop without tray icons, the accessibility bus (started only where
// someone reads it) and a display that does not answer. The pages are reached through the
// engine's inspector (pages.mjs).
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import {
  mkdtempSync,
  mkdirSync,
  readdirSync,
  existsSync,
  writeFileSync,
  statSync,
  lstatSync,
  readFileSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  CALL,
  RECORD,
  attach,
  freePort,
  quitClient,
  sleep,
  startClient as launchClient,
  topLevelWindows,
  until,
} from './pages.mjs';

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

const failures = [];
const t0 = Date.now();
function check(ok, what, detail = '') {
  const at = ((Date.now() - t0) / 1000).toFixed(1).padStart(5);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${at}s ${what}${!ok && detail ? `: ${detail}` : ''}`);
  if (!ok) failures.push(what);
}

// Window-manager hints of a mapped window: the options of the window table as the WM sees them.
function windowHints(id) {
  const prop = execFileSync(
    'xprop',
    ['-id', id, '_NET_WM_STATE', '_NET_WM_USER_TIME', '_MOTIF_WM_HINTS', 'WM_NORMAL_HINTS'],
    { encoding: 'utf8' },
  );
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

// Asks the window manager's close button of an X window (WM_DELETE_WINDOW).
const WM_DELETE = path.join(path.dirname(new URL(import.meta.url).pathname), 'wm_delete.py');
const closeButton = (id) => execFileSync('python3', [WM_DELETE, id]);

const gdbus = (...args) => execFileSync('gdbus', ['call', '--session', ...args], { encoding: 'utf8' });
const nameHasOwner = (name) =>
  gdbus(
    '--dest',
    'org.freedesktop.DBus',
    '--object-path',
    '/org/freedesktop/DBus',
    '--method',
    'org.freedesktop.DBus.NameHasOwner',
    name,
  ).includes('true');

// A python-dbusmock service on the session bus (a template, or a bare name with its object),
// stopped by the caller.
async function dbusMock(name, args) {
  const child = spawn('/usr/bin/python3', ['-m', 'dbusmock', ...args], { stdio: 'ignore' });
  await until(`${name} on the session bus`, () => nameHasOwner(name), 10000);
  return {
    stop: async () => {
      child.kill('SIGTERM');
      await until(`${name} gone`, () => !nameHasOwner(name), 10000);
    },
  };
}

// A status-notifier watcher with a host registered: a desktop that shows tray icons.
async function trayHost() {
  const watcher = 'org.kde.StatusNotifierWatcher';
  const mock = await dbusMock(watcher, [watcher, '/StatusNotifierWatcher', watcher]);
  const on = (method, ...args) =>
    gdbus('--dest', watcher, '--object-path', '/StatusNotifierWatcher', '--method', method, watcher, ...args);
  // The indicator registers its item with a watcher that appears.
  on('org.freedesktop.DBus.Mock.AddMethod', 'RegisterStatusNotifierItem', 's', '', '');
  on('org.freedesktop.DBus.Mock.AddProperty', 'IsStatusNotifierHostRegistered', '<true>');
  return mock;
}

// Shows a window from a page; answers its X window once mapped, known as the one newly mapped
// whatever title its page has given it since.
async function showWindow(page, label) {
  const before = new Set(
    topLevelWindows()
      .filter((w) => w.mapped)
      .map((w) => w.id),
  );
  const status = await page.run(
    `${CALL} return (await call('plugin:window|show', '{"label":"${label}"}')).status;`,
  );
  if (status !== 200) throw new Error(`plugin:window|show ${label} answered ${status}`);
  return until(`${label} shown`, () => topLevelWindows().find((w) => w.mapped && !before.has(w.id)), 5000);
}

// A panel's XEmbed tray on the display, where the indicator shows itself without a watcher.
async function xembedTray() {
  const child = spawn(
    'python3',
    [path.join(path.dirname(new URL(import.meta.url).pathname), 'xembed_tray.py')],
    {
      stdio: ['ignore', 'pipe', 'inherit'],
    },
  );
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => String(d).includes('ready') && resolve());
    child.on('exit', (code) => reject(new Error(`xembed_tray.py exited with ${code}`)));
  });
  return {
    stop: () =>
      new Promise((resolve) => {
        child.removeAllListeners('exit');
        child.on('exit', resolve);
        child.kill('SIGTERM');
      }),
  };
}

// at-spi-bus-launcher processes started for this run's session bus (by D-Bus activation).
function ourA11yLaunchers() {
  const bus = process.env.DBUS_SESSION_BUS_ADDRESS;
  return readdirSync('/proc')
    .filter((p) => /^\d+$/.test(p))
    .filter((p) => {
      try {
        if (readFileSync(`/proc/${p}/comm`, 'utf8').trim() !== 'at-spi-bus-laun') return false;
        return readFileSync(`/proc/${p}/environ`, 'utf8').split('\0').includes(`DBUS_STARTER_ADDRESS=${bus}`);
      } catch {
        return false; // gone since the listing
      }
    })
    .map(Number);
}

// --- The run -------------------------------------------------------------------------------

// Starts the client; resolves once its login window is mapped and its six pages are connected.
async function startClient(env, args = []) {
  return launchClient(exe, env, args);
}

// A client this script did not start (a relaunch): known by its pid, watched by polling.
function foreignClient(pid) {
  const c = { log: '', exitInfo: null, pages: {}, pid };
  c.exited = until(
    'the client to exit',
    () => {
      try {
        process.kill(pid, 0);
        return false;
      } catch {
        return { code: null, signal: null };
      }
    },
    60000,
  );
  c.exited.then(
    (e) => (c.exitInfo = e),
    () => {},
  );
  c.child = { kill: (sig) => process.kill(pid, sig) };
  return c;
}

// A 32 MiB WAV (16-bit mono, 44.1 kHz: 380.4 s) left in the media cache as 2 MiB blocks with its
// size, as an earlier run would have stored it: the stream plays without any server.
const WAV_BYTES = 32 * 1024 * 1024;
const WAV_SECONDS = (WAV_BYTES - 44) / 88200;
function layOutWav(cacheHome, fileId) {
  const dir = path.join(cacheHome, IDENTIFIER, 'media');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const wav = Buffer.alloc(WAV_BYTES);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(WAV_BYTES - 8, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(44100, 24);
  wav.writeUInt32LE(88200, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(WAV_BYTES - 44, 40);
  for (let i = 44; i + 1 < WAV_BYTES; i += 2) wav.writeInt16LE(Math.round(3000 * Math.sin(i / 40)), i);
  const block = 2 * 1024 * 1024;
  for (let i = 0; i * block < WAV_BYTES; i++)
    writeFileSync(path.join(dir, `${fileId}_b${i}`), wav.subarray(i * block, (i + 1) * block), {
      mode: 0o600,
    });
  writeFileSync(path.join(dir, `${fileId}_bmeta`), String(WAV_BYTES), { mode: 0o600 });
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
  layOutWav(env.XDG_CACHE_HOME, 'smoke-wav');
  // An unlocked keyring before the first client: main asks for its session at start, and a
  // keyring started on demand by that request would be locked.
  execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], {
    input: 'velmora-test',
    env,
  });
  try {
    // A display that no X server answers: one line on standard error and a failing status,
    // before any window.
    const noServer = [...Array(100).keys()]
      .map((i) => i + 150)
      .find((n) => !existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`));
    const { WAYLAND_DISPLAY: _wayland, ...xOnly } = env;
    const headless = spawnSync(exe, [], {
      env: { ...xOnly, DISPLAY: `:${noServer}` },
      encoding: 'utf8',
      timeout: 30000,
    });
    const said = headless.stderr.split('\n').filter((l) => l.trim() !== '');
    check(
      headless.status > 0 && said.length === 1 && said[0].includes(`DISPLAY=:${noServer}`),
      'with no X server at DISPLAY the client says so in one line and fails',
      JSON.stringify({ status: headless.status, stderr: headless.stderr }),
    );

    // With the engine's mock capture devices, so that the voice recording below has a microphone.
    const c = await startClient(env, ['--use-mock-capture-devices']);
    clients.push(c);
    const pages = c.pages;

    // Windows: exactly one mapped, "velmora" at 400 x 600; the other five exist unmapped.
    const wins = c.windows;
    const mapped = wins.filter((w) => w.mapped);
    check(mapped.length === 1, 'exactly one mapped window', JSON.stringify(mapped));
    const login = mapped[0];
    check(
      login.title === 'velmora' && login.width === 400 && login.height === 600,
      'the mapped window is "velmora", 400 x 600',
      JSON.stringify(login),
    );
    const icon = execFileSync('xprop', ['-id', login.id, '_NET_WM_ICON'], { encoding: 'utf8' });
    check(
      /^_NET_WM_ICON\(CARDINAL\) = 32, 32,/.test(icon) || /Icon \(32 x 32\)/.test(icon),
      'login has the 32 x 32 window icon',
      icon.slice(0, 80),
    );
    for (const title of HIDDEN_TITLES)
      check(
        wins.some((w) => w.title === title && !w.mapped),
        `"${title}" exists unmapped`,
        JSON.stringify(wins),
      );
    check(
      LABELS.every((l) => pages[l]),
      'each of the six labels has its page',
      Object.keys(pages).join(','),
    );
    const children = execFileSync('ps', ['-o', 'comm=', '--ppid', String(c.child.pid)], { encoding: 'utf8' });
    const webProcesses = children.split('\n').filter((n) => n.startsWith('WebKitWebProces')).length;
    check(webProcesses === 1, 'the six pages share one web process', children.trim().replace(/\n/g, ', '));

    // The embedded front end boots in every window: the shell module read the label, a screen
    // rendered into #root, and nothing was logged as an error.
    for (const l of LABELS) {
      const boot = await until(
        `${l} rendered`,
        () =>
          pages[l].run(`const api = window.__VELMORA_INTERNALS__ && window.__VELMORA_INTERNALS__.api;
          const root = document.getElementById('root');
          return api && root && root.childElementCount > 0 ? { label: api.currentLabel() } : null;`),
        10000,
      );
      check(boot.label === l, `${l} boots the front end with its label`, JSON.stringify(boot));
    }
    await sleep(300);
    for (const l of LABELS)
      check(
        pages[l].consoleErrors.length === 0,
        `${l} logged no console error`,
        pages[l].consoleErrors.join(' | '),
      );

    // Capture set-up at start: the call-video switches, one screen-capture report, and the
    // diagnostic commands on the real web view.
    const startLines = c.log.split('\n');
    check(
      startLines.includes('[webkitmedia] call-video: GetUserMediaRequiresFocus=false uygulandı'),
      'start-up switches GetUserMediaRequiresFocus off in call-video',
      c.log.slice(0, 2000),
    );
    check(
      ['main', 'call-compact', 'call-video'].every((l) =>
        startLines.includes(`[webkitmedia] ${l}: MockCaptureDevices=true uygulandı (test anahtarı)`),
      ) && !startLines.some((l) => /^\[webkitmedia\] (login|settings|call-toast): Mock/.test(l)),
      'the test switch gives the windows that capture the mock devices',
      c.log.slice(0, 2000),
    );
    const help = execFileSync(exe, ['--help'], { env, encoding: 'utf8' });
    check(
      /^ {2}--use-mock-capture-devices +For tests: /m.test(help),
      '--help lists the mock devices as a test switch',
      help,
    );
    const screencap = startLines.filter((l) => l.startsWith('[screencap] '));
    check(
      screencap.length === 1 &&
        screencap[0].includes('ScreenCaptureEnabled=on(önce:true)') &&
        screencap[0].includes('UseSCContentSharingPicker=YOK(') &&
        screencap[0].endsWith('senderReady=true (os14+=true)'),
      'start-up prints one screen-capture report, ready to share',
      JSON.stringify(screencap),
    );
    const capture = await pages['call-video'].run(`${CALL}
      return {
        dump: await call('screen_feature_dump', '{}'),
        bad: await call('screen_capture_decision', '{"decision":3}'),
        ready: await call('screen_share_ready', '{}'),
      };`);
    const dump = capture.dump.status === 200 ? JSON.parse(JSON.parse(capture.dump.body)) : {};
    check(
      dump.delegateCalls === 0 &&
        dump.decision === 1 &&
        dump.tccPreflight === false &&
        dump.features?.ScreenCaptureEnabled === true &&
        dump.features?.GetUserMediaRequiresFocus === false,
      'screen_feature_dump before any request: no calls, decision 1, the switched features',
      JSON.stringify(capture.dump),
    );
    check(capture.ready.body === 'true', 'screen_share_ready answers true', JSON.stringify(capture.ready));
    check(
      capture.bad.status !== 200 && capture.bad.body === 'geçersiz karar: 3',
      'screen_capture_decision 3 fails with its text',
      JSON.stringify(capture.bad),
    );

    // Hidden windows whose background throttling is off keep their timers at full rate; settings
    // (the engine's default policy) shows the difference is real.
    const TIMED = ['main', 'call-video', 'settings'];
    for (const l of TIMED)
      await pages[l].run(`window.__ticks = 0; setInterval(() => window.__ticks++, 10); return 1;`);
    await sleep(2000);
    const ticks = {};
    for (const l of TIMED)
      ticks[l] = await pages[l].run(`return document.visibilityState === 'hidden' ? window.__ticks : -1;`);
    check(
      ticks.main > 60 && ticks['call-video'] > 60 && ticks.settings >= 0 && ticks.settings < 30,
      'hidden main and call-video are not throttled',
      JSON.stringify(ticks),
    );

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
    check(
      r.version.status === 200 && r.version.type === 'application/json' && r.version.body === '"1.5.0"',
      'plugin:app|version answers "1.5.0" as JSON',
      JSON.stringify(r.version),
    );
    check(
      r.missing.status >= 400 && r.missing.body === 'Command msgdb_rangex not found',
      'an unknown command fails with its text',
      JSON.stringify(r.missing),
    );
    check(
      r.denied.status >= 400 && r.denied.body === 'Command plugin:window|destroy not allowed by ACL',
      'a plugin command outside the grant table is refused',
      JSON.stringify(r.denied),
    );
    check(
      r.badJson.status === 400 && /Invalid JSON/.test(r.badJson.body),
      'malformed JSON arguments are refused',
      JSON.stringify(r.badJson),
    );
    check(r.raw.status === 200, 'a 1 MiB raw body is read', JSON.stringify(r.raw));
    check(
      r.size.status === 200 && JSON.parse(r.size.body).width === 400,
      'outer_size of login is 400 wide',
      JSON.stringify(r.size),
    );
    check(
      /^text\/html/.test(r.page) && /^text\/html/.test(r.unknownPath),
      'the page server answers the page',
      `${r.page} ${r.unknownPath}`,
    );

    // Events: page to page through plugin:event, delivered by the native side into the pages.
    // The receivers record what reaches their bridge (and pass it on to the page's own handler).
    for (const l of ['settings', 'main']) await pages[l].run(RECORD);
    const ev = await pages.login.run(`${CALL}
      await call('plugin:event|emit', JSON.stringify({ event: 'smoke:all', payload: { n: 1 } }));
      await call('plugin:event|emit_to', JSON.stringify({ target: 'settings', event: 'smoke:one', payload: 2 }));
      return true;`);
    check(ev === true, 'events emitted');
    await sleep(300);
    const got = await pages.settings.run('return window.__smoke;');
    check(
      got.some((m) => m.event === 'smoke:all' && m.payload.n === 1 && m.source === 'login') &&
        got.some((m) => m.event === 'smoke:one' && m.payload === 2),
      'settings received both events',
      JSON.stringify(got),
    );
    const gotMain = await pages.main.run('return window.__smoke;');
    check(
      gotMain.some((m) => m.event === 'smoke:all') && !gotMain.some((m) => m.event === 'smoke:one'),
      'main received only the broadcast',
      JSON.stringify(gotMain),
    );

    // Navigation away from the app origin is refused; the page stays and still answers.
    await pages['call-toast'].run(`location.href = 'https://example.invalid/'; return true;`);
    await sleep(700);
    const still = await pages['call-toast'].run(
      `${CALL} return { href: location.href, v: await call('plugin:app|version', '{}') };`,
    );
    check(
      still.href.startsWith('velmora-app://localhost/') && still.v.status === 200,
      'navigation away from the app origin is refused',
      JSON.stringify(still),
    );

    // A document of another origin (a sandboxed frame has an opaque one) cannot run a command,
    // even one whose answer it could not read: quit_app must not end the client.
    await pages.settings.run(`
      const f = document.createElement('iframe');
      f.sandbox = 'allow-scripts';
      f.srcdoc = '<script>for (const t of ["text/plain", "application/json"]) fetch("velmora-app://localhost/__ipc/quit_app", {method: "POST", headers: {"Content-Type": t}, body: "{}"}).catch(() => {});<' + '/script>';
      document.body.appendChild(f);
      return true;`);
    await sleep(1500);
    const alive =
      !c.exitInfo &&
      (await pages.login
        .run(`${CALL} return (await call('plugin:app|version', '{}')).status;`)
        .catch(() => 0)) === 200;
    check(alive, 'a frame of another origin cannot run quit_app', JSON.stringify(c.exitInfo));

    // The page is on screen: the screenshot holds more than the empty root.
    const shot = path.join(outDir, 'screenshot.png');
    execFileSync('import', ['-window', 'root', shot]);
    const crop = `${login.width}x${login.height}+${login.x}+${login.y}`;
    const identify = (file) =>
      execFileSync('identify', ['-format', '%k %[fx:mean]', file], { encoding: 'utf8' }).split(' ');
    const colours = Number(identify(shot)[0]);
    const inWindow = identify(`${shot}[${crop}]`)[1];
    const outside = identify(`${shot}[10x10+0+0]`)[1];
    check(colours > 1 && inWindow !== outside, `screenshot is not blank (${shot})`, `${colours} colours`);
    // The sign-in form is what the window shows: each field and button is laid out inside the
    // window and is the element found at its own centre (nothing covers it).
    const formShown = (selectors) =>
      pages.login.run(`
        const onTop = (el) => {
          if (!el) return false;
          const b = el.getBoundingClientRect();
          if (b.width < 8 || b.height < 8 || b.right > innerWidth || b.bottom > innerHeight) return false;
          const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
          return !!hit && (hit === el || el.contains(hit) || hit.contains(el));
        };
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() !== '');
        const out = {};
        for (const s of ${JSON.stringify(selectors)}) out[s] = onTop(document.querySelector(s));
        out.button = onTop(button) ? button.textContent.trim() : null;
        return out;`);
    const tenantStep = await until('the workspace step', async () => {
      const r = await formShown(['.workspaceInput']);
      return r['.workspaceInput'] && r.button ? r : null;
    }).catch((e) => e.message);
    // In the language of the desktop: Turkish or English.
    check(
      ['Devam et', 'Continue'].includes(tenantStep?.button),
      'login shows the workspace field and its button',
      JSON.stringify(tenantStep),
    );
    await pages.login.run(`
      const el = document.querySelector('.workspaceInput');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, 'acme');
      el.dispatchEvent(new Event('input', { bubbles: true }));
      document.querySelector('.step-tenant button').click();
      return true;`);
    const loginStep = await until('the sign-in step', async () => {
      const r = await formShown(['.emailInput', '.passwordInput', '.workspaceRow']);
      return Object.values(r).every(Boolean) ? r : null;
    }).catch((e) => e.message);
    check(
      ['Giriş yap', 'Sign in'].includes(loginStep?.button),
      'login shows the workspace, e-mail and password fields and the sign-in button',
      JSON.stringify(loginStep),
    );
    // Back to the first step, as the rest of the run found it.
    await pages.login.run(`document.querySelector('.workspaceRow')?.click(); return true;`);
    // What the page paints reaches the screen (a white page could also be an unpainted view).
    await pages.login.run(`const d = document.createElement('div'); d.id = '__smokePaint';
      d.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:rgb(255,0,0)';
      document.documentElement.appendChild(d);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;`);
    const painted = await until(
      'the painted page',
      async () => {
        const file = path.join(outDir, 'painted.png');
        execFileSync('import', ['-window', 'root', file]);
        const rgb = execFileSync(
          'identify',
          ['-format', '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]', `${file}[${crop}]`],
          { encoding: 'utf8' },
        )
          .split(' ')
          .map(Number);
        return rgb[0] > 0.95 && rgb[1] < 0.05 && rgb[2] < 0.05 ? rgb : null;
      },
      5000,
    ).catch((e) => e.message);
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
    const reopened = await until(
      'the reopen event',
      () =>
        pages.login.run(
          `return window.__smoke.find((m) => m.event === 'tray:action' && m.payload === 'open') || null;`,
        ),
      5000,
    ).catch(() => null);
    check(!!reopened, 'a second launch reopens the running client');
    check(
      !c.exitInfo && topLevelWindows().some((w) => w.id === login.id && w.mapped),
      'the first client keeps running',
    );

    // The close button is the page's decision: the shell only tells it (window:close-requested)
    // and never closes the window itself. On a desktop that shows tray icons, through either kind
    // of tray, the page hides it; it is shown again for what follows.
    for (const [kind, startTray] of [
      ['a status-notifier host', trayHost],
      ['an XEmbed tray', xembedTray],
    ]) {
      const tray = await startTray();
      await pages.login.run(RECORD);
      closeButton(login.id);
      const asked = await until(
        'window:close-requested',
        () =>
          pages.login.run(`return window.__smoke.find((m) => m.event === 'window:close-requested') || null;`),
        5000,
      ).catch(() => null);
      await sleep(300);
      check(
        asked && asked.payload.label === 'login' && !c.exitInfo,
        `with ${kind}, the close button is handed to the page`,
        JSON.stringify(asked),
      );
      check(
        topLevelWindows().some((w) => w.id === login.id && !w.mapped),
        `with ${kind}, the page hides the closed window`,
        JSON.stringify(topLevelWindows().find((w) => w.id === login.id)),
      );
      await tray.stop();
      await pages.login.run(`${CALL} return (await call('plugin:window|show', '{}')).status;`);
      await until(
        'login shown again',
        () => topLevelWindows().some((w) => w.id === login.id && w.mapped),
        5000,
      );
    }

    // The call windows' options, read from the display while they are shown.
    const CALL_WINDOWS = [
      // label, title, above, skipTaskbar, transparent (32-bit visual), focus on map, minimum size
      ['call-toast', 'Gelen arama — velmora', true, true, true, false, '320x158'],
      ['call-compact', 'Arama — velmora', true, true, true, true, '264x244'],
      ['call-video', 'Görüntülü arama — velmora', true, false, false, true, '480x320'],
    ];
    for (const [label, title, above, skipTaskbar, transparent, focus, min] of CALL_WINDOWS) {
      await pages.login.run(
        `${CALL} return (await call('plugin:window|show', '{"label":"${label}"}')).status;`,
      );
      const w = await until(
        `${label} shown`,
        () => topLevelWindows().find((x) => x.mapped && x.title === title),
        5000,
      );
      const h = windowHints(w.id);
      await pages.login.run(
        `${CALL} return (await call('plugin:window|hide', '{"label":"${label}"}')).status;`,
      );
      const want = {
        above,
        skipTaskbar,
        noFocusOnMap: !focus,
        undecorated: true,
        depth: transparent ? 32 : 24,
        min,
      };
      check(
        JSON.stringify(h) === JSON.stringify(want),
        `${label} has its table options`,
        `${JSON.stringify(h)} != ${JSON.stringify(want)}`,
      );
    }
    await until(
      'the call windows hidden again',
      () => topLevelWindows().filter((w) => w.mapped).length === 1,
      5000,
    );

    // The web view keeps its data in the application's data directory.
    const dataDir = path.join(env.XDG_DATA_HOME, IDENTIFIER);
    check(
      existsSync(dataDir) && readdirSync(dataDir).length > 0,
      'web data lives in the data directory',
      dataDir,
    );

    // Storage is shared by the windows and kept across restarts.
    await pages.login.run(`localStorage.setItem('smoke', 'kept'); return true;`);
    const shared = await pages['call-video'].run(`return localStorage.getItem('smoke');`);
    check(shared === 'kept', 'windows share localStorage', String(shared));

    // Media play in the web view from the stream URL the shell hands out (loopback on Linux):
    // the whole duration is known, not 4 MiB's worth, and playback goes on after a seek to 80 %.
    const media = await pages.login.run(`${CALL}
      const base = window.__VELMORA__.mediaBase;
      const reg = await call('media_stream_register', JSON.stringify({ fileId: 'smoke-wav',
        url: 'https://acme.velmora.test/api/v1/files/smoke/download', auth: '', mime: 'audio/wav' }));
      const a = document.createElement('audio');
      a.muted = true;
      a.preload = 'auto';
      a.src = base + 'smoke-wav';
      document.body.appendChild(a);
      const wait = (ev, ms) => new Promise((ok, bad) => {
        a.addEventListener(ev, ok, { once: true });
        a.addEventListener('error', () => bad(new Error('media error ' + (a.error && a.error.code))), { once: true });
        setTimeout(() => bad(new Error('no ' + ev)), ms);
      });
      await wait('loadedmetadata', 15000);
      const duration = a.duration;
      a.currentTime = duration * 0.8;
      await wait('seeked', 15000);
      await a.play();
      const t1 = a.currentTime;
      await new Promise((r) => setTimeout(r, 2000));
      const t2 = a.currentTime;
      a.pause();
      a.remove();
      return { base, reg: reg.status, duration, t1, t2 };`);
    check(
      /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/.test(media.base) && media.reg === 200,
      'the media stream is registered and served on loopback',
      JSON.stringify(media),
    );
    check(
      Math.abs(media.duration - WAV_SECONDS) < 1,
      'a 32 MiB stream shows its whole duration',
      JSON.stringify(media),
    );
    check(
      media.t1 >= WAV_SECONDS * 0.79 && media.t2 > media.t1 + 0.5,
      'playback goes on after a seek to 80 %',
      JSON.stringify(media),
    );

    // Voice messages: the web view records audio/mp4, so the composer shows its microphone by the
    // same test. Three seconds from the engine's mock microphone (this client runs with the test
    // switch), recorded as the composer records them, play to their end, and so does an AAC voice
    // message from the media cache. The page captures only while its window is shown.
    const aac = readFileSync(
      path.join(path.dirname(new URL(import.meta.url).pathname), 'fixtures/voice-aac.m4a'),
    );
    await pages.login.run(`${CALL} return (await call('plugin:window|show', '{"label":"main"}')).status;`);
    const recorded = await pages.main.run(`
      const canRecord = typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported('audio/mp4');
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      const recorder = new MediaRecorder(stream, { mimeType: 'audio/mp4', audioBitsPerSecond: 32000 });
      const chunks = [];
      recorder.ondataavailable = (e) => e.data.size > 0 && chunks.push(e.data);
      recorder.start(1000);
      await new Promise((r) => setTimeout(r, 3000));
      await new Promise((r) => { recorder.onstop = r; recorder.stop(); });
      const device = stream.getAudioTracks()[0].label;
      for (const t of stream.getTracks()) t.stop();
      window.__recorded = new Blob(chunks, { type: 'audio/mp4' });
      const head = new Uint8Array(await window.__recorded.slice(4, 8).arrayBuffer());
      return { canRecord, device, type: recorder.mimeType, size: window.__recorded.size,
        box: String.fromCharCode(...head) };`);
    // A frame of another origin (a sandboxed frame has an opaque one) inside the same window asks
    // for the microphone: refused, while the window's own page above was granted it. The app's
    // pages never delegate capture to a frame with `allow`.
    const framed = await pages.main.run(`
      const f = document.createElement('iframe');
      f.sandbox = 'allow-scripts';
      f.srcdoc = '<script>navigator.mediaDevices.getUserMedia({ audio: true }).then((s) => {' +
        ' s.getTracks().forEach((t) => t.stop()); parent.postMessage("granted", "*"); },' +
        ' (e) => parent.postMessage("refused " + e.name, "*"));<' + '/script>';
      const answer = new Promise((ok) => {
        window.addEventListener('message', (e) => e.source === f.contentWindow && ok(String(e.data)));
        setTimeout(() => ok('no answer'), 5000);
      });
      document.body.appendChild(f);
      const result = await answer;
      f.remove();
      return result;`);
    await pages.login.run(`${CALL} return (await call('plugin:window|hide', '{"label":"main"}')).status;`);
    check(
      framed.startsWith('refused'),
      'a frame of another origin inside main is refused the microphone',
      framed,
    );
    check(
      recorded.canRecord === true,
      'the web view records audio/mp4: the composer shows its microphone',
      JSON.stringify(recorded),
    );
    check(
      /^Mock /.test(recorded.device) &&
        recorded.type.startsWith('audio/mp4') &&
        recorded.box === 'ftyp' &&
        recorded.size > 4000,
      'three seconds from the mock microphone are recorded as MP4',
      JSON.stringify(recorded),
    );
    // Plays a blob to its end as a voice bubble does, then tears the player down as a bubble
    // leaving the view does, before the later quit.
    const playsThrough = (blob) =>
      pages.main.run(`
      const url = URL.createObjectURL(${blob});
      const a = new Audio(url);
      a.muted = true;
      const played = await new Promise((ok) => {
        a.addEventListener('error', () => ok({ error: a.error && a.error.code }), { once: true });
        a.addEventListener('ended', () => ok({ ended: true, duration: a.duration }), { once: true });
        setTimeout(() => ok({ stuck: a.currentTime }), 8000);
        a.play().catch((e) => ok({ refused: String(e) }));
      });
      a.pause();
      a.removeAttribute('src');
      a.load();
      URL.revokeObjectURL(url);
      return played;`);
    const own = await playsThrough('window.__recorded');
    check(
      own.ended === true && own.duration > 1.5 && own.duration < 4,
      'the recording plays to its end',
      JSON.stringify(own),
    );
    const played = await playsThrough(
      `new Blob([Uint8Array.from(atob('${aac.toString('base64')}'), (ch) => ch.charCodeAt(0))], { type: 'audio/mp4' })`,
    );
    check(
      played.ended === true && played.duration > 2 && played.duration < 3,
      'an AAC voice message plays to its end',
      JSON.stringify(played),
    );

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
    const main2 = await showWindow(c2.pages.login, 'main');
    check(
      main2.x === 123 && main2.y === 77 && main2.width === 1100 && main2.height === 700,
      'main reopens at its saved frame',
      JSON.stringify(main2),
    );
    check(
      windowHints(main2.id).min === '1024x640',
      'main cannot be made smaller than 1024 x 640',
      JSON.stringify(windowHints(main2.id)),
    );
    const kept = await c2.pages.main.run(`return localStorage.getItem('smoke');`);
    check(kept === 'kept', 'localStorage survives a restart', String(kept));
    const login2 = c2.windows.find((w) => w.mapped && w.title === 'velmora');
    check(
      login2.x === login.x && login2.y === login.y,
      'login opens centred again, not where it was moved',
      JSON.stringify(login2),
    );

    // plugin:process|restart ends the client with status 0 and starts it again.
    c2.pages.login.run(`${CALL} call('plugin:process|restart', '{}'); return true;`).catch(() => {});
    const end2 = await Promise.race([c2.exited, sleep(10000).then(() => null)]);
    for (const p of Object.values(c2.pages)) p.close();
    check(
      end2 && end2.code === 0,
      'plugin:process|restart ends the client with status 0',
      JSON.stringify(end2),
    );
    const relaunched = await until('the relaunched login window', () =>
      topLevelWindows().find((w) => w.mapped && w.title === 'velmora'),
    );
    const pid = Number(
      execFileSync('xprop', ['-id', relaunched.id, '_NET_WM_PID'], { encoding: 'utf8' }).split('=')[1],
    );
    check(pid > 0 && pid !== c2.pid, 'the client started again', String(pid));
    const c3 = await attach(foreignClient(pid), env);
    clients.push(c3);
    const end3 = await quitClient(c3);
    check(end3 !== null, 'the relaunched client quits');

    // SIGTERM ends the client the way quit_app does: status 0, the message cache closed with its
    // -wal checkpointed, a frame still waiting to be saved written. The cache needs a keyring.
    // The keyring is started, unlocked, before the first client (above).

    const c4 = await startClient(env);
    clients.push(c4);
    const wrote = await c4.pages.login.run(`${CALL}
      const row = { id: 'm1', convId: 'c1', seq: 1, senderId: 'u1', senderName: null, type: 'text',
        sentAt: '2026-01-01T00:00:00Z', body: 'merhaba', bodyNorm: 'merhaba', deleted: false, wire: '{}' };
      const open = await call('msgdb_open', JSON.stringify({ userId: 'u1', slug: 'acme', host: 'acme.velmora.test' }));
      const up = await call('msgdb_upsert', JSON.stringify({ items: [row] }));
      await call('plugin:window|show', JSON.stringify({ label: 'main' }));
      await call('plugin:window|set_position', JSON.stringify({ label: 'main', value: { x: 211, y: 99 } }));
      return [open.status, up.status, open.body, up.body].join(' ');`);
    check(wrote.startsWith('200 200'), 'the cache took a row before SIGTERM', wrote);
    const wal = path.join(dataDir, 'msgcache.db-wal');
    check(existsSync(wal) && statSync(wal).size > 0, 'the row is in the -wal before SIGTERM');
    c4.child.kill('SIGTERM');
    const end4 = await Promise.race([c4.exited, sleep(10000).then(() => null)]);
    for (const p of Object.values(c4.pages)) p.close();
    check(end4 && end4.code === 0, 'SIGTERM ends the client with status 0', JSON.stringify(end4));
    check(!existsSync(wal) || statSync(wal).size === 0, 'the cache was checkpointed and closed');
    const frames = JSON.parse(readFileSync(path.join(dataDir, '.window-state.json'), 'utf8'));
    check(
      frames.main && frames.main.x === 211 && frames.main.y === 99,
      'the pending frame of main was written',
      JSON.stringify(frames.main),
    );

    // Everything the client and its web view left in the data and cache folders is the user's alone.
    const open = [];
    const walk = (dir) => {
      for (const e of readdirSync(dir, { withFileTypes: true })) {
        const p = path.join(dir, e.name);
        // The web view's helper processes may still be closing their journals after the client ended.
        const st = lstatSync(p, { throwIfNoEntry: false });
        if (!st) continue;
        if (!st.isSymbolicLink() && (st.mode & 0o077) !== 0)
          open.push(`${p} ${(st.mode & 0o777).toString(8)}`);
        if (e.isDirectory()) walk(p);
      }
    };
    const cacheDir = path.join(env.XDG_CACHE_HOME, IDENTIFIER);
    for (const d of [dataDir, cacheDir]) {
      check((statSync(d).mode & 0o777) === 0o700, `${d} is 0700`, (statSync(d).mode & 0o777).toString(8));
      walk(d);
    }
    check(
      open.length === 0,
      'no file in the data and cache folders is open to group or others',
      open.join('\n'),
    );

    // Nothing on this bus reads an accessibility bus, so no client asked for one: the launcher
    // that asking starts would have outlived them.
    check(
      ourA11yLaunchers().length === 0,
      'no accessibility bus was started for the clients',
      JSON.stringify(ourA11yLaunchers()),
    );
    // Where one runs (as on a desktop with a screen reader), the client joins it.
    const a11y = gdbus(
      '--dest',
      'org.a11y.Bus',
      '--object-path',
      '/org/a11y/bus',
      '--method',
      'org.a11y.Bus.GetAddress',
    ).match(/'([^']+)'/)[1];
    const a11yApps = () =>
      Number(
        execFileSync(
          'gdbus',
          [
            'call',
            '--address',
            a11y,
            '--dest',
            'org.a11y.atspi.Registry',
            '--object-path',
            '/org/a11y/atspi/accessible/root',
            '--method',
            'org.freedesktop.DBus.Properties.Get',
            'org.a11y.atspi.Accessible',
            'ChildCount',
          ],
          { encoding: 'utf8' },
        ).match(/<(\d+)>/)[1],
      );
    const appsBefore = a11yApps();
    const c5 = await startClient(env);
    clients.push(c5);
    const joined = await until(
      'the client on the accessibility bus',
      () => a11yApps() > appsBefore,
      10000,
    ).catch(() => false);
    check(joined, 'with an accessibility bus running, the client joins it', `${appsBefore} -> ${a11yApps()}`);

    // A desktop without tray icons (no status-notifier watcher on this bus, no tray on the
    // display): closing main leaves it on screen, minimized where a window manager runs, and says
    // why once, in a notification; a hide that answers no close still hides; closing the sign-in
    // window with nothing else on screen ends the client.
    const notifyLog = path.join(outDir, 'notifications.log');
    writeFileSync(notifyLog, '');
    const notifier = await dbusMock('org.freedesktop.Notifications', [
      '--template',
      'notification_daemon',
      '-l',
      notifyLog,
    ]);
    const win5 = (label, cmd) =>
      c5.pages.login.run(
        `${CALL} return (await call('plugin:window|${cmd}', '{"label":"${label}"}')).status;`,
      );
    await win5('login', 'hide');
    const main5 = await showWindow(c5.pages.login, 'main');
    for (let i = 0; i < 2; i++) {
      closeButton(main5.id);
      await sleep(1500);
    }
    const notified = readFileSync(notifyLog, 'utf8')
      .split('\n')
      .filter((l) => / Notify /.test(l));
    check(
      !c5.exitInfo && topLevelWindows().some((w) => w.id === main5.id && w.mapped),
      'without tray icons, main closed twice stays on screen',
      JSON.stringify(topLevelWindows().find((w) => w.id === main5.id)),
    );
    check(
      notified.length === 1 && /Velmora (çalışmaya devam ediyor|is still running)/.test(notified[0]),
      'and says why once, in a notification',
      notified.join('\n'),
    );
    await win5('main', 'hide');
    await until(
      'main hidden',
      () => topLevelWindows().some((w) => w.id === main5.id && !w.mapped),
      5000,
    ).catch(() => {});
    check(
      topLevelWindows().some((w) => w.id === main5.id && !w.mapped),
      'a hide that answers no close still hides',
    );
    const login5 = await showWindow(c5.pages.login, 'login');
    closeButton(login5.id);
    const end5 = await Promise.race([c5.exited, sleep(10000).then(() => null)]);
    for (const p of Object.values(c5.pages)) p.close();
    check(
      end5 && end5.code === 0,
      'without tray icons, closing the sign-in window alone on screen ends the client with 0',
      JSON.stringify(end5),
    );
    await notifier.stop();
    // The accessibility bus started above ends with this run.
    for (const pid of ourA11yLaunchers()) process.kill(pid, 'SIGTERM');
  } catch (e) {
    check(false, 'smoke run', e.stack ?? String(e));
  } finally {
    for (const c of clients)
      if (!c.exitInfo)
        try {
          c.child.kill('SIGKILL');
        } catch {
          /* already gone */
        }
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

main();
