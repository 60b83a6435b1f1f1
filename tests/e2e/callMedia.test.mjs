// Two call-video pages of the built page in two browser contexts call each other with Chromium's
// fake devices; the test plays both main windows (callMediaPeers.mjs). Runs inside tests/netns/run.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { before, describe, it } from 'node:test';
import { addVethPair, callPair, IN_NETNS, linkGood, liveRemote, waitFor } from './callMediaPeers.mjs';
import { useBrowser } from './harness.mjs';

const env = useBrowser({ media: true });

describe(
  'call media between two Chromium pages',
  { skip: IN_NETNS ? false : 'runs inside tests/netns/run' },
  () => {
    before(addVethPair);

    it('an audio call connects over loopback with a live remote audio track on both sides', async () => {
      const call = await callPair(env);
      try {
        await Promise.all([linkGood(call.a), linkGood(call.b)]);
        await Promise.all([liveRemote(call.a, 'audio'), liveRemote(call.b, 'audio')]);
        assert.deepEqual(call.a.sent('media:owner-ack')[0], { callId: 'call-1', phase: 'connecting' });
      } finally {
        await call.close();
      }
    });

    it('a video call with crossing offers connects and both hold live remote video', async () => {
      const call = await callPair(env, { kind: 'video', crossing: true });
      try {
        await Promise.all([linkGood(call.a), linkGood(call.b)]);
        await Promise.all([liveRemote(call.a, 'video'), liveRemote(call.b, 'video')]);
        // VELMORA_RECORD_STATS=<file> keeps the offerer's statistics, once media flows both ways,
        // as the fixture of the engine's unit tests (certificates left out: long and unread).
        if (process.env.VELMORA_RECORD_STATS) {
          await waitFor(async () => {
            const stats = await call.a.stats();
            const flowing = (kind) =>
              stats.some((r) => r.type === 'inbound-rtp' && r.kind === kind && r.packetsReceived > 50);
            return flowing('audio') && flowing('video') && stats.some((r) => r.type === 'remote-inbound-rtp');
          }, 'media both ways');
          const stats = (await call.a.stats()).filter((r) => r.type !== 'certificate');
          fs.writeFileSync(process.env.VELMORA_RECORD_STATS, JSON.stringify(stats, null, 1) + '\n');
        }
        // Which offer wins depends on when each side's capture settles; the glare rules themselves
        // are unit-tested on scripted connections.
        const sent = [...call.a.sent('rtc:out'), ...call.b.sent('rtc:out')];
        assert.ok(sent.some((p) => p.kind === 'offer'));
        assert.ok(sent.some((p) => p.kind === 'answer'));
      } finally {
        await call.close();
      }
    });

    it('ends with one media:report per side', async () => {
      const call = await callPair(env);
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
