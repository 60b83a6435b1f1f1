// The installed client on a desktop: runs inside `xvfb-run -a dbus-run-session` (see run.sh) with
// the temporary prefix's share in XDG_DATA_DIRS and a fresh XDG_DATA_HOME. Checks every icon size,
// that the desktop names the entry as the velmora:// handler, that the window icon is the theme's
// 32 px picture and the window's application id the entry's name, and that `xdg-open
// velmora://chat/abc` reaches the running client as one deep-link event and leaves no second
// client running, both through xdg-open's own lookup and through GIO's (a GNOME session); with no
// client running, the link starts one.
// Usage: node tests/install/link.mjs <prefix> <build-dir>
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CALL, RECORD, attach, freePort, quitClient, sleep, startClient, topLevelWindows, until } from '../smoke/pages.mjs';

const prefix = path.resolve(process.argv[2]);
const build = path.resolve(process.argv[3]);
const ID = 'com.dorvane.velmora.desktop';
const ENTRY = `${ID}.desktop`;
const URL = 'velmora://chat/abc';
const exe = path.join(prefix, 'bin/velmora');
const share = path.join(prefix, 'share');

const failures = [];
function check(ok, what, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${!ok && detail ? `: ${detail}` : ''}`);
  if (!ok) failures.push(what);
}

function pngSize(file) {
  const b = fs.readFileSync(file);
  return b.toString('latin1', 12, 16) === 'IHDR' ? `${b.readUInt32BE(16)}x${b.readUInt32BE(20)}` : 'not a PNG';
}

// Straight RGBA pixels of a PNG, read by ImageMagick rather than by the build's own decoder.
function pngPixels(file) {
  return execFileSync('convert', [file, '-depth', '8', 'RGBA:-'], { maxBuffer: 1 << 24 });
}

// The icon of a window as _NET_WM_ICON holds it: [width, height, ARGB...] per size.
function windowIcons(id) {
  const out = execFileSync('xprop', ['-id', id, '-f', '_NET_WM_ICON', '32c', ' $0+', '_NET_WM_ICON'], { encoding: 'utf8' });
  const values = out.replace(/^[^ ]* /, '').split(',').map((v) => Number(v.trim()));
  const icons = [];
  for (let i = 0; i + 2 <= values.length; ) {
    const [w, h] = [values[i], values[i + 1]];
    icons.push({ w, h, argb: values.slice(i + 2, i + 2 + w * h) });
    i += 2 + w * h;
  }
  return icons;
}

function entryKey(key) {
  const text = fs.readFileSync(path.join(share, 'applications', ENTRY), 'utf8');
  return text.match(new RegExp(`^${key}=(.*)$`, 'm'))?.[1];
}

// Processes running the installed executable (other clients on this machine run other files).
function installedClients() {
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).flatMap((p) => {
    try {
      return fs.readlinkSync(`/proc/${p}/exe`) === exe ? [Number(p)] : [];
    } catch {
      return [];
    }
  });
}

async function main() {
  // Every size of the icon theme and of the bundle list exists at its size.
  const iconName = entryKey('Icon');
  for (const size of [16, 32, 48, 64, 128, 256, 512]) {
    const file = path.join(share, `icons/hicolor/${size}x${size}/apps/${iconName}.png`);
    check(fs.existsSync(file) && pngSize(file) === `${size}x${size}`, `the ${size} px icon "${iconName}" is installed`, file);
  }
  for (const [name, size] of [['32x32.png', 32], ['128x128.png', 128], ['128x128@2x.png', 256]]) {
    const file = path.join(build, 'icons', name);
    check(fs.existsSync(file) && pngSize(file) === `${size}x${size}`, `bundle icon icons/${name} is ${size} px`, file);
  }
  for (const [name, magic] of [['icon.icns', Buffer.from('icns')], ['icon.ico', Buffer.from([0, 0, 1, 0])]]) {
    const file = path.join(build, 'icons', name);
    const head = fs.existsSync(file) ? fs.readFileSync(file).subarray(0, 4) : Buffer.alloc(0);
    check(head.equals(magic), `bundle icon icons/${name} is written`, file);
  }
  check(entryKey('Exec')?.split(' ')[0] === 'velmora' && fs.existsSync(exe), 'the entry runs the installed velmora',
    entryKey('Exec'));

  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-link-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_DATA_DIRS: `${share}:/usr/share`,
    PATH: `${path.join(prefix, 'bin')}:${process.env.PATH}`,
    // A lookup that found nothing must fail here, not open a browser.
    BROWSER: 'false',
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${await freePort()}`,
  };
  for (const k of ['XDG_CURRENT_DESKTOP', 'DESKTOP_SESSION', 'GNOME_DESKTOP_SESSION_ID', 'KDE_FULL_SESSION', 'XDG_MENU_PREFIX'])
    delete env[k];

  const handler = spawnSync('xdg-mime', ['query', 'default', 'x-scheme-handler/velmora'], { env, encoding: 'utf8' });
  check(handler.stdout.trim() === ENTRY, 'xdg-mime names the entry as the velmora:// handler',
    JSON.stringify(handler.stdout + handler.stderr));

  let c;
  try {
    c = await startClient(exe, env);
    const login = c.windows.find((w) => w.mapped && w.title === 'velmora');
    const appId = execFileSync('xprop', ['-id', login.id, '_GTK_APPLICATION_ID'], { encoding: 'utf8' });
    check(appId.trim().endsWith(`"${ID}"`), 'the window\'s application id is the entry\'s name', appId.trim());

    const icons = windowIcons(login.id);
    const png = pngPixels(path.join(share, `icons/hicolor/32x32/apps/${iconName}.png`));
    const want = [];
    for (let i = 0; i < png.length; i += 4) want.push(((png[i + 3] << 24) | (png[i] << 16) | (png[i + 1] << 8) | png[i + 2]) >>> 0);
    check(icons.length === 1 && icons[0].w === 32 && icons[0].h === 32 && icons[0].argb.every((v, i) => v === want[i]),
      'the window icon is the entry\'s 32 px icon', JSON.stringify(icons.map((x) => [x.w, x.h])));

    // xdg-open as a desktop without its own opener does it, and as a GNOME session does (gio open).
    for (const [route, desktop] of [['xdg-open', null], ['xdg-open through gio', 'GNOME']]) {
      await c.pages.login.run(RECORD);
      const routeEnv = desktop ? { ...env, XDG_CURRENT_DESKTOP: desktop } : env;
      const opened = spawnSync('xdg-open', [URL], { env: routeEnv, encoding: 'utf8', timeout: 30000 });
      check(opened.status === 0, `${route}: xdg-open ${URL} succeeds`, `${opened.status} ${opened.stderr}`);
      await until('the deep-link event', () =>
        c.pages.login.run(`return window.__smoke.some((m) => m.event === 'deep-link');`), 15000).catch(() => null);
      await sleep(1000);  // a second copy of the event would arrive by now
      const links = await c.pages.login.run(`return window.__smoke.filter((m) => m.event === 'deep-link').map((m) => m.payload);`);
      check(links.length === 1 && links[0] === URL, `${route}: the running client gets one deep-link event with the URL`,
        JSON.stringify(links));
      const alone = await until('the handed-over launch to end', () => {
        const running = installedClients();
        return running.length === 1 && running[0] === c.pid ? running : null;
      }, 10000).catch(() => installedClients());
      check(!c.exitInfo && alone.length === 1 && alone[0] === c.pid, `${route}: no second client keeps running`,
        JSON.stringify({ running: alone, first: c.pid, exit: c.exitInfo }));
      check(topLevelWindows().filter((w) => w.mapped && w.title === 'velmora').length === 1, `${route}: one login window on the display`);
    }

    const end = await quitClient(c);
    check(end && end.code === 0, 'the installed client quits with status 0', JSON.stringify(end));

    // With no client running the link starts one (xdg-open waits for it), which holds the link
    // for the front end to read once its pages are up.
    const opener = spawn('xdg-open', [URL], { env, stdio: 'ignore' });
    const openerExit = new Promise((resolve) => opener.on('exit', (code) => resolve({ code })));
    const pid = await until('the started client', () => installedClients()[0], 20000);
    c = { log: '', exitInfo: null, pages: {}, pid, exited: openerExit, child: { kill: (sig) => process.kill(pid, sig) } };
    openerExit.then((e) => (c.exitInfo = e));
    await attach(c, env);
    const current = await c.pages.main.run(`${CALL} return await call('plugin:deep-link|get_current', '{}');`);
    check(current.status === 200 && JSON.stringify(JSON.parse(current.body)) === JSON.stringify([URL]),
      'xdg-open starts the client when none runs, with the link', JSON.stringify(current));
    const coldEnd = await quitClient(c);
    check(coldEnd && coldEnd.code === 0, 'that client quits and xdg-open ends with status 0', JSON.stringify(coldEnd));
  } catch (e) {
    check(false, 'link run', e.stack ?? String(e));
  } finally {
    if (c && !c.exitInfo) c.child.kill('SIGKILL');
    for (const pid of installedClients()) process.kill(pid, 'SIGKILL');
    fs.rmSync(home, { recursive: true, force: true });
  }
  if (failures.length) {
    if (c) console.log(`--- client output ---\n${c.log}`);
    console.log(`${failures.length} link check(s) failed`);
    process.exit(1);
  }
  console.log('link checks passed');
  process.exit(0);
}

main();
