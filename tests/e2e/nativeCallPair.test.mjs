// Two Linux clients call each other: Ada and Can each in the real executable on a desktop and a
// PulseAudio daemon of their own (a 440 Hz and a 660 Hz tone as microphones), signed in to the
// workspace server in the private test network. Ada calls, Can answers in his toast; each
// speaker carries the other side's tone, and the hang-up leaves no stream on either daemon.
//   tests/netns/run node --test tests/e2e/nativeCallPair.test.mjs
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { addVethPair } from './callMediaPeers.mjs';
import { addSecondLoopback, removeSecondLoopback } from './desktop.mjs';
import { CONV, nativeClient, pressByTitle } from './nativeCallKit.mjs';
import { until } from '../smoke/pages.mjs';
import { calls } from '../workspace/realtime/index.mjs';
import { dropConnections, SEED, workspace } from '../workspace/rest/index.mjs';
import { startWorkspaceServer } from '../workspace/server.mjs';
import { update } from '../workspace/update/index.mjs';

const IN_NETNS = !!process.env.VELMORA_NETNS_DIR;
const [ADA, CAN] = SEED.users;
const TONE = { ada: 440, can: 660 };
const HEARD = 0.3;

let server;
const procs = [];
const clients = {};

describe(
  'a voice call between two Linux clients',
  { skip: IN_NETNS ? false : 'runs inside tests/netns/run' },
  () => {
    before(async () => {
      addSecondLoopback();
      addVethPair();
      server = await startWorkspaceServer({ port: 443, h1Port: 8443, controlPort: 8097 });
      workspace.reset();
      calls.reset();
      update.switches.version = '0.0.1';
      workspace.conversations.seed({ id: CONV, members: [ADA.id, CAN.id], count: 1, senderId: CAN.id });
      clients.ada = await nativeClient(procs, { user: ADA, micHz: TONE.ada, headsetHz: 880 });
      clients.can = await nativeClient(procs, { user: CAN, micHz: TONE.can, headsetHz: 990 });
    });
    after(async () => {
      for (const c of Object.values(clients)) await c.close();
      for (const p of procs.reverse()) p.kill('SIGTERM');
      const closing = server?.close();
      dropConnections();
      await closing;
      removeSecondLoopback();
    });

    it(
      'Ada calls Can: both active, each speaker carries the other tone, no stream left after',
      { timeout: 90_000 },
      async () => {
        const { ada, can } = clients;
        await ada.callPeer(CAN.name);
        await pressByTitle(can.page('call-toast'), 'Answer');
        try {
          await until(
            'both sides active',
            async () => (await ada.phase()) === 'active' && (await can.phase()) === 'active',
            30_000,
          );
          for (const [listener, speaker] of [
            [ada, 'can'],
            [can, 'ada'],
          ]) {
            let share = 0;
            await until(
              `${listener.user.name} hears ${TONE[speaker]} Hz`,
              async () => (share = await listener.heard(TONE[speaker])) > HEARD,
              15_000,
            ).catch((e) => {
              throw new Error(`${e.message} (share ${share.toFixed(3)})`);
            });
            assert.ok(
              (await listener.heard(TONE[listener === ada ? 'ada' : 'can'])) < 0.05,
              'no echo of its own tone',
            );
          }
        } finally {
          await pressByTitle(ada.page('call-compact'), 'End call');
        }
        await until(
          'both sides idle',
          async () => (await ada.phase()) !== 'active' && (await can.phase()) !== 'active',
        );
        for (const c of [ada, can])
          await until(
            `no stream of ${c.user.name}'s left`,
            async () => {
              const s = await c.pulse.streams();
              return s.sourceOutputs.length === 0 && s.sinkInputs.length === 0;
            },
            10_000,
          );
      },
    );
  },
);
