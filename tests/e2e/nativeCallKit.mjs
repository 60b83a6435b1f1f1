// What the voice-call tests of the real executable share: a signed-in client on its own X display,
// session bus and PulseAudio daemon; the call driven the way its user drives it (the conversation's
// call button, the toast's answer button); what its windows saw (events through the page bridge,
// every native call command with its answer); and the native peer connection reached through the
// same command channel the page uses. All of it runs inside tests/netns/run.
import { spawn } from 'node:child_process';
import path from 'node:path';

import { openChat, privateDesktop, removeSecondLoopback } from './desktop.mjs';
import { ROOT, signedInMain } from './harness.mjs';
import { startPulse, toneShare } from './pulse.mjs';
import { RECORD, attach, sleep, until } from '../smoke/pages.mjs';
import { signInThroughPage } from '../workspace/demo.mjs';
import { dropConnections, SEED } from '../workspace/rest/index.mjs';

export const EXE = process.env.VELMORA_EXE ?? path.join(ROOT, 'build/velmora');
export const CONV = 'dm-ada-can';

// Every client's devices: the first of each kind is the server's default.
export const SPEAKERS = 'velmora_test_speakers';
export const HEADSET = 'velmora_test_headset';
export const MIC = 'velmora_test_mic';
export const HEADSET_MIC = 'velmora_test_headset_mic';
export function pulseDevices(micHz, headsetHz) {
  return {
    sinks: [
      { name: SPEAKERS, description: 'Test speakers' },
      { name: HEADSET, description: 'Test headset' },
    ],
    sources: [
      { name: MIC, description: 'Test microphone', frequency: micHz },
      { name: HEADSET_MIC, description: 'Test headset microphone', frequency: headsetHz },
    ],
  };
}

// Kept in the call-video page (the call's media owner): the rtc_* commands with their answers, the
// peer connections it made, and, once asked, relay-only configurations for them.
const WATCH_COMMANDS = `
  if (!window.__rtcWatch) {
    const real = window.fetch.bind(window);
    const w = (window.__rtcWatch = { commands: [], pcs: [], relayOnly: false });
    window.fetch = async (input, init = {}) => {
      const url = typeof input === 'string' ? input : input.url;
      const m = /\\/__ipc\\/(rtc_[a-z_]+)$/.exec(url);
      if (!m) return real(input, init);
      const cmd = m[1];
      if (w.relayOnly && (cmd === 'rtc_pc_create' || cmd === 'rtc_pc_set_configuration')) {
        const body = JSON.parse(init.body);
        body.config = { ...body.config, iceTransportPolicy: 'relay' };
        init = { ...init, body: JSON.stringify(body) };
      }
      const res = await real(input, init);
      const text = await res.clone().text();
      // The level meter and the statistics passes ask many times a second: not kept.
      if (cmd !== 'rtc_track_audio_samples' && cmd !== 'rtc_pc_get_stats')
        w.commands.push({ cmd, status: res.status, args: init.body, answer: text.slice(0, 400), at: Date.now() });
      if (cmd === 'rtc_pc_create' && res.ok) w.pcs.push(JSON.parse(text).pc);
      return res;
    };
  }
  return true;`;

