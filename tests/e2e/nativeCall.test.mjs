// Voice calls of the Linux client end to end: Ada in the real executable (its native call engine on
// a PulseAudio daemon of the test's own, a 440 Hz tone as her microphone), Can in Debian
// Chromium (a 660 Hz tone file as his fake microphone), both signed in to the workspace server,
// with coturn beside them in the private test network. One call each way; each call carries
// several checks: both sides active, each hears the other, the statistics the quality classes
// read, the audio sender's bitrate cap, bad remote signals, the sound server's streams after the
// hang-up; the relay-only run, the outage of the direct path, and a device removed mid-call.
//   tests/netns/run node --test tests/e2e/nativeCall.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { addVethPair } from './callMediaPeers.mjs';
import { addSecondLoopback } from './desktop.mjs';
import { launchBrowser, serveDist } from './harness.mjs';
import {
  CONV,
  HEADSET,
  HEADSET_MIC,
  SPEAKERS,
  chromiumColleague,
  chromiumHeard,
  closeStage,
  nativeClient,
  pressByTitle,
  selectedPair,
} from './nativeCallKit.mjs';
import { LINE, writeToneWav } from './pulse.mjs';
import { RELAY_PORTS, TURN_PORT, startTurn } from './turn.mjs';
import { sleep, until } from '../smoke/pages.mjs';
import { calls, realtime } from '../workspace/realtime/index.mjs';
import { SEED, workspace } from '../workspace/rest/index.mjs';
import { startWorkspaceServer } from '../workspace/server.mjs';
import { update } from '../workspace/update/index.mjs';

const IN_NETNS = !!process.env.VELMORA_NETNS_DIR;
const [ADA, CAN] = SEED.users;
const ADA_HZ = 440;
const CAN_HZ = 660;
// A tone counts as heard above this share of the signal, and as absent below the other.
const HEARD = 0.3;
const ABSENT = 0.05;
const HEADSET_HZ = 880;
const CAP = 24_000;

let server;
let turn;
let dist;
let browser;
let ada;
let can;
const procs = [];
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-ncall-'));

// Each side places the call the way its user does and the other answers in its toast; resolves
// with the time from the answer to both sides active.
async function adaCallsCan() {
  await ada.callPeer(CAN.name);
  const answer = can.page('call-toast').getByRole('button', { name: 'Yanıtla', exact: true });
  await answer.waitFor({ timeout: 20_000 });
  const at = Date.now();
  await answer.click();
  await bothActive();
  return Date.now() - at;
}

async function canCallsAda() {
  await can.main.locator('.chatRow', { hasText: ADA.name }).click();
  await can.main.getByRole('button', { name: 'Sesli arama', exact: true }).click();
  await until("Ada's ringing toast", () =>
    ada
      .page('call-toast')
      .run(
        `return [...document.querySelectorAll('button')].some((b) => (b.title || b.getAttribute('aria-label')) === 'Answer');`,
      ),
  );
  const at = Date.now();
  await pressByTitle(ada.page('call-toast'), 'Answer');
  await bothActive();
  return Date.now() - at;
}

const bothActive = () =>
  until(
    'both sides active',
    async () => (await ada.phase()) === 'active' && can.phase() === 'active',
    30_000,
  ).catch(async (e) => {
    throw new Error(`${e.message}: Ada ${await ada.phase()}, Can ${can.phase()}\n${await diagnosis()}`);
  });

async function diagnosis() {
  const cmds = (await ada.commands().catch(() => [])).filter((c) => c.status !== 200);
  return [
    `Ada's failed commands: ${JSON.stringify(cmds).slice(0, 2000)}`,
    `Ada's console errors: ${JSON.stringify(ada.page('call-video').consoleErrors.slice(-10))}`,
    `Ada's log: ${ada.client.log.slice(-3000)}`,
    `Can's call-video: ${JSON.stringify((can.app.console.get('call-video') ?? []).slice(-15))}`,
    `the server got: ${realtime.server.received
      .filter((r) => /^call:(invite|accept|end|cancel|decline)/.test(r.event))
      .map((r) => `${r.userId}:${r.event}@${r.at}`)
      .join(' ')}`,
  ].join('\n');
}

