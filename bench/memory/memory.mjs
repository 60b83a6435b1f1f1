// Memory of the idle client, signed in with its six windows, beside six related blank web views
// (blank_views) in the same run. The figure judged is the resident memory of each one's process
// tree (the main process and everything below it: the WebKit network and web processes) with
// every page counted once, as a ratio of the client's to the blank views' (goal <= 1.4 x). PSS is
// printed beside it, per process and in total, but not judged: it splits a shared page among all
// the processes mapping it, so other WebKit programs on the machine lower it (194 MB with other
// web views running, 306 MB alone, on the same commit).
//
// Counting each page once: every process's /proc/<pid>/pagemap gives, for each page of its
// mappings, whether it is resident and its physical frame number. The distinct frame numbers over
// the whole tree are the tree's resident pages, a page shared by several of its processes (the
// libraries, the memory the UI and web processes share) counted once and a page it shares with
// programs outside counted in full, so what else runs does not move the figure. Frame numbers are
// shown only to a process with CAP_SYS_ADMIN (root outside a user namespace, as tests/netns/run
// runs as root); without them the runner stops with an error instead of judging another figure.
// Swapped-out pages are not resident and not counted.
//
// Runs inside tests/netns/run, xvfb-run and dbus-run-session (see ./run):
//   node bench/memory/memory.mjs <build dir>
/* global process, console, fetch, Buffer */
import { spawn, execFileSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readFileSync, readSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { attach, freePort, quitClient, sleep, topLevelWindows, until } from '../../tests/smoke/pages.mjs';
import { SEED } from '../../tests/workspace/rest/index.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD = path.resolve(process.argv[2] ?? path.join(ROOT, 'build'));
const HOST = 'https://acme.velmora.test';
const IDLE_AFTER_MS = 20000; // the shortest wait before a reading
// The main window's title: the app's name and the workspace's, the configured one until the page
// names the signed-in workspace.
const isMainWindow = (w) => w.mapped && typeof w.title === 'string' && w.title.startsWith('velmora — ');

// --- processes ----------------------------------------------------------------------------

function children() {
  const byParent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(d));
    } catch {
      // ended since the listing
    }
  }
  return byParent;
}

