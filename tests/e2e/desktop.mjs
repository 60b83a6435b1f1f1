// The real executable's surroundings for the tests that run it signed in inside tests/netns/run:
// a private X display and session bus with an unlocked keyring, and the second loopback address
// its web view needs to reach the test hosts.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { freePort, startClient, until } from '../smoke/pages.mjs';
import { signInThroughPage } from '../workspace/demo.mjs';
import { SEED } from '../workspace/rest/index.mjs';

/**
 * Starts Xvfb and a session bus (pushed to `procs` for the caller to end) and answers the
 * environment of a client with a fresh home; `downloads` names its XDG download folder and
 * `screen` the display's size.
 */
export async function privateDesktop(procs, { downloads = 'Downloads', screen = '1280x1024' } = {}) {
  let n = 90;
  while (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) n++;
  const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', `${screen}x24`, '-nolisten', 'tcp'], {
    stdio: 'ignore',
  });
  procs.push(xvfb);
  await until('the X display', () => fs.existsSync(`/tmp/.X11-unix/X${n}`), 10000);
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  procs.push(bus);
  let address = '';
  bus.stdout.on('data', (d) => (address += d));
  await until('the session bus', () => address.includes('\n'), 10000);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-desk-'));
  // Downloads go to the XDG download folder, which need not be ~/Downloads.
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config/user-dirs.dirs'), `XDG_DOWNLOAD_DIR="$HOME/${downloads}"\n`);
  const env = {
    ...process.env,
    DISPLAY: `:${n}`,
    DBUS_SESSION_BUS_ADDRESS: address.trim(),
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${await freePort()}`,
  };
  execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { input: 'velmora-test', env });
  // The window listings of pages.mjs read this process's display.
  process.env.DISPLAY = env.DISPLAY;
  return { env, downloads: path.join(home, downloads) };
}

// With only 127.0.0.1 in the test network, glibc's AI_ADDRCONFIG counts no IPv4 address, so the
// IPv4-only lookups of the web view's network process (GLib's resolver) find no test host. A second
// loopback address for the time of one test file; the other suites keep the network as it was.
const EXTRA_LOOPBACK = ['127.0.0.2/8', 'dev', 'lo'];
export const addSecondLoopback = () => execFileSync('ip', ['addr', 'add', ...EXTRA_LOOPBACK]);
export const removeSecondLoopback = () => execFileSync('ip', ['addr', 'del', ...EXTRA_LOOPBACK]);

// Opens a conversation the way a link does: a second launch hands it to the running client.
export async function openChat(exe, env, main, convId) {
  const second = spawn(exe, [`velmora://chat/${convId}`], { env, stdio: 'ignore' });
  await new Promise((r) => second.on('exit', r));
  await until(
    'the conversation in main',
    () => main.run(`return !!document.querySelector('.composerField');`),
    20000,
  );
}

// Starts the client and signs Ada in through its login window; answers once main shows its frame.
export async function signedInClient(exe, env, args = []) {
  const client = await startClient(exe, env, args);
  await signInThroughPage(client.pages.login, {
    workspace: 'acme',
    email: 'ada@acme.test',
    password: SEED.password,
  });
  await until(
    'main rendered',
    () => client.pages.main.run(`return !!document.querySelector('.mainFrame');`),
    30000,
  );
  return client;
}