// A test's body; one that fails mid-call leaves no call for the next one.
const withCall = (body) => async (t) => {
  try {
    await body(t);
  } finally {
    if (['active', 'connecting', 'outgoing', 'incoming'].includes(await ada.phase())) {
      await pressByTitle(ada.page('call-compact'), 'End call').catch(() => {});
      await until(
        'both sides idle',
        async () => !['active', 'connecting'].includes(await ada.phase()) && can.phase() !== 'active',
      ).catch(() => {});
    }
  }
};

async function noStreamsLeft() {
  await until(
    'no stream left on the sound server',
    async () => {
      const s = await ada.pulse.streams();
      return s.sourceOutputs.length === 0 && s.sinkInputs.length === 0;
    },
    10_000,
  ).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await ada.pulse.streams())}`);
  });
}

async function adaHangsUp() {
  await pressByTitle(ada.page('call-compact'), 'End call');
  await until(
    'both sides idle',
    async () => (await ada.phase()) !== 'active' && can.phase() !== 'active',
  ).catch(async (e) => {
    throw new Error(`${e.message}: Ada ${await ada.phase()}, Can ${can.phase()}\n${await diagnosis()}`);
  });
}

// Each side hears the other: Ada's microphone tone in Can's remote audio, Can's in Ada's sink.
async function bothHear({ adaHz = ADA_HZ, adaSink = SPEAKERS } = {}) {
  let heard = 0;
  await until(
    `Can hears ${adaHz} Hz`,
    async () => (heard = await chromiumHeard(can.page('call-video'), adaHz)) > HEARD,
    15_000,
  ).catch(async (e) => {
    const cmds = (await ada.commands())
      .filter((c) => !/audio_samples|get_stats|add_ice/.test(c.cmd))
      .slice(-25)
      .map((c) => `${c.cmd}:${c.status}:${c.args.slice(0, 150)}`);
    throw new Error(
      `${e.message} (share ${heard.toFixed(3)}) ${await audioStats()}\n${cmds.join('\n')}\n${ada.client.log.slice(-2500)}`,
    );
  });
  await until(
    `Ada's ${adaSink} carries ${CAN_HZ} Hz`,
    async () => (heard = await ada.heard(CAN_HZ, adaSink)) > HEARD,
    15_000,
  ).catch((e) => {
    throw new Error(`${e.message} (share ${heard.toFixed(3)})`);
  });
}

// Both sides' audio statistics, for a failure's message.
async function audioStats() {
  const pick = (list) =>
    list
      .filter((r) => (r.kind === 'audio' && /bound-rtp/.test(r.type)) || r.type === 'media-source')
      .map(
        ({
          type,
          bytesSent,
          bytesReceived,
          packetsSent,
          packetsReceived,
          audioLevel,
          totalAudioEnergy,
          trackIdentifier,
        }) => ({
          type,
          bytesSent,
          bytesReceived,
          packetsSent,
          packetsReceived,
          audioLevel,
          totalAudioEnergy,
          trackIdentifier,
        }),
      );
  return `Ada ${JSON.stringify(pick(await ada.stats().catch(() => [])))} Can ${JSON.stringify(pick(await can.stats()))}`;
}

// The audio sender's statistics: its encoder's target (bit/s) and the payload bytes per packet
// over the last `ms`. The library counts sent packets in steps of a hundred, so the bytes per
// packet between two counts are what tells the sent rate apart (packets go out every 20 ms).
async function audioSending(ms = 4500) {
  const out = async () => {
    try {
      return (await ada.stats()).find((r) => r.type === 'outbound-rtp' && r.kind === 'audio');
    } catch (e) {
      const st = can.app
        .callsOf('plugin:event|emit')
        .filter((x) => x.args.event === 'call:state')
        .at(-1)?.args.payload;
      const got = realtime.server.received
        .filter((r) => /^call:/.test(r.event) && r.event !== 'call:report')
        .map((r) => `${r.userId}:${r.event}:${JSON.stringify(r.payload).slice(0, 80)}@${r.at ?? ''}`);
      throw new Error(
        `${e.message}\nserver got ${got.join(' ')}\nCan: ${JSON.stringify({ endReason: st?.endReason, endedBy: st?.endedBy, link: st?.link })} links ${JSON.stringify(can.sent('media:link'))} ${JSON.stringify((can.app.console.get('main') ?? []).filter((m) => /arama|call/i.test(m.text)).slice(-10))}`,
      );
    }
  };
  const a = await out();
  await sleep(ms);
  const b = await out();
  return {
    target: b.targetBitrate,
    perPacket:
      b.packetsSent > a.packetsSent ? (b.bytesSent - a.bytesSent) / (b.packetsSent - a.packetsSent) : null,
  };
}

