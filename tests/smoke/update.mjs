// The real executable, copied to a temporary folder, against the workspace server's update host;
// runs inside `tests/netns/run xvfb-run -a dbus-run-session` (see update.sh). A second launch with
// a link reaches the running client's pages as "deep-link"; then the client installs the release
// (a script that records its start), restarts, and the restart runs the installed file.
import { spawn } from 'node:child_process';
import { copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { CALL, RECORD, check, failures, freePort, sleep, startClient, until } from './smoke.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const built = path.resolve(process.argv[2] ?? 'build/velmora');

function startServer() {
  const child = spawn(process.execPath, [path.join(root, 'tests/workspace/server.mjs')], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      if (String(d).includes('ready')) resolve(child);
    });
    child.on('exit', (code) => reject(new Error(`workspace server exited with ${code}`)));
  });
}

async function main() {
  const server = await startServer();
  const home = mkdtempSync(path.join(os.tmpdir(), 'velmora-update-'));
  const bin = path.join(home, 'bin');
  mkdirSync(bin);
  const exe = path.join(bin, 'velmora');
  copyFileSync(built, exe);
  chmodSync(exe, 0o755);
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${await freePort()}`,
  };
  let c;
  try {
    c = await startClient(env, exe);
    const main = c.pages.main;

    // Links of a second launch reach the pages unchanged, except that the native URL parser
    // lower-cases a capital scheme (so such links are not dropped on the way).
    await main.run(RECORD);
    for (const link of ['velmora://chat/a%2Fb', 'VELMORA://chat/a%2Fb']) {
      const second = spawn(exe, [link], { env, stdio: 'ignore' });
      const code = await Promise.race([
        new Promise((resolve) => second.on('exit', resolve)),
        sleep(15000).then(() => 'timeout'),
      ]);
      check(code === 0, `a second launch with ${link} exits with 0`, String(code));
    }
    const links = await until(
      'two deep-link events',
      () =>
        main.run(`const l = window.__smoke.filter((m) => m.event === 'deep-link').map((m) => m.payload);
          return l.length >= 2 ? l : null;`),
      10000,
    ).catch((e) => e.message);
    check(
      Array.isArray(links) && links.every((l) => l === 'velmora://chat/a%2Fb'),
      'both links reach main as velmora://chat/a%2Fb',
      JSON.stringify(links),
    );
    const segment = Array.isArray(links) ? decodeURIComponent(links[0].split('/')[3]) : null;
    check(segment === 'a/b', 'the conversation segment decodes to a/b', String(segment));

    // Check, download, verify and install from the page, as the updater chunk does.
    const installed = await main.run(`${CALL}
      const found = await call('plugin:updater|check', '{}');
      if (found.status !== 200) return { found };
      const release = JSON.parse(found.body);
      const done = await call('plugin:updater|download_and_install', JSON.stringify({ rid: release.rid }));
      return { version: release.version, status: done.status, body: done.body };`);
    check(
      installed.version === '1.6.0' && installed.status === 200,
      'the release installs',
      JSON.stringify(installed),
    );
    const script = readFileSync(exe, 'utf8');
    check(script.startsWith('#!/bin/sh'), 'the executable is now the release', script.slice(0, 40));

    main.run(`${CALL} call('plugin:process|restart', '{}'); return true;`).catch(() => {});
    const end = await Promise.race([c.exited, sleep(15000).then(() => null)]);
    check(end && end.code === 0, 'the restart ends the client with status 0', JSON.stringify(end));
    const marker = path.join(bin, 'update-ran');
    await until('the installed release to run', () => existsSync(marker), 15000).catch(() => {});
    check(
      existsSync(marker) && readFileSync(marker, 'utf8').startsWith('started'),
      'the restart runs the installed file',
    );
  } catch (e) {
    check(false, 'update run', e.stack ?? String(e));
  } finally {
    if (c && !c.exitInfo) c.child.kill('SIGKILL');
    server.kill();
  }
  if (failures.length) {
    console.log(`--- client output ---\n${c?.log ?? ''}`);
    console.log(`${failures.length} update check(s) failed`);
    process.exit(1);
  }
  console.log('update test passed');
  process.exit(0);
}

main();
