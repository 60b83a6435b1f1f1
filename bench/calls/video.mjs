// The video-call figures of the Linux client, inside tests/netns/run: Ada in the real executable
// with its test camera, Can in Debian Chromium with a fake camera, both at 640x360 and 30 frames
// a second, in one call of 60 s. The client's CPU is that of its process (the native engine)
// and of its WebKit processes (the web process decoding and drawing the pictures, the network
// process loading them) over the call less the same processes idle over as long before it; the
// frames shown are the Linux call window's own count of the remote pictures it showed; the
// local preview's delay is the test camera's capture time drawn into each picture, read back
// from the self view with the page's clock. Rows go to bench/table_row.
//   tests/netns/run node bench/calls/video.mjs
/* global process, console, window */
import '../../tests/e2e/nativeVideoExe.mjs';

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { addVethPair } from '../../tests/e2e/callMediaPeers.mjs';
import { addSecondLoopback } from '../../tests/e2e/desktop.mjs';
import { ROOT } from '../../tests/e2e/harness.mjs';
import { CONV, chromiumColleague, closeStage, nativeClient } from '../../tests/e2e/nativeCallKit.mjs';
import {
  cameraAt,
  chromiumFrames,
  clientPicture,
  hangUp,
  placeCall,
  readCaptureTime,
  serveDist,
  untilPicture,
  videoBrowser,
} from '../../tests/e2e/nativeVideoKit.mjs';
import { sleep, until } from '../../tests/smoke/pages.mjs';
import { calls } from '../../tests/workspace/realtime/index.mjs';
import { SEED, workspace } from '../../tests/workspace/rest/index.mjs';
import { startWorkspaceServer } from '../../tests/workspace/server.mjs';

const [ADA, CAN] = SEED.users;
const CALL_S = Number(process.env.VELMORA_BENCH_CALL_SECONDS ?? 60);
const IDLE_S = 15;
const DELAY_READS = 60;
const TICK = 100; // clock ticks per second of /proc/<pid>/stat
const SIZE = { width: 640, height: 360, frameRate: 30 };

const stat = (pid) => fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
const cpuSeconds = (pid) => {
  const fields = stat(pid).split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICK;
};

// The client process and its WebKit helpers, by name: its descendants at the time of asking.
function clientProcesses(root) {
  const parent = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      parent.set(Number(d), Number(stat(d).split(') ')[1].split(' ')[1]));
    } catch {
      // a process that ended since the listing
    }
  }
  const out = { velmora: [root] };
  for (const [pid] of parent) {
    let p = pid;
    while (p > 1 && p !== root) p = parent.get(p) ?? 0;
    if (p !== root || pid === root) continue;
    const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    (out[name] ??= []).push(pid);
  }
  return out;
}

// CPU seconds of the client's threads by name, for where a call's time goes.
function threadSeconds(pid) {
  const out = {};
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const s = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const name = s.slice(s.indexOf('(') + 1, s.lastIndexOf(')'));
      const fields = s.slice(s.lastIndexOf(')') + 2).split(' ');
      out[name] = (out[name] ?? 0) + (Number(fields[11]) + Number(fields[12])) / TICK;
    } catch {
      // a thread that ended since the listing
    }
  }
  return out;
}

// CPU seconds per process name over `seconds`, as a share of one core.
async function cpuShare(groups, seconds) {
  const read = () =>
    Object.fromEntries(
      Object.entries(groups).map(([name, pids]) => [
        name,
        pids.reduce((sum, pid) => {
          try {
            return sum + cpuSeconds(pid);
          } catch {
            return sum;
          }
        }, 0),
      ]),
    );
  const a = read();
  const at = Date.now();
  await sleep(seconds * 1000);
  const b = read();
  const dt = (Date.now() - at) / 1000;
  return Object.fromEntries(Object.keys(b).map((k) => [k, (100 * (b[k] - a[k])) / dt]));
}

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const row = (figure, goal, measured, holds) =>
  execFileSync(path.join(ROOT, 'bench/table_row'), [figure, goal, measured, holds ? 'yes' : 'no'], {
    stdio: 'inherit',
  });

