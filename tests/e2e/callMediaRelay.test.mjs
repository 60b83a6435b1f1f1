// A call whose direct path breaks down twice escalates to the coturn relay. The ICE configuration
// comes from the workspace server, which hands out time-limited relay credentials for the secret
// of this run's turnserver; both main windows fetch it again on every rtc:renew. Runs inside
// tests/netns/run, where this test may take its own loopback down.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { SEED } from '../workspace/rest/index.mjs';
import { startWorkspaceServer } from '../workspace/server.mjs';
import { useBrowser } from './harness.mjs';
import {
  addVethPair,
  callPair,
  IN_NETNS,
  linkGood,
  liveRemote,
  sentEvent,
  waitFor,
} from './callMediaPeers.mjs';
import { RELAY_PORTS, startTurn, TURN_PORT } from './turn.mjs';

const PORT = 11443;
const ORIGIN = `https://acme.velmora.test:${PORT}`;
const ESCALATION = '[callMedia] «KALİTE-2» TURN relay tırmanması #1 (tetik=ice-disconnect)';
const env = useBrowser({ media: true });

async function post(path, body, token) {
  const res = await fetch(ORIGIN + path, {
    method: 'POST',
    headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${path}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

async function iceConfig(token) {
  const res = await fetch(`${ORIGIN}/api/v1/rtc/ice-config`, {
    headers: { authorization: `Bearer ${token}` },
  });
  if (!res.ok) throw new Error(`ice-config: ${res.status}`);
  return res.json();
}

const signIn = async (email) =>
  (await post('/api/v1/auth/login', { email, password: SEED.password, device: { platform: 'macos' } })).tokens
    .accessToken;

const ip = (...args) => execFileSync('ip', args);
const lo = (state) => ip('link', 'set', 'lo', state);

// Local traffic is routed by the rules below, ahead of the local table: UDP to and from coturn's
// listener and relayed ports passes, every other UDP packet (the direct path) is dropped.
const CUT_RULES = [
  ['pref', '10', 'ipproto', 'udp', 'dport', String(TURN_PORT), 'lookup', 'local'],
  ['pref', '11', 'ipproto', 'udp', 'sport', String(TURN_PORT), 'lookup', 'local'],
  ['pref', '12', 'ipproto', 'udp', 'dport', RELAY_PORTS.join('-'), 'lookup', 'local'],
  ['pref', '13', 'ipproto', 'udp', 'sport', RELAY_PORTS.join('-'), 'lookup', 'local'],
  ['pref', '20', 'ipproto', 'udp', 'blackhole'],
  ['pref', '30', 'lookup', 'local'],
];
let cut = false;
function cutDirectPath() {
  for (const r of CUT_RULES) ip('rule', 'add', ...r);
  ip('rule', 'del', 'pref', '0');
  cut = true;
}
function restoreDirectPath() {
  if (!cut) return;
  ip('rule', 'add', 'pref', '0', 'lookup', 'local');
  for (const r of CUT_RULES) ip('rule', 'del', ...r.slice(0, 2));
  cut = false;
}

/** Whether a side, after its escalation line, sent a generation of relay candidates only. */
function relayGeneration(s) {
  const i = s.events.findIndex((e) => e.event === 'console' && e.payload === ESCALATION);
  if (i < 0) return false;
  const ufrags = s.events
    .slice(i + 1)
    .filter((e) => e.event === 'rtc:out' && e.payload.kind !== 'ice')
    .map((e) => e.payload.sdp.match(/a=ice-ufrag:(\S+)/)?.[1]);
  return ufrags.some((u) => {
    const list = s
      .sent('rtc:out')
      .filter((p) => p.kind === 'ice' && p.candidate.usernameFragment === u)
      .map((p) => p.candidate.candidate);
    return list.length > 0 && list.every((c) => / typ relay /.test(c));
  });
}

describe(
  'a call escalated to the coturn relay',
  { skip: IN_NETNS ? false : 'runs inside tests/netns/run' },
  () => {
    let turn;
    let server;
    const tokens = {};

    before(async () => {
      addVethPair();
      turn = await startTurn();
      server = await startWorkspaceServer({ port: PORT, h1Port: PORT + 1, controlPort: PORT + 2 });
      await post('/__control/calls', { switches: { turn: { secret: turn.secret, urls: turn.urls } } });
      tokens.a = await signIn('ada@acme.test');
      tokens.b = await signIn('can@acme.test');
    });
    after(async () => {
      lo('up');
      await server?.close();
      await turn?.close();
    });

    it('hands out relay credentials that coturn accepts, expiring and distinct per user', async () => {
      const [a, b] = [await iceConfig(tokens.a), await iceConfig(tokens.b)];
      const relay = (ice) => ice.iceServers.find((s) => s.urls.some((u) => u.startsWith('turn:')));
      const [ra, rb] = [relay(a), relay(b)];
      assert.deepEqual(ra.urls, turn.urls);
      const [expiry, user] = ra.username.split(':');
      assert.equal(user, 'u-ada');
      assert.ok(Number(expiry) > Date.now() / 1000, 'the credential has not expired yet');
      assert.notEqual(ra.credential, rb.credential);
    });

    it('two loopback outages escalate the call onto the relay, which the report and coturn show', async () => {
      const call = await callPair(env, {
        ice: { a: await iceConfig(tokens.a), b: await iceConfig(tokens.b) },
        freshIce: { a: () => iceConfig(tokens.a), b: () => iceConfig(tokens.b) },
      });
      const { a, b } = call;
      for (const s of [a, b])
        s.page.on('console', (m) => s.events.push({ event: 'console', payload: m.text(), at: Date.now() }));
      try {
        await Promise.all([linkGood(a), linkGood(b)]);
        const direct = await waitFor(() => a.selectedPair(), 'a selected pair');
        assert.notEqual(direct.local, 'relay');

        for (let outage = 1; outage <= 2; outage++) {
          const down = Date.now();
          lo('down');
          // Held until an engine declares the outage, so ICE has surely dropped.
          const lost = await Promise.race(
            [a, b].map((s) =>
              sentEvent(s, 'media:link', (p) => p.link === 'reconnecting', {
                since: down,
                timeout: 90_000,
              }).then(() => s),
            ),
          );
          const up = Date.now();
          lo('up');
          await sentEvent(lost, 'media:link', (p) => p.link === 'good', { since: up, timeout: 90_000 });
        }

        const escalated = await waitFor(
          () => {
            const list = [a, b].filter((s) => s.logs().includes(ESCALATION));
            return list.length ? list : null;
          },
          'the escalation line',
          60_000,
        );
        // The restart after the escalation gathers relay candidates only.
        const relayOnly = await waitFor(
          () => escalated.find((s) => relayGeneration(s)),
          'a generation of relay candidates after the escalation',
        );
        assert.ok(relayOnly);

        // Chromium keeps a working direct pair over a restart (its priority beats the newer
        // generation), so the relay carries the call once the direct path stops.
        cutDirectPath();
        // The relayed side, once its link is back from any outage the cut caused (no sampling
        // pass runs while it is reconnecting, and the report keeps the last pair a pass saw).
        const linkOf = (s) => s.sent('media:link').at(-1)?.link;
        await waitFor(
          async () => {
            for (const s of [a, b])
              if (linkOf(s) !== 'reconnecting' && (await s.selectedPair())?.local === 'relay') return s;
            return null;
          },
          'a relayed candidate pair',
          90_000,
        );
        await Promise.all([liveRemote(a, 'audio'), liveRemote(b, 'audio')]);
        // Three sampling passes, so the recorder has seen the relayed pair.
        await new Promise((r) => setTimeout(r, 8000));
        a.update({ phase: 'ended' });
        b.update({ phase: 'ended' });
        const [ra, rb] = await Promise.all([sentEvent(a, 'media:report'), sentEvent(b, 'media:report')]);
        // Either side may be the one whose last pass saw its own relayed candidate: the peer of a
        // relayed side reaches it through coturn from a host candidate.
        assert.ok(
          [ra, rb].some((r) => r.ice.selectedPair.local === 'relay'),
          JSON.stringify({ a: ra.ice, b: rb.ice }),
        );
        for (const r of [ra, rb]) {
          assert.ok(r.ice.disconnects >= 1, JSON.stringify(r.ice));
          assert.ok(r.ice.gathered.relay >= 1, JSON.stringify(r.ice));
        }
        const log = turn.log();
        assert.ok(
          log.some((l) => /ALLOCATE processed, success/.test(l)),
          'coturn allocated a relay',
        );
        assert.ok(
          log.some((l) => /(CREATE_PERMISSION|CHANNEL_BIND) processed, success/.test(l)),
          'coturn let a peer in',
        );
      } finally {
        restoreDirectPath();
        lo('up');
        await call.close();
      }
    });
  },
);
