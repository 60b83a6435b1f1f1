// The voice-call figures of the Linux client, inside tests/netns/run: Ada in the real executable
// (its native engine on a PulseAudio daemon of its own), Can in Debian Chromium, both signed in to
// the workspace server. The native engine's CPU is the client process's CPU during 60 s of an
// active call less the same process idle over as long before it; the memory is its resident set
// before the first call, at the end of it, and once the engine has released its runtime after
// the hang-up. Accept to active is the median of several calls, set against two Chromium peers
// (Ada in Chromium too) calling over the same path. Rows go to bench/table_row.
/* global process, console */
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { addVethPair } from '../../tests/e2e/callMediaPeers.mjs';
import { addSecondLoopback } from '../../tests/e2e/desktop.mjs';
import { launchBrowser, ROOT, serveDist } from '../../tests/e2e/harness.mjs';
import {
  CONV,
  chromiumColleague,
  closeStage,
  nativeClient,
  pressByTitle,
} from '../../tests/e2e/nativeCallKit.mjs';
import { writeToneWav } from '../../tests/e2e/pulse.mjs';
import { sleep, until } from '../../tests/smoke/pages.mjs';
import { calls } from '../../tests/workspace/realtime/index.mjs';
import { SEED, workspace } from '../../tests/workspace/rest/index.mjs';
import { startWorkspaceServer } from '../../tests/workspace/server.mjs';
import { update } from '../../tests/workspace/update/index.mjs';

const [ADA, CAN] = SEED.users;
const CALL_S = Number(process.env.VELMORA_BENCH_CALL_SECONDS ?? 60);
const IDLE_S = 20;
const SAMPLES = Number(process.env.VELMORA_BENCH_CALL_SAMPLES ?? 5);
// The engine releases its runtime 30 s after the last call object is gone.
const RELEASE_WAIT_MS = 40_000;
const TICK = 100; // clock ticks per second of /proc/<pid>/stat

const cpuSeconds = (pid) => {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICK;
};
// CPU seconds of each thread by name, for where a call's time goes.
const threadSeconds = (pid) => {
  const out = {};
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out[name] = (out[name] ?? 0) + (Number(fields[11]) + Number(fields[12])) / TICK;
    } catch {
      // a thread that ended since the listing
    }
  }
  return out;
};
const rssMb = (pid) =>
  Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const row = (figure, goal, measured, holds) =>
  execFileSync(path.join(ROOT, 'bench/table_row'), [figure, goal, measured, holds ? 'yes' : 'no'], {
    stdio: 'inherit',
  });

// One call from `caller` to Can: the caller presses the conversation's call button, Can answers
// in his toast; answers the milliseconds from the answer to both sides active.
async function placeCall(caller, can) {
  await caller.startCall();
  const answer = can.page('call-toast').getByRole('button', { name: 'Yanıtla', exact: true });
  await answer.waitFor({ timeout: 20_000 });
  const at = Date.now();
  await answer.click();
  for (;;) {
    if ((await caller.phase()) === 'active' && can.phase() === 'active') return Date.now() - at;
    if (Date.now() - at > 30_000) throw new Error('the call did not become active');
    await sleep(20);
  }
}

async function hangUp(caller, can) {
  await caller.endCall();
  await until('both sides idle', async () => (await caller.phase()) !== 'active' && can.phase() !== 'active');
  await sleep(1500);
}

// Ada as a caller, in the executable or in Chromium.
function nativeCaller(ada) {
  return {
    phase: () => ada.phase(),
    startCall: () => ada.callPeer(CAN.name),
    endCall: () => pressByTitle(ada.page('call-compact'), 'End call'),
  };
}
function chromiumCaller(ada) {
  return {
    phase: async () => ada.phase(),
    async startCall() {
      await ada.main.locator('.chatRow', { hasText: CAN.name }).click();
      await ada.main.getByRole('button', { name: 'Sesli arama', exact: true }).click();
    },
    endCall: () =>
      ada.page('call-compact').getByRole('button', { name: 'Aramayı bitir', exact: true }).click(),
  };
}