const procs = [];
let server;
let dist;
let browser;
let ada;
let can;
try {
  addSecondLoopback();
  addVethPair();
  server = await startWorkspaceServer({ port: 443, h1Port: 8443, controlPort: 8097 });
  workspace.reset();
  calls.reset();
  workspace.conversations.seed({ id: CONV, members: [ADA.id, CAN.id], count: 1, senderId: CAN.id });
  dist = await serveDist();
  browser = await videoBrowser();
  ada = await nativeClient(procs, { user: ADA, micHz: 440, headsetHz: 880 });
  can = await chromiumColleague({ browser, url: dist.url, user: CAN });
  const groups = clientProcesses(ada.client.child.pid);
  const idle = await cpuShare(groups, IDLE_S);

  await placeCall(ada, can, 'Video call');
  const video = ada.page('call-video');
  // Both cameras at 640x360@30, in place.
  const { transceiver: camera } = await cameraAt(ada, SIZE);
  await can.page('call-video').evaluate(async (size) => {
    const pc = window.__testPeerConnections.at(-1);
    await pc
      .getSenders()
      .find((s) => s.track?.kind === 'video')
      .track.applyConstraints(size);
  }, SIZE);
  await until(
    'Chromium renders the client camera',
    async () => (await chromiumFrames(can.page('call-video'), 2000)).width === 640,
    30_000,
  );
  await untilPicture(
    video,
    'remote-video',
    "Can's camera in the client",
    (p) => p.live === 'true' && p.frames > 30,
    30_000,
  );
  await sleep(5000);

  const before = await clientPicture(video, 'remote-video');
  const beforeAt = Date.now();
  const threadsBefore = threadSeconds(ada.client.child.pid);
  const busy = await cpuShare(groups, CALL_S);
  const threadsAfter = threadSeconds(ada.client.child.pid);
  const threads = Object.fromEntries(
    Object.entries(threadsAfter)
      .map(([k, v]) => [k, Math.round((1000 * (v - (threadsBefore[k] ?? 0))) / CALL_S) / 10])
      .filter(([, v]) => v >= 0.5)
      .sort((a, b) => b[1] - a[1]),
  );
  const after = await clientPicture(video, 'remote-video');
  const shownFps = ((after.frames - before.frames) * 1000) / (Date.now() - beforeAt);
  const share = Object.fromEntries(Object.keys(busy).map((k) => [k, busy[k] - idle[k]]));
  const total = Object.values(share).reduce((a, b) => a + b, 0);

  // The self view is a tile whose pictures are too small to read the capture time from: it is
  // asked for at the camera's size for the reads (until the window next resizes).
  await ada.invoke('rtc_track_set_view_size', { track: camera.sender.track, width: 640, height: 360 });
  await untilPicture(video, 'local-video', 'the self view at 640x360', (p) => p.width === 640);
  const delays = [];
  for (let i = 0; i < DELAY_READS; i++) {
    const r = await readCaptureTime(video, 'local-video');
    const d = r ? (r.now - r.captured + 2 ** 40) % 2 ** 40 : NaN;
    if (Number.isFinite(d) && d < 10_000) delays.push(d);
    await sleep(97);
  }
  if (delays.length < DELAY_READS / 2)
    throw new Error(`the capture time was readable ${delays.length} times`);
  const delay = median(delays);
  const sorted = [...delays].sort((a, b) => a - b);
  const p95 = sorted[Math.min(sorted.length - 1, Math.ceil((sorted.length - 1) * 0.95))];
  await hangUp(ada, can);

  const pct = (v) => `${v.toFixed(1)} %`;
  console.log(
    JSON.stringify({
      idle,
      busy,
      share,
      threads,
      shownFps,
      remote: after,
      delay: { median: delay, p95, reads: delays.length },
    }),
  );
  row(
    'video call: client CPU (engine + WebKit), 640x360@30 both ways',
    '≤ 45 % of a core',
    `${pct(total)} (${Object.entries(share)
      .map(([k, v]) => `${k} ${pct(v)}`)
      .join(', ')})`,
    total <= 45,
  );
  row(
    'video call: remote frames shown in the Linux window',
    '≥ 28 fps',
    `${shownFps.toFixed(1)} fps`,
    shownFps >= 28,
  );
  row(
    'video call: local preview glass to glass',
    '≤ 120 ms',
    `${delay} ms median, ${p95} ms p95`,
    delay <= 120,
  );
} finally {
  await closeStage({ pages: [can], browser, client: ada, procs, dist, server });
}