// The audio transceiver of the call's native peer connection, as its latest state tells.
async function audioTransceiver() {
  const events = await ada.events('call-video', 'rtc:pc');
  const pc = await ada.pc();
  const state = events.filter((e) => e.pc === pc).at(-1)?.state;
  return state?.transceivers.find((t) => t.kind === 'audio');
}

// Ada's part of the server's signalling: what the peer's client would send, sent by the test.
function toAda(event, payload) {
  for (const s of realtime.server.sockets()) if (s.data.userId === ADA.id) s.emit(event, payload);
}

// The call window's device menu: its sections' entries with the one checked.
async function deviceMenu(page) {
  await pressByTitle(page, 'Choose device');
  const menu = await until('the device menu', () =>
    page.run(`
      const m = document.querySelector('[role="menu"]');
      if (!m) return null;
      const of = (s) => [...m.querySelectorAll('[data-section="' + s + '"] [role="menuitemradio"]')]
        .map((b) => ({ label: b.innerText, checked: b.getAttribute('aria-checked') === 'true' }));
      return { mic: of('mic'), out: of('out') };`),
  );
  return menu;
}
const chooseDevice = (page, section, label) =>
  page.run(`
    const b = [...document.querySelectorAll('[role="menu"] [data-section="${section}"] [role="menuitemradio"]')]
      .find((x) => x.innerText === ${JSON.stringify(label)});
    b.click();
    return true;`);
const closeMenu = (page) =>
  page.run(`document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })); return true;`);

// The call's paths cut in the namespace: no path at all, or all but the relay's. The peers' host
// candidates are on the veth pair (10.77.0.0/24) and reach each other over UDP and, once UDP fails,
// over TCP too; the servers and coturn are on loopback. Each cut replaces the last in one
// transaction.
const RELAY_UDP = `{ ${TURN_PORT}, ${RELAY_PORTS[0]}-${RELAY_PORTS[1]} }`;
function cutPaths({ relay }) {
  const keep = relay
    ? `udp dport ${RELAY_UDP} counter accept\n    udp sport ${RELAY_UDP} counter accept\n`
    : '';
  const rules = `table inet velmora_cut
delete table inet velmora_cut
table inet velmora_cut {
  chain out {
    type filter hook output priority 0; policy accept;
    ip daddr 10.77.0.0/24 meta l4proto tcp drop
    ip6 daddr fe80::/10 meta l4proto tcp drop
    ${keep}    meta l4proto udp drop
  }
}
`;
  execFileSync('nft', ['-f', '-'], { input: rules });
}
// Packets the relay's rules let through so far.
function relayedPackets() {
  const out = JSON.parse(execFileSync('nft', ['-j', 'list', 'table', 'inet', 'velmora_cut']).toString());
  let n = 0;
  for (const item of out.nftables)
    for (const e of item.rule?.expr ?? []) if (e.counter) n += e.counter.packets;
  return n;
}
const restorePaths = () =>
  execFileSync('nft', ['-f', '-'], { input: 'table inet velmora_cut\ndelete table inet velmora_cut\n' });

async function postControl(body) {
  const res = await fetch('https://acme.velmora.test/__control/calls', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`control: ${res.status} ${await res.text()}`);
}

const timings = {};