// The client started as pages.mjs starts it, but ended (with its log in the error) when its
// windows do not come: a child left running would keep the test process alive.
async function launch(env) {
  const c = { log: '', exitInfo: null, pages: {} };
  c.child = spawn(EXE, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  c.child.stdout.on('data', (d) => (c.log += d));
  c.child.stderr.on('data', (d) => (c.log += d));
  c.exited = new Promise((resolve) => c.child.on('exit', (code, signal) => resolve({ code, signal })));
  c.exited.then((e) => (c.exitInfo = e));
  try {
    return await attach(c, env);
  } catch (e) {
    c.child.kill('SIGKILL');
    throw new Error(`${e.message}\n${c.log.slice(-3000)}`);
  }
}

/** Starts a client on its own desktop and sound server and signs `user` in; answers its handle. */
export async function nativeClient(procs, { user, micHz, headsetHz }) {
  const pulse = await startPulse(pulseDevices(micHz, headsetHz));
  let client;
  let clientEnv;
  try {
    const { env } = await privateDesktop(procs);
    clientEnv = { ...env, ...pulse.env };
    delete clientEnv.PULSE_SINK;
    delete clientEnv.PULSE_SOURCE;
    client = await launch(clientEnv);
    await signInThroughPage(client.pages.login, {
      workspace: 'acme',
      email: user.email,
      password: SEED.password,
    });
    await until(
      'main rendered',
      () => client.pages.main.run(`return !!document.querySelector('.mainFrame');`),
      30_000,
    );
  } catch (e) {
    await pulse.close();
    throw e;
  }
  for (const label of ['main', 'call-video', 'call-toast', 'call-compact'])
    await client.pages[label].run(RECORD);
  await client.pages['call-video'].run(WATCH_COMMANDS);
  const c = {
    user,
    pulse,
    env: clientEnv,
    client,
    page: (label) => client.pages[label],
    /** Events a window's bridge received since the last clear: [{event, payload}]. */
    events: (label, event) =>
      client.pages[label].run(
        `return window.__smoke.filter((m) => m.event === ${JSON.stringify(event)}).map((m) => m.payload);`,
      ),
    clearEvents: async () => {
      for (const label of ['main', 'call-video', 'call-toast', 'call-compact'])
        await client.pages[label].run('window.__smoke = []; return true;');
    },
    commands: () => client.pages['call-video'].run('return window.__rtcWatch.commands;'),
    relayOnly: (on) => client.pages['call-video'].run(`window.__rtcWatch.relayOnly = ${!!on}; return true;`),
    /** The id of the call's native peer connection (the latest one made). */
    pc: () =>
      until('a native peer connection', () =>
        client.pages['call-video'].run('return window.__rtcWatch.pcs.at(-1) ?? null;'),
      ),
    /** A native call command from the media owner's page: its answer, or {error} with its text. */
    invoke: (cmd, args) =>
      client.pages['call-video'].run(
        `try { return { value: await window.__VELMORA_INTERNALS__.api.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}) }; }
         catch (e) { return { error: String(e?.message ?? e) }; }`,
      ),
    async stats() {
      const r = await c.invoke('rtc_pc_get_stats', { pc: await c.pc() });
      if (r.error) {
        const state = (await c.events('call-video', 'call:state')).at(-1);
        throw new Error(
          `rtc_pc_get_stats: ${r.error} (the call: ${JSON.stringify(state ?? null).slice(0, 600)})`,
        );
      }
      return r.value;
    },
    /** The call phase the windows were last told. */
    phase: async () => (await c.events('call-video', 'call:state')).at(-1)?.phase ?? null,
    /** Which tone the client's speakers carry: the share of `hz` in 1.5 s of its default sink. */
    async heard(hz, sink = SPEAKERS) {
      return toneShare(await pulse.record(sink, 1500), hz);
    },
    /** Places a voice call the way the user does: the conversation's row, then its call button. */
    async callPeer(name) {
      // Pressed until the conversation's header with the call buttons shows.
      await until(
        "the conversation's call button",
        () =>
          client.pages.main.run(`
            const has = () => [...document.querySelectorAll('.convHeader button')].some((b) => b.getAttribute('aria-label') === 'Voice call');
            if (has()) return true;
            [...document.querySelectorAll('.chatRow')].find((r) => r.innerText.includes(${JSON.stringify(name)}))?.click();
            return false;`),
        30_000,
      ).catch(async (e) => {
        const seen = await client.pages.main.run(
          `return document.querySelector('.mainFrame')?.innerText.slice(0, 600) ?? null;`,
        );
        throw new Error(`${e.message}; main shows: ${seen}`);
      });
      await pressByTitle(client.pages.main, 'Voice call');
    },
    async openChat() {
      await openChat(EXE, clientEnv, client.pages.main, CONV);
    },
    async close() {
      client.child.kill('SIGTERM');
      await Promise.race([client.exited, sleep(10_000)]);
      for (const p of Object.values(client.pages)) p.close();
      await pulse.close();
    },
  };
  return c;
}

/**
 * A colleague in Chromium (a browser launched with fake media, `url` the built page): main signed
 * in through the stand-in desktop, and the call windows as the shell creates them (hidden next to
 * main from the start).
 */
export async function chromiumColleague({ browser, url, user }) {
  const { app, main } = await signedInMain({
    browser,
    url,
    host: 'acme.velmora.test',
    email: user.email,
    password: SEED.password,
    handlers: { media_authorization_status: () => 'unknown', request_media_access: () => true },
  });
  // The page's peer connections within the test's reach; relay-only once asked.
  await app.context.addInitScript(() => {
    const Native = window.RTCPeerConnection;
    if (!Native) return;
    window.__testPeerConnections = [];
    window.__relayOnly = false;
    const relay = (c) => (window.__relayOnly ? { ...c, iceTransportPolicy: 'relay' } : c);
    window.RTCPeerConnection = class extends Native {
      constructor(config) {
        super(relay(config));
        window.__testPeerConnections.push(this);
      }
      setConfiguration(config) {
        return super.setConfiguration(relay(config));
      }
    };
  });
  const pages = {};
  for (const label of ['call-toast', 'call-compact', 'call-video']) pages[label] = await app.open(label);
  await main.waitForSelector('.mainFrame');
  return {
    user,
    app,
    main,
    page: (label) => pages[label],
    phase: () =>
      app
        .callsOf('plugin:event|emit')
        .filter((x) => x.args.event === 'call:state')
        .at(-1)?.args.payload?.phase,
    sent: (event) =>
      app
        .callsOf('plugin:event|emit')
        .filter((x) => x.args.event === event)
        .map((x) => x.args.payload),
    relayOnly: (on) => pages['call-video'].evaluate((v) => (window.__relayOnly = v), on),
    stats: () =>
      pages['call-video'].evaluate(async () => {
        const pc = window.__testPeerConnections?.at(-1);
        return pc ? [...(await pc.getStats()).values()] : [];
      }),
  };
}

/** Presses a button of a page by its title or label (the executable's page, through the inspector). */
export const pressByTitle = (page, title) =>
  until(`the button "${title}"`, () =>
    page.run(
      `const t = ${JSON.stringify(title)};
       const b = [...document.querySelectorAll('button')].find((x) => (x.title === t || x.getAttribute('aria-label') === t) && !x.disabled);
       if (!b) return false; b.click(); return true;`,
    ),
  ).catch(async (e) => {
    const shown = await page.run(
      `return [...document.querySelectorAll('button')].map((b) => b.title || b.innerText).join(' | ');`,
    );
    throw new Error(`${e.message}; the page's buttons: ${shown}`);
  });

/** The selected candidate pair's local and remote candidate types in a statistics list. */
export function selectedPair(stats) {
  const byId = new Map(stats.map((r) => [r.id, r]));
  const transport = stats.find((r) => r.type === 'transport' && r.selectedCandidatePairId);
  const pair = transport && byId.get(transport.selectedCandidatePairId);
  if (!pair) return null;
  const local = byId.get(pair.localCandidateId);
  const remote = byId.get(pair.remoteCandidateId);
  return { local: local?.candidateType, remote: remote?.candidateType, pair, candidates: [local, remote] };
}

/**
 * In a Chromium page: the share of the tone at `hz` in what the remote audio element plays, from
 * an analyser on its stream (the Goertzel filter over 4096 samples, the best of several reads).
 */
export const chromiumHeard = (page, hz) =>
  page.evaluate(async (freq) => {
    const src = document.querySelector('audio[data-remote-audio]')?.srcObject;
    if (!src) return 0;
    const ctx = (window.__toneCtx ??= new window.AudioContext());
    await ctx.resume();
    const node = ctx.createMediaStreamSource(src);
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 4096;
    node.connect(analyser);
    const buf = new Float32Array(analyser.fftSize);
    let best = 0;
    for (let i = 0; i < 12; i++) {
      await new Promise((r) => setTimeout(r, 120));
      analyser.getFloatTimeDomainData(buf);
      const k = (2 * Math.PI * freq) / ctx.sampleRate;
      const coeff = 2 * Math.cos(k);
      let s1 = 0;
      let s2 = 0;
      let energy = 0;
      for (const x of buf) {
        energy += x * x;
        const s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      if (energy < 1e-6 * buf.length) continue;
      best = Math.max(best, (2 * (s1 * s1 + s2 * s2 - coeff * s1 * s2)) / (buf.length * energy));
    }
    node.disconnect();
    return best;
  }, hz);

/**
 * Takes a call stage down: the colleagues' pages, the browser, the native client, the processes
 * started for it (the last first), the page server, the workspace server with its connections,
 * coturn and the second loopback address. Any part may be missing.
 */
export async function closeStage({ pages = [], browser, client, procs = [], dist, server, turn }) {
  for (const page of pages) await page?.app.close().catch(() => {});
  await browser?.close();
  await client?.close();
  for (const p of procs.reverse()) p.kill('SIGTERM');
  await dist?.close();
  const closing = server?.close();
  dropConnections();
  await closing;
  await turn?.close();
  removeSecondLoopback();
}