function tree(pid) {
  const byParent = children();
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of byParent.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

function name(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

function pssKb(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function cpuTicks(pids) {
  let sum = 0;
  for (const p of pids) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      sum += Number(f[11]) + Number(f[12]);
    } catch {
      // ended
    }
  }
  return sum;
}

// Waits the shortest time, then until the tree used under 3 % of one core for two seconds.
async function idle(pid, since) {
  await sleep(Math.max(0, IDLE_AFTER_MS - (Date.now() - since)));
  const hz = 100;
  for (let i = 0; i < 30; i++) {
    const pids = tree(pid);
    const a = cpuTicks(pids);
    await sleep(2000);
    if ((cpuTicks(pids) - a) / hz / 2 < 0.03) return true;
  }
  return false;
}

const PAGE = 4096;
const USER_SPACE_END = 0x800000000000; // above it only [vsyscall], which pagemap does not describe
const PRESENT = 1n << 63n;
const FRAME = (1n << 55n) - 1n;

function residentOnceMb(pids) {
  const frames = new Set();
  const buf = Buffer.alloc(8 * 65536);
  let present = 0;
  for (const pid of pids) {
    let maps, fd;
    try {
      maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
      fd = openSync(`/proc/${pid}/pagemap`, 'r');
    } catch {
      continue; // ended since the listing
    }
    try {
      for (const line of maps.split('\n')) {
        const m = line.match(/^([0-9a-f]+)-([0-9a-f]+) (\S+)/);
        if (!m || m[3].startsWith('---')) continue; // reserved address space holds no pages
        const start = parseInt(m[1], 16);
        if (start >= USER_SPACE_END) continue;
        const first = start / PAGE;
        const end = parseInt(m[2], 16) / PAGE;
        for (let page = first; page < end; page += 65536) {
          const n = Math.min(65536, end - page);
          let got;
          try {
            got = readSync(fd, buf, 0, n * 8, page * 8) / 8;
          } catch {
            break; // the mapping went away while read
          }
          for (let i = 0; i < got; i++) {
            const entry = buf.readBigUInt64LE(i * 8);
            if (!(entry & PRESENT)) continue;
            present++;
            const frame = entry & FRAME;
            if (frame) frames.add(Number(frame));
          }
        }
      }
    } finally {
      closeSync(fd);
    }
  }
  if (present > 0 && frames.size === 0)
    throw new Error(
      'pagemap shows no frame numbers: the memory benchmark needs CAP_SYS_ADMIN (run it as root)',
    );
  return (frames.size * PAGE) / (1024 * 1024);
}

function reading(pid) {
  const pids = tree(pid);
  const rows = pids.map((p) => ({ pid: p, name: name(p), mb: pssKb(p) / 1024 })).filter((r) => r.mb > 0);
  return { rows, pss: rows.reduce((s, r) => s + r.mb, 0), once: residentOnceMb(pids) };
}

function print(title, r) {
  console.log(
    `${title}: ${r.once.toFixed(1)} MB resident, each page counted once; ${r.pss.toFixed(1)} MB PSS`,
  );
  for (const row of r.rows)
    console.log(`  ${String(row.pid).padStart(7)} ${row.name.padEnd(18)} ${row.mb.toFixed(1)} MB PSS`);
}

function started(exe, args, env) {
  const c = { log: '', exitInfo: null, pages: {} };
  c.child = spawn(exe, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  c.pid = c.child.pid;
  c.child.stdout.on('data', (d) => (c.log += d));
  c.child.stderr.on('data', (d) => (c.log += d));
  c.exited = new Promise((resolve) => c.child.on('exit', (code, signal) => resolve({ code, signal })));
  c.exited.then((e) => (c.exitInfo = e));
  return c;
}

async function stop(c) {
  if (c.exitInfo) return;
  c.child.kill('SIGTERM');
  if (!(await Promise.race([c.exited, sleep(10000).then(() => null)]))) c.child.kill('SIGKILL');
}

// --- the workspace ------------------------------------------------------------------------

async function post(url, body) {
  const r = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!r.ok) throw new Error(`${url}: ${r.status} ${await r.text()}`);
  return r.json().catch(() => null);
}

// A few conversations of a few hundred messages, all of them in the list.
async function seed() {
  const convs = [
    { id: 'bench-1', type: 'direct', members: ['u-ada', 'u-can'], count: 300, senderId: 'u-can' },
    { id: 'bench-2', type: 'group', name: 'Operasyon', members: ['u-ada', 'u-can'], count: 400 },
    {
      id: 'bench-3',
      type: 'group',
      name: 'Ürün ekibi',
      members: ['u-ada', 'u-can'],
      count: 250,
      senderId: 'u-can',
    },
    { id: 'bench-4', type: 'group', name: 'Duyurular', members: ['u-ada', 'u-can'], count: 200 },
  ];
  for (const c of convs) await post(`${HOST}/__control/conversations/seed`, c);
}

async function main() {
  const home = mkdtempSync(path.join(os.tmpdir(), 'velmora-bench-memory-'));
  const env = {
    ...process.env,
    HOME: home,
    TMPDIR: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
  };
  execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { input: 'velmora-bench', env });
  const exe = path.join(BUILD, 'velmora');
  await seed();

  // Sign in once, then quit: the measured start is a later one, signed in, with nothing attached.
  {
    const inspector = `127.0.0.1:${await freePort()}`;
    const c = started(exe, [], { ...env, WEBKIT_INSPECTOR_HTTP_SERVER: inspector });
    await attach(c, { WEBKIT_INSPECTOR_HTTP_SERVER: inspector });
    const fill = (sel, value) => `{ const el = document.querySelector(${JSON.stringify(sel)});
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${JSON.stringify(value)});
      el.dispatchEvent(new Event('input', { bubbles: true })); }`;
    const login = c.pages.login;
    await until('the workspace step', () => login.run(`return !!document.querySelector('.workspaceInput');`));
    await login.run(`${fill('.workspaceInput', 'acme')}
      document.querySelector('.workspaceInput').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      return true;`);
    await until('the login step', () =>
      login.run(`return !!document.querySelector('.loginScreen[data-step="login"] .emailInput');`),
    );
    await login.run(
      `${fill('.emailInput', 'ada@acme.test')} ${fill('.passwordInput', SEED.password)} return true;`,
    );
    await login.run(`document.querySelector('.step-login button').click(); return true;`);
    await until('the main window', () => topLevelWindows().some(isMainWindow), 30000);
    // The seeded conversations in the list: the first fetches have landed.
    await until(
      'the conversation list',
      () =>
        c.pages.main.run(
          `return !!document.querySelector('.chatListPanel') && document.body.innerText.includes('Operasyon');`,
        ),
      30000,
    );
    await quitClient(c);
    await stop(c);
  }

  const results = {};
  for (const [key, title, exeOf, args] of [
    ['client', 'client, signed in', exe, []],
    ['reference', 'six related blank web views', path.join(BUILD, 'bench/memory/blank_views'), []],
  ]) {
    const t0 = Date.now();
    const c = started(exeOf, args, env);
    try {
      if (key === 'client') {
        await until(
          'the main window, signed in',
          () => {
            if (c.exitInfo) throw new Error(`velmora exited: ${JSON.stringify(c.exitInfo)}\n${c.log}`);
            return topLevelWindows().some(isMainWindow);
          },
          60000,
        );
      }
      const quiet = await idle(c.pid, t0);
      const r = reading(c.pid);
      print(`${title}${quiet ? '' : ' (never idle)'}`, r);
      results[key] = r;
    } finally {
      await stop(c);
    }
  }
  rmSync(home, { recursive: true, force: true });
  const { client, reference } = results;
  const ratio = client.once / reference.once;
  console.log(
    `\nclient / blank views, resident pages counted once: ${ratio.toFixed(2)} x (goal <= 1.4 x); ` +
      `client ${client.once.toFixed(1)} MB, blank views ${reference.once.toFixed(1)} MB; ` +
      `PSS client ${client.pss.toFixed(1)} MB, blank views ${reference.pss.toFixed(1)} MB`,
  );
  const row = [
    'memory: client / six blank views, resident pages counted once, idle, signed in',
    '<= 1.4 x',
    `${ratio.toFixed(2)} x (${client.once.toFixed(0)} vs ${reference.once.toFixed(0)} MB; PSS ${client.pss.toFixed(0)} vs ${reference.pss.toFixed(0)} MB)`,
    ratio <= 1.4 ? 'yes' : 'no',
  ];
  execFileSync(path.join(ROOT, 'bench/table_row'), row, { stdio: 'inherit' });
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
