// Two call-video pages calling each other, for the call media browser tests. The test plays both
// main windows: it relays rtc:out to the peer's rtc:in and nudges to nudges, and answers rtc:renew
// with a fresh ICE configuration (or a copy of the one it had when the fetch fails, as main does).
import { execFileSync, spawnSync } from 'node:child_process';

export const IN_NETNS = !!process.env.VELMORA_NETNS_DIR;

export const baseState = {
  phase: 'connecting',
  callId: 'call-1',
  kind: 'audio',
  muted: false,
  camOn: true,
  link: 'good',
};

const copy = (v) => (v == null ? null : JSON.parse(JSON.stringify(v)));

/**
 * One side of the call: its app, its call-video page and the events that page sent.
 * freshIce: async () => ICE configuration, asked on every rtc:renew (default: a copy of the last).
 */
export async function side(env, name, state, { freshIce } = {}) {
  const app = await env.startApp();
  // Keeps the page's peer connections within the test's reach, for their statistics.
  await app.context.addInitScript(() => {
    const Native = window.RTCPeerConnection;
    if (!Native) return;
    window.__testPeerConnections = [];
    window.RTCPeerConnection = class extends Native {
      constructor(...args) {
        super(...args);
        window.__testPeerConnections.push(this);
      }
    };
  });
  const s = {
    name,
    app,
    page: null,
    state: { ...baseState, ...state },
    peer: null,
    events: [],
    // (event, payload) callbacks: the parts of main a test plays beyond the relaying.
    hooks: [],
    broadcast() {
      app.emitTo('call-video', 'call:state', s.state);
    },
    update(over) {
      s.state = { ...s.state, ...over };
      s.broadcast();
    },
    sent(event) {
      return s.events.filter((e) => e.event === event).map((e) => e.payload);
    },
    logs() {
      return (app.console.get('call-video') ?? []).map((l) => l.text);
    },
    /** The selected candidate pair of the page's latest peer connection: {local, remote} types. */
    selectedPair() {
      return s.page.evaluate(async () => {
        const pc = window.__testPeerConnections?.at(-1);
        if (!pc) return null;
        const stats = await pc.getStats();
        for (const r of stats.values()) {
          if (r.type !== 'transport' || !r.selectedCandidatePairId) continue;
          const pair = stats.get(r.selectedCandidatePairId);
          return {
            local: stats.get(pair?.localCandidateId)?.candidateType,
            remote: stats.get(pair?.remoteCandidateId)?.candidateType,
          };
        }
        return null;
      });
    },
    /** Every statistics report of the page's latest peer connection, as plain records. */
    stats() {
      return s.page.evaluate(async () => {
        const pc = window.__testPeerConnections?.at(-1);
        return pc ? [...(await pc.getStats()).values()] : [];
      });
    },
  };
  const renew = async () => {
    let ice;
    try {
      ice = freshIce ? await freshIce() : copy(s.state.ice);
    } catch {
      ice = copy(s.state.ice);
    }
    s.update({ ice });
  };
  app.handle('plugin:event|emit', (args) => {
    const { event, payload } = args;
    s.events.push({ event, payload, at: Date.now() });
    if (event === 'rtc:out') s.peer.app.emitTo('call-video', 'rtc:in', payload);
    if (event === 'call:nudge-out') s.peer.app.emitTo('call-video', 'call:nudge-in', payload);
    if (event === 'rtc:renew') void renew();
    for (const h of s.hooks) h(event, payload);
    return null;
  });
  // Served from the sources, each new context loads every module anew: the boot wait here is
  // the listeners' (the engine hears nothing until they are in the page's registry).
  s.page = await app.open('call-video', { waitForBoot: false });
  await s.page
    .waitForFunction(
      () =>
        ['call:state', 'rtc:in', 'call:nudge-in'].every(
          (e) => e in (window.__VELMORA_INTERNALS__?.eventListeners?.listeners ?? {}),
        ),
      null,
      { timeout: 120_000 },
    )
    .catch((e) => {
      throw new Error(`${e.message}; console: ${JSON.stringify(s.logs())}`);
    });
  return s;
}