describe(
  'voice calls of the Linux client with a colleague in Chromium',
  { skip: IN_NETNS ? false : 'runs inside tests/netns/run' },
  () => {
    before(async () => {
      addSecondLoopback();
      addVethPair();
      turn = await startTurn();
      server = await startWorkspaceServer({ port: 443, h1Port: 8443, controlPort: 8097 });
      workspace.reset();
      calls.reset();
      // No newer release on offer: its banner would sit in the main window throughout.
      update.switches.version = '0.0.1';
      workspace.conversations.seed({ id: CONV, members: [ADA.id, CAN.id], count: 1, senderId: CAN.id });
      await postControl({ switches: { turn: { secret: turn.secret, urls: turn.urls } } });
      const tone = path.join(scratch, 'can.wav');
      writeToneWav(tone, CAN_HZ);
      dist = await serveDist();
      browser = await launchBrowser({
        media: true,
        trustTestServer: true,
        extraArgs: [
          `--use-file-for-fake-audio-capture=${tone}`,
          '--autoplay-policy=no-user-gesture-required',
        ],
      });
      ada = await nativeClient(procs, { user: ADA, micHz: ADA_HZ, headsetHz: HEADSET_HZ });
      can = await chromiumColleague({ browser, url: dist.url, user: CAN });
    });
    after(async () => {
      restorePaths();
      await closeStage({ pages: [can], browser, client: ada, procs, dist, server, turn });
      fs.rmSync(scratch, { recursive: true, force: true });
      if (Object.keys(timings).length) console.log(`accept to active (ms): ${JSON.stringify(timings)}`);
    });

    it(
      'Ada calls Can: each hears the other, the statistics are real, bad signals fail alone, the hang-up closes every stream',
      { timeout: 150_000 },
      withCall(async () => {
        timings.adaCalls = await adaCallsCan();
        await bothHear();
        // Every control of the compact window, the end button too, lies inside its 264 x 244 view.
        const outside = await ada.page('call-compact').run(`
          return [...document.querySelectorAll('button')]
            .filter((b) => b.offsetParent !== null)
            .filter((b) => { const r = b.getBoundingClientRect();
                             return r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth; })
            .map((b) => b.getAttribute('aria-label'));`);
        assert.deepEqual(outside, [], 'controls outside the compact window');

        // The statistics the quality classes read, with values of a call that carries audio.
        await sleep(3000);
        const stats = await ada.stats();
        const pair = selectedPair(stats);
        assert.deepEqual([pair?.local, pair?.remote], ['host', 'host'], 'the direct path');
        // A round trip measured by the checks' answers (on loopback it may round to 0 s).
        assert.ok(
          typeof pair.pair.currentRoundTripTime === 'number' && pair.pair.responsesReceived > 0,
          JSON.stringify(pair.pair),
        );
        const inbound = stats.find((r) => r.type === 'inbound-rtp' && r.kind === 'audio');
        const outbound = stats.find((r) => r.type === 'outbound-rtp' && r.kind === 'audio');
        for (const key of [
          'jitter',
          'packetsLost',
          'concealedSamples',
          'totalSamplesDuration',
          'jitterBufferTargetDelay',
        ])
          assert.equal(typeof inbound?.[key], 'number', `inbound ${key}: ${JSON.stringify(inbound)}`);
        assert.ok(inbound.packetsReceived > 100 && inbound.totalSamplesDuration > 2, JSON.stringify(inbound));
        assert.ok(inbound.jitterBufferTargetDelay > 0, JSON.stringify(inbound));
        assert.ok(outbound?.targetBitrate > 0, JSON.stringify(outbound));
        const codec = stats.find((r) => r.id === outbound.codecId);
        assert.match(codec?.mimeType ?? '', /audio\/(opus|red)/i);

        // A cap on the audio sender lowers what it sends within 5 s.
        const uncapped = await audioSending();
        const audio = await audioTransceiver();
        const params = audio.sender.parameters;
        const set = await ada.invoke('rtc_sender_set_parameters', {
          pc: await ada.pc(),
          transceiver: audio.id,
          parameters: { ...params, encodings: params.encodings.map((e) => ({ ...e, maxBitrate: CAP })) },
        });
        assert.equal(set.error, undefined, set.error);
        assert.deepEqual(
          set.value.state.transceivers
            .find((x) => x.id === audio.id)
            .sender.parameters.encodings.map((e) => e.maxBitrate),
          [CAP],
        );
        const capAt = Date.now();
        let target;
        await until(
          'the encoder on the cap',
          async () => (target = (await audioSending(0)).target) <= CAP,
          30_000,
        ).catch((e) => {
          throw new Error(`${e.message}: target ${target}`);
        });
        const capDelay = Date.now() - capAt;
        timings.capMs = capDelay;
        assert.ok(capDelay <= 5000, `the cap reached the encoder after ${capDelay} ms`);
        const capped = await audioSending();
        // Payload per packet follows the encoder's rate (with RED it carries one earlier frame too).
        const ratio = capped.perPacket / uncapped.perPacket;
        assert.ok(
          ratio <= (CAP / uncapped.target) * 1.15,
          `payload per packet ${uncapped.perPacket} at ${uncapped.target} bit/s, ${capped.perPacket} at ${capped.target}`,
        );

        // A remote description with a broken m= line and a candidate of garbage: each command fails
        // with its error, the engine logs the signal's failure, and the call goes on.
        const callId = (await ada.events('call-video', 'call:state')).at(-1).callId;
        toAda('rtc:offer', {
          callId,
          sdp: 'v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio nine RTP/SAVPF x\r\n',
        });
        toAda('rtc:ice', {
          callId,
          candidate: { candidate: 'candidate:garbage ☃ udp x', sdpMid: '0', sdpMLineIndex: 0 },
        });
        const failed = await until('both commands answered', async () => {
          const list = (await ada.commands()).filter(
            (c) =>
              (c.cmd === 'rtc_pc_set_remote_description' || c.cmd === 'rtc_pc_add_ice_candidate') &&
              c.status !== 200,
          );
          return list.length >= 2 ? list : null;
        });
        for (const c of failed) assert.match(JSON.parse(c.answer).name, /Error$/, c.answer);
        await until('the engine logs the bad offer', () =>
          ada.page('call-video').consoleErrors.some((l) => l.includes('[callMedia] signal error:')),
        );
        assert.equal(await ada.phase(), 'active');
        assert.equal(ada.client.exitInfo, null, 'the client runs');
        await bothHear();

        // The hang-up closes the peer connection and every stream the client had on the sound server.
        const pc = await ada.pc();
        await adaHangsUp();
        await until('the peer connection closed', async () =>
          (await ada.commands()).some(
            (c) => c.cmd === 'rtc_pc_close' && c.status === 200 && c.args.includes(pc),
          ),
        );
        assert.ok(
          (await ada.invoke('rtc_pc_get_stats', { pc })).error,
          'a closed peer connection answers no statistics',
        );
        await noStreamsLeft();
        // The engine's report of the call holds what its sampling passes read from those statistics.
        const report = await until(
          "Ada's call report",
          () => calls.reports.find((r) => r.userId === ADA.id)?.report,
        );
        assert.deepEqual(report.ice.selectedPair, { local: 'host', remote: 'host', protocol: 'udp' });
        for (const key of ['rttMsP50', 'jitterMsP50', 'lossPctP50', 'concealedPct', 'jbTargetMsAvg'])
          assert.equal(typeof report.quality?.[key], 'number', `${key}: ${JSON.stringify(report.quality)}`);
      }),
    );

    it(
      'Can calls Ada on relay candidates only: both sides select a relayed pair and hear each other',
      { timeout: 90_000 },
      withCall(async () => {
        await Promise.all([ada.relayOnly(true), can.relayOnly(true)]);
        try {
          timings.canCallsRelayed = await canCallsAda();
          await bothHear();
          const adaPair = await until("Ada's selected pair", async () => selectedPair(await ada.stats()));
          const canPair = await until("Can's selected pair", async () => selectedPair(await can.stats()));
          assert.deepEqual([adaPair.local, adaPair.remote], ['relay', 'relay']);
          assert.deepEqual([canPair.local, canPair.remote], ['relay', 'relay']);
          assert.ok(
            turn.log().some((l) => /ALLOCATE processed, success/.test(l)),
            'coturn allocated relays',
          );
          await can.page('call-compact').getByRole('button', { name: 'Aramayı bitir', exact: true }).click();
          await until(
            'both sides idle',
            async () => (await ada.phase()) !== 'active' && can.phase() !== 'active',
          );
          await noStreamsLeft();
        } finally {
          await Promise.all([ada.relayOnly(false), can.relayOnly(false)]);
        }
      }),
    );

    it(
      'the direct path blocked mid-call: the engine declares the outage, restarts ICE and comes back through the relay',
      { timeout: 120_000 },
      withCall(async () => {
        timings.adaCallsDirect = await adaCallsCan();
        await bothHear();
        assert.equal(selectedPair(await ada.stats())?.local, 'host');
        // With the relay still there, ICE would move onto it by itself: the outage is a cut of every
        // path until the engine declares it; then the direct path alone stays cut.
        await ada.clearEvents();
        const links = () => ada.events('main', 'media:link').then((l) => l.map((x) => x.link));
        const cutAt = Date.now();
        cutPaths({ relay: false });
        try {
          await until('the outage', async () => (await links()).includes('reconnecting'), 30_000);
          cutPaths({ relay: true });
          await until(
            'the link back',
            async () => (await links()).slice((await links()).indexOf('reconnecting')).includes('good'),
            60_000,
          ).catch(async (e) => {
            throw new Error(`${e.message}: links ${JSON.stringify(await links())}\n${await diagnosis()}`);
          });
          timings.outageMs = Date.now() - cutAt;
          assert.ok((await ada.events('main', 'rtc:renew')).length >= 1, 'fresh ICE servers asked for');
          const restarts = (await ada.commands()).filter(
            (c) => c.cmd === 'rtc_pc_restart_ice' && c.at >= cutAt,
          );
          assert.ok(
            restarts.length >= 1 && restarts.every((c) => c.status === 200),
            JSON.stringify(restarts),
          );
          // Nothing but the relay's UDP passes: media flowing through its rules is the call on
          // the relay (the stats' selected pair can still name the pair from before the outage).
          const before = relayedPackets();
          await sleep(1000);
          const through = relayedPackets() - before;
          assert.ok(through >= 50, `${through} packets through the relay in 1 s`);
          await bothHear();
        } finally {
          restorePaths();
        }
        await adaHangsUp();
        await noStreamsLeft();
      }),
    );

    it(
      'Can calls Ada: her call window lists the devices, and a chosen device removed mid-call falls back to the default',
      { timeout: 90_000 },
      withCall(async () => {
        timings.canCallsDirect = await canCallsAda();
        await bothHear();
        const compact = ada.page('call-compact');
        const listed = await deviceMenu(compact);
        const ours = (list) => list.map((d) => d.label).filter((l) => !l.startsWith(LINE));
        assert.deepEqual(ours(listed.mic).sort(), ['Test headset microphone', 'Test microphone']);
        assert.deepEqual(ours(listed.out).sort(), ['Test headset', 'Test speakers']);
        await chooseDevice(compact, 'mic', 'Test headset microphone');
        await chooseDevice(compact, 'out', 'Test headset');
        await closeMenu(compact);
        await bothHear({ adaHz: HEADSET_HZ, adaSink: HEADSET });
        assert.ok(
          (await chromiumHeard(can.page('call-video'), ADA_HZ)) < ABSENT,
          'the default microphone no longer sends',
        );

        // The headset goes away: the speaker side moves back to the server's default, and the list
        // shows what is left.
        for (const name of [HEADSET_MIC, HEADSET])
          await ada.pulse.pactl('unload-module', await ada.pulse.moduleOf(name));
        let share = 0;
        await until(
          `Ada's speakers carry ${CAN_HZ} Hz again`,
          async () => (share = await ada.heard(CAN_HZ)) > HEARD,
          15_000,
        ).catch((e) => {
          throw new Error(`${e.message} (share ${share.toFixed(3)})`);
        });
        const left = await deviceMenu(compact);
        assert.deepEqual(ours(left.mic), ['Test microphone']);
        assert.deepEqual(ours(left.out), ['Test speakers']);
        assert.deepEqual(left.out.find((d) => d.checked)?.label, 'Test speakers', JSON.stringify(left.out));
        // The native side ends a track whose chosen microphone went away, as browsers do; the page
        // engine then captures the default one and sends it in the same sender.
        await until(
          `Can hears ${ADA_HZ} Hz again`,
          async () => (share = await chromiumHeard(can.page('call-video'), ADA_HZ)) > HEARD,
          10_000,
        ).catch(async (e) => {
          const cmds = (await ada.commands())
            .filter((c) => /get_user_media|replace_track|track_stop/.test(c.cmd))
            .map((c) => `${c.cmd}:${c.status}:${c.answer.slice(0, 120)}`);
          throw new Error(`${e.message} (share ${share.toFixed(3)})\n${cmds.join('\n')}`);
        });
        await closeMenu(compact);
        assert.equal(await ada.phase(), 'active');
        await adaHangsUp();
        await noStreamsLeft();
      }),
    );
  },
);