const procs = [];
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-bench-calls-'));
let server;
let dist;
let browser;
let ada;
let can;
let adaInChromium;
try {
  addSecondLoopback();
  addVethPair();
  server = await startWorkspaceServer({ port: 443, h1Port: 8443, controlPort: 8097 });
  workspace.reset();
  calls.reset();
  update.switches.version = '0.0.1';
  workspace.conversations.seed({ id: CONV, members: [ADA.id, CAN.id], count: 1, senderId: CAN.id });
  const tone = path.join(scratch, 'tone.wav');
  writeToneWav(tone, 660);
  dist = await serveDist();
  browser = await launchBrowser({
    media: true,
    trustTestServer: true,
    extraArgs: [`--use-file-for-fake-audio-capture=${tone}`, '--autoplay-policy=no-user-gesture-required'],
  });
  ada = await nativeClient(procs, { user: ADA, micHz: 440, headsetHz: 880 });
  can = await chromiumColleague({ browser, url: dist.url, user: CAN });
  const pid = ada.client.child.pid;
  const native = nativeCaller(ada);

  // The client idle, then the first call of its life.
  await sleep(5000);
  const idleFrom = cpuSeconds(pid);
  await sleep(IDLE_S * 1000);
  const idleRate = (cpuSeconds(pid) - idleFrom) / IDLE_S;
  const rssBefore = rssMb(pid);
  const firstActive = await placeCall(native, can);
  await sleep(2000);
  const callFrom = cpuSeconds(pid);
  const threadsFrom = threadSeconds(pid);
  const callAt = Date.now();
  await sleep(CALL_S * 1000);
  const callRate = (cpuSeconds(pid) - callFrom) / ((Date.now() - callAt) / 1000);
  const threadsTo = threadSeconds(pid);
  const byThread = Object.entries(threadsTo)
    .map(([name, sec]) => [name, Math.round(((sec - (threadsFrom[name] ?? 0)) / CALL_S) * 1000) / 10])
    .filter(([, pct]) => pct >= 0.2)
    .sort((a, b) => b[1] - a[1]);
  const rssCall = rssMb(pid);
  await hangUp(native, can);
  await sleep(RELEASE_WAIT_MS);
  const rssAfter = rssMb(pid);

  const nativeTimes = [firstActive];
  for (let i = 1; i < SAMPLES; i++) {
    nativeTimes.push(await placeCall(native, can));
    await hangUp(native, can);
  }

  // The same calls between two Chromium peers: Ada's executable is gone first, so the server
  // rings only the Chromium Ada.
  await ada.close();
  ada = null;
  adaInChromium = await chromiumColleague({ browser, url: dist.url, user: ADA });
  const chromium = chromiumCaller(adaInChromium);
  const chromiumTimes = [];
  for (let i = 0; i < SAMPLES; i++) {
    chromiumTimes.push(await placeCall(chromium, can));
    await hangUp(chromium, can);
  }

  const cpuPct = (callRate - idleRate) * 100;
  const added = rssCall - rssBefore;
  const left = rssAfter - rssBefore;
  const ratio = median(nativeTimes) / median(chromiumTimes);
  console.log(
    JSON.stringify({
      idleCpuPct: idleRate * 100,
      callCpuPct: callRate * 100,
      callCpuPctByThread: Object.fromEntries(byThread),
      rssMb: { before: rssBefore, call: rssCall, after: rssAfter },
      acceptToActiveMs: { native: nativeTimes, chromium: chromiumTimes },
    }),
  );
  row('calls: native engine CPU, 60 s Opus call (% of one core)', '<= 8', cpuPct.toFixed(1), cpuPct <= 8);
  row('calls: memory added by the first call (MB)', '<= 25', added.toFixed(1), added <= 25);
  row('calls: memory left after it (MB)', '<= 5', left.toFixed(1), left <= 5);
  row(
    'calls: accept to active, native / Chromium (median ms)',
    '<= 1.2x',
    `${ratio.toFixed(2)}x (${median(nativeTimes)} / ${median(chromiumTimes)})`,
    ratio <= 1.2,
  );
} finally {
  await closeStage({ pages: [adaInChromium, can], browser, client: ada, procs, dist, server });
  fs.rmSync(scratch, { recursive: true, force: true });
}