/** ice: one configuration for both sides, or {a, b}; freshIce: {a, b} fetchers for rtc:renew. */
export async function callPair(
  env,
  { kind = 'audio', ice = null, crossing = false, freshIce, state = {} } = {},
) {
  const iceOf = (n) => (ice && n in ice && !('iceServers' in ice) ? ice[n] : ice);
  const a = await side(
    env,
    'a',
    { direction: 'out', offerer: true, kind, ice: iceOf('a'), ...state },
    { freshIce: freshIce?.a },
  );
  const b = await side(
    env,
    'b',
    { direction: 'in', offerer: crossing, kind, ice: iceOf('b'), ...state },
    { freshIce: freshIce?.b },
  );
  a.peer = b;
  b.peer = a;
  b.broadcast();
  a.broadcast();
  return { a, b, close: () => Promise.all([a.app.close(), b.app.close()]) };
}

export async function waitFor(fn, what, timeout = 30_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export const summary = (s) =>
  s.events
    .map((e) =>
      e.event === 'rtc:out'
        ? `${e.payload.kind}:${e.payload.candidate?.candidate ?? ''}`
        : `${e.event} ${JSON.stringify(e.payload)}`,
    )
    .join(' | ');

/** Waits for an event the page sent (matching `test` on its payload), counting only those after `since`. */
export function sentEvent(s, event, test = () => true, { since = 0, timeout = 30_000 } = {}) {
  return waitFor(
    () => s.events.find((e) => e.event === event && e.at >= since && test(e.payload))?.payload,
    `${s.name} ${event}`,
    timeout,
  ).catch((e) => {
    throw new Error(`${e.message}; sent: ${summary(s)}; console: ${JSON.stringify(s.logs())}`);
  });
}

export const linkGood = (s) => sentEvent(s, 'media:link', (p) => p.link === 'good');

/** Resolves once the remote stream of the page holds a live track of `kind` (muted or not as asked). */
export function liveRemote(s, kind, { muted } = {}) {
  return s.page.waitForFunction(
    ({ k, m }) => {
      const src = document.querySelector('audio[data-remote-audio]')?.srcObject;
      return (
        !!src &&
        src
          .getTracks()
          .some((t) => t.kind === k && t.readyState === 'live' && (m === undefined || t.muted === m))
      );
    },
    { k: kind, m: muted },
    { timeout: 30_000 },
  );
}

/**
 * Chromium gathers no candidates on loopback alone: give the namespace a veth pair. Traffic
 * between its two local addresses still runs over lo, so taking lo down cuts the call.
 */
export function addVethPair() {
  // Asked of the namespace itself: /sys may still show the network of the one that mounted it, and
  // an earlier test file of the same run may have added the pair already.
  const present = spawnSync('ip', ['link', 'show', 'vtest0'], { stdio: 'ignore' }).status === 0;
  if (present) return;
  execFileSync('ip', ['link', 'add', 'vtest0', 'type', 'veth', 'peer', 'name', 'vtest1']);
  execFileSync('ip', ['addr', 'add', '10.77.0.1/24', 'dev', 'vtest0']);
  execFileSync('ip', ['addr', 'add', '10.77.0.2/24', 'dev', 'vtest1']);
  execFileSync('ip', ['link', 'set', 'vtest0', 'up']);
  execFileSync('ip', ['link', 'set', 'vtest1', 'up']);
  // The IPv6 link-local addresses settle a moment later, which Chromium takes for a network change
  // that aborts the page loads under way: wait for them first.
  const end = Date.now() + 15_000;
  while (execFileSync('ip', ['-6', 'addr', 'show', 'tentative']).toString().trim() && Date.now() < end)
    execFileSync('sleep', ['0.2']);
}
