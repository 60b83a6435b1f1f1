// Two main pages, Ada and Can, each with the main store, the realtime glue and the call logic
// (ui/, run in Node as the `main` page) against the workspace server's call signalling. The
// call windows are fakes: a scripted media owner acknowledges each media call and reports a
// usable link, as call-video does.
//   tests/netns/run node --test tests/workspace/calls.test.mjs
import 'fake-indexeddb/auto';
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';

import { calls, realtime } from './realtime/index.mjs';
import { SEED, workspace } from './rest/index.mjs';
import { sleep, until, useMainPages, useWorkspaceServer } from './mainPages.mjs';

const { host: HOST } = useWorkspaceServer({ port: 10243, controlPort: 10299 });

/** A signed-in main page whose call windows are fakes and whose media owner is scripted. */
const signedIn = useMainPages(HOST, {
  prepare: async (page) => {
    const env = await page.load('/ui/calls/env.ts');
    const hub = await page.load('/ui/calls/hub.ts');
    const flows = await page.load('/ui/calls/flows.ts');
    const acked = new Set();
    env.configureCallEnv({
      showWindow: async () => {},
      hideWindow: async () => {},
      placeCallWindow: async () => {},
      invoke: async () => {},
      log: () => {},
      pushTray: () => {},
      notifyIncomingCall: () => {},
      notifyMissedCall: () => {},
      dismissRing: () => {},
      hasWebRtc: () => true,
      // The media owner: acknowledges each media call once, then reports a good link.
      emitWindow: (name, payload) => {
        if (name !== 'call:state') return;
        const { callId, phase } = payload;
        if ((phase === 'connecting' || phase === 'active') && !acked.has(callId)) {
          acked.add(callId);
          setTimeout(() => {
            hub.onOwnerAck({ callId, phase });
            flows.onMediaLink({ callId, link: 'good' });
          }, 5);
        }
      },
    });
    return {};
  },
  // The call timers and watches would otherwise keep the process alive.
  teardown: async (page) => {
    const hub = await page.load('/ui/calls/hub.ts');
    // An idle record first: a late broadcast of the old call would start its watches again.
    hub.commit((await page.load('/ui/calls/rules.ts')).idleCall());
    hub.resetCallModule();
  },
});

async function user(email) {
  const u = await signedIn(email);
  u.state().setWindowFocused(true);
  return { ...u, call: () => u.state().call };
}

const person = (id, name) => ({ userId: id, name, title: '' });

beforeEach(() => {
  workspace.reset();
  calls.reset();
  globalThis.localStorage.clear();
  realtime.server.received.length = 0;
  workspace.addUser({
    tenant: 'acme',
    id: 'u-deniz',
    email: 'deniz@acme.test',
    name: 'Deniz Ay',
    password: SEED.password,
  });
  workspace.conversations.seed({ id: 'dm-ac', members: ['u-ada', 'u-can'] });
  workspace.conversations.seed({ id: 'dm-dc', members: ['u-deniz', 'u-can'] });
});

async function connectedCall(ada, can) {
  ada.state().ensureChatWithPerson = async () => 'dm-ac';
  await ada.state().startCall(person('u-can', 'Can Demir'), 'audio');
  await until(() => can.call().phase === 'incoming', 'Can’s ringing');
  can.state().callCmd('accept');
  await until(() => ada.call().phase === 'active' && can.call().phase === 'active', 'both sides active');
  return ada.call().callId;
}

describe('calls between two main pages', () => {
  it('an answered call that Ada ends leaves one report from each side and a history entry', async () => {
    const ada = await user('ada@acme.test');
    const can = await user('can@acme.test');
    const callId = await connectedCall(ada, can);
    assert.equal(can.call().peerName, 'Ada Yılmaz');
    ada.state().callCmd('end');
    await until(() => can.call().phase === 'ended', 'Can sees the end');
    assert.equal(can.call().endReason, 'ended');
    await until(() => calls.reports.length === 2, 'both reports');
    await sleep(1200);
    const byUser = Object.fromEntries(calls.reports.map((r) => [r.userId, r.report]));
    assert.equal(calls.reports.length, 2, 'one report a side');
    assert.deepEqual(
      [byUser['u-ada'].callId, byUser['u-ada'].role, byUser['u-ada'].endedBy],
      [callId, 'caller', 'local'],
    );
    assert.deepEqual([byUser['u-can'].role, byUser['u-can'].endedBy], ['callee', 'remote']);
    assert.equal(byUser['u-ada'].setup.mediaEstablished, true);
    await until(() => ada.state().callHistory.length === 1, 'Ada’s history');
    assert.equal(ada.state().callHistory[0].callId, callId);
  });

  it('a colleague calling someone already in a call hears busy', async () => {
    const ada = await user('ada@acme.test');
    const can = await user('can@acme.test');
    const deniz = await user('deniz@acme.test');
    await connectedCall(ada, can);
    deniz.state().ensureChatWithPerson = async () => 'dm-dc';
    await deniz.state().startCall(person('u-can', 'Can Demir'), 'audio');
    await until(() => deniz.call().phase === 'ended', 'Deniz’s call ends');
    assert.equal(deniz.call().endReason, 'busy');
    assert.equal(can.call().phase, 'active');
  });

  it('crossing invitations of one pair: the later one is answered GLARE_LOST', async () => {
    const ada = await user('ada@acme.test');
    const can = await user('can@acme.test');
    ada.state().ensureChatWithPerson = async () => 'dm-ac';
    can.state().ensureChatWithPerson = async () => 'dm-ac';
    await ada.state().startCall(person('u-can', 'Can Demir'), 'audio');
    await until(() => can.call().phase === 'incoming', 'Can’s ringing');
    // Can's own page blocks a start while it rings, so the crossing invitation comes off the wire.
    const socket = realtime.server.sockets().find((s) => s.data.userId === 'u-can');
    const answer = await new Promise((resolve) =>
      socket.listeners('call:invite')[0]({ callId: 'crossing', convId: 'dm-ac', media: 'audio' }, resolve),
    );
    assert.deepEqual(answer, { ok: false, code: 'GLARE_LOST' });
    assert.equal(ada.call().phase, 'outgoing');
  });

  it('an invitation nobody answers ends as missed on both sides', async () => {
    calls.switches.ringMs = 300;
    const ada = await user('ada@acme.test');
    const can = await user('can@acme.test');
    ada.state().ensureChatWithPerson = async () => 'dm-ac';
    await ada.state().startCall(person('u-can', 'Can Demir'), 'audio');
    await until(() => can.call().phase === 'incoming', 'Can’s ringing');
    await until(() => ada.call().phase === 'ended', 'Ada’s end');
    assert.equal(ada.call().endReason, 'no-answer');
    await until(() => can.call().phase === 'idle', 'Can’s toast closes');
    await until(() => calls.reports.length === 1, 'Ada’s report');
    assert.equal(calls.reports[0].report.endedReason, 'noAnswer');
  });
});
