// Two call-video pages in two browser contexts call each other with Chromium's fake devices. The
// test plays both main windows: it relays rtc:out to the peer's rtc:in, nudges to nudges, and
// answers rtc:renew with a fresh copy of the ICE configuration. Runs inside tests/netns/run.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { before, describe, it } from 'node:test';
import { useBrowser } from './harness.mjs';

const IN_NETNS = !!process.env.VELMORA_NETNS_DIR;
const env = useBrowser({ media: true });

const baseState = {
  phase: 'connecting',
  callId: 'call-1',
  kind: 'audio',
  muted: false,
  camOn: true,
  link: 'good',
};

/** One side of the call: its app, its call-video page and the events that page sent. */
async function side(name, state) {
  const app = await env.startApp();
  const s = {
    name,
    app,
    page: null,
    state: { ...baseState, ...state },
    peer: null,
    events: [],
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
  };
  app.handle('plugin:event|emit', (args) => {
    const { event, payload } = args;
    s.events.push({ event, payload });
    if (event === 'rtc:out') s.peer.app.emitTo('call-video', 'rtc:in', payload);
    if (event === 'call:nudge-out') s.peer.app.emitTo('call-video', 'call:nudge-in', payload);
    if (event === 'rtc:renew')
      s.update({ ice: s.state.ice ? JSON.parse(JSON.stringify(s.state.ice)) : null });
    return null;
  });
  s.page = await app.open('call-video');
  // The engine hears nothing until its listeners are in the page's registry.
  await s.page.waitForFunction(() =>
    ['call:state', 'rtc:in', 'call:nudge-in'].every(
      (e) => e in window.__VELMORA_INTERNALS__.eventListeners.listeners,
    ),
  );
  return s;
}

async function callPair({ kind = 'audio', ice = null, crossing = false } = {}) {
  const a = await side('a', { direction: 'out', offerer: true, kind, ice });
  const b = await side('b', { direction: 'in', offerer: crossing, kind, ice });
  a.peer = b;
  b.peer = a;
  b.broadcast();
  a.broadcast();
  return { a, b, close: () => Promise.all([a.app.close(), b.app.close()]) };
}

async function waitFor(fn, what, timeout = 30_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const summary = (s) =>
  s.events
    .map((e) =>
      e.event === 'rtc:out' ? `${e.payload.kind}:${e.payload.candidate?.candidate ?? ''}` : e.event,
    )
    .join(' | ');
const linkGood = (s) =>
  waitFor(() => s.sent('media:link').some((p) => p.link === 'good'), `${s.name} link good`).catch((e) => {
    throw new Error(
      `${e.message}; sent: ${summary(s)}; console: ${JSON.stringify(s.app.console.get('call-video'))}`,
    );
  });

function liveRemote(s, kind) {
  return s.page.waitForFunction(
    (k) => {
      const src = document.querySelector('audio[data-remote-audio]')?.srcObject;
      return !!src && src.getTracks().some((t) => t.kind === k && t.readyState === 'live');
    },
    kind,
    { timeout: 30_000 },
  );
}

describe(
  'call media between two Chromium pages',
  { skip: IN_NETNS ? false : 'runs inside tests/netns/run' },
  () => {
    before(() => {
      // Chromium gathers no candidates on loopback alone: give the namespace a veth pair, whose
      // traffic between the two local addresses still runs over lo.
      if (!fs.existsSync('/sys/class/net/vtest0')) {
        execFileSync('ip', ['link', 'add', 'vtest0', 'type', 'veth', 'peer', 'name', 'vtest1']);
        execFileSync('ip', ['addr', 'add', '10.77.0.1/24', 'dev', 'vtest0']);
        execFileSync('ip', ['addr', 'add', '10.77.0.2/24', 'dev', 'vtest1']);
        execFileSync('ip', ['link', 'set', 'vtest0', 'up']);
        execFileSync('ip', ['link', 'set', 'vtest1', 'up']);
      }
    });

    it('an audio call connects over loopback with a live remote audio track on both sides', async () => {
      const call = await callPair();
      try {
        await Promise.all([linkGood(call.a), linkGood(call.b)]);
        await Promise.all([liveRemote(call.a, 'audio'), liveRemote(call.b, 'audio')]);
        assert.deepEqual(call.a.sent('media:owner-ack')[0], { callId: 'call-1', phase: 'connecting' });
      } finally {
        await call.close();
      }
    });

    it('a video call with crossing offers connects and both hold live remote video', async () => {
      const call = await callPair({ kind: 'video', crossing: true });
      try {
        await Promise.all([linkGood(call.a), linkGood(call.b)]);
        await Promise.all([liveRemote(call.a, 'video'), liveRemote(call.b, 'video')]);
        assert.ok(call.a.sent('rtc:out').some((p) => p.kind === 'offer'));
        assert.ok(call.b.sent('rtc:out').some((p) => p.kind === 'answer'));
      } finally {
        await call.close();
      }
    });

    it('ends with one media:report per side', async () => {
      const call = await callPair();
      try {
        await Promise.all([linkGood(call.a), linkGood(call.b)]);
        call.a.update({ phase: 'ended' });
        call.b.update({ phase: 'ended' });
        await waitFor(
          () => call.a.sent('media:report').length && call.b.sent('media:report').length,
          'reports',
        );
        await new Promise((r) => setTimeout(r, 500));
        assert.equal(call.a.sent('media:report').length, 1);
        assert.ok(call.a.sent('media:report')[0].ice.gathered.host >= 1);
      } finally {
        await call.close();
      }
    });
  },
);
