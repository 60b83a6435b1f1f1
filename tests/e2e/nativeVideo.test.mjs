// Video calls of the Linux client end to end: Ada in the real executable with its test camera
// (and the voice kit's PulseAudio daemon), Can in Debian Chromium with its fake camera, both
// signed in to the workspace server, with coturn beside them in the private test network. One
// video call carries most checks: each side shows the other's camera at 25 frames a second or
// more, the client's pictures are sized for their elements, the poor class's cap reaches the
// encoder, a camera switch, sharing the X screen and stopping it, and the hang-up releasing the
// camera and the screen capture. A second call goes from voice to video and back.
//   tests/netns/run node --test tests/e2e/nativeVideo.test.mjs
/* global AbortController */
import './nativeVideoExe.mjs';

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, afterEach, before, describe, it } from 'node:test';

import { addVethPair } from './callMediaPeers.mjs';
import { addSecondLoopback } from './desktop.mjs';
import { CONV, chromiumColleague, closeStage, nativeClient, pressByTitle } from './nativeCallKit.mjs';
import {
  cameraAt,
  chromiumFrames,
  chromiumPicture,
  clientFps,
  clientPicture,
  hangUp,
  pcState,
  pictureChange,
  placeCall,
  senderTrack,
  serveDist,
  untilPicture,
  videoBrowser,
} from './nativeVideoKit.mjs';
import { startTurn } from './turn.mjs';
import { until } from '../smoke/pages.mjs';
import { calls } from '../workspace/realtime/index.mjs';
import { SEED, workspace } from '../workspace/rest/index.mjs';
import { startWorkspaceServer } from '../workspace/server.mjs';

const IN_NETNS = !!process.env.VELMORA_NETNS_DIR;
const [ADA, CAN] = SEED.users;
const FPS = 25;
// The camera cap of the poor link class (ui/calls/engine/quality.ts).
const POOR_CAP = 300_000;

let server;
let turn;
let dist;
let browser;
let ada;
let can;
const procs = [];

// The media owner's native commands of one kind since `from` (ms), answered ones only.
const commandsSince = async (from, cmd) =>
  (await ada.commands()).filter((c) => c.at >= from && c.status === 200 && (!cmd || c.cmd === cmd));

const iceUfrag = (sdp) => /a=ice-ufrag:(\S+)/.exec(sdp ?? '')?.[1];

// The video sender's statistics of the call's connection.
const outboundVideo = async () =>
  (await ada.stats()).find((r) => r.type === 'outbound-rtp' && r.kind === 'video');

// Whether the page stopped a track of its own (the native side then ends its capture).
const stopped = async (id) =>
  (await ada.commands()).some(
    (c) => c.cmd === 'rtc_track_stop' && c.status === 200 && JSON.parse(c.args).track === id,
  );

// Whether the picture stream of a track the client showed still sends pictures (the stream of
// an ended track is closed or refused).
async function streamOpen(url) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), 3000);
  try {
    const r = await fetch(url, { signal: ctl.signal });
    if (!r.ok) return false;
    const first = await r.body.getReader().read();
    return !first.done && first.value.length > 0;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
    ctl.abort();
  }
}

describe(
  'video calls of the Linux client with a colleague in Chromium',
  { skip: IN_NETNS ? false : 'runs inside tests/netns/run' },
  () => {
    before(async () => {
      addSecondLoopback();
      addVethPair();
      turn = await startTurn();
      server = await startWorkspaceServer({ port: 443, h1Port: 8443, controlPort: 8097 });
      workspace.reset();
      calls.reset();
      workspace.conversations.seed({ id: CONV, members: [ADA.id, CAN.id], count: 1, senderId: CAN.id });
      const res = await fetch('https://acme.velmora.test/__control/calls', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ switches: { turn: { secret: turn.secret, urls: turn.urls } } }),
      });
      assert.ok(res.ok, await res.text());
      dist = await serveDist();
      browser = await videoBrowser();
      ada = await nativeClient(procs, { user: ADA, micHz: 440, headsetHz: 880 });
      can = await chromiumColleague({ browser, url: dist.url, user: CAN });
    });
    after(async () => {
      await closeStage({ pages: [can], browser, client: ada, procs, dist, server, turn });
    });
    afterEach(async () => {
      if (!['active', 'connecting', 'outgoing', 'incoming'].includes(await ada.phase())) return;
      await hangUp(ada, can).catch(() => {});
    });

    it(
      'a video call: both cameras at 25 fps, pictures sized for their elements, the poor cap, a camera switch, the screen shared and stopped, the hang-up releasing both',
      { timeout: 200_000 },
      async (t) => {
        await placeCall(ada, can, 'Video call');
        const video = ada.page('call-video');

        // The camera at 640x360, in place: its track and sender stay.
        const { track: small } = await cameraAt(ada, { width: 640, height: 360, frameRate: 30 });
        assert.deepEqual([small.settings.width, small.settings.height], [640, 360]);

        // Chromium renders the client's test camera; the client shows Chromium's fake camera.
        let far;
        await until(
          `Chromium renders ${FPS} fps at 640x360`,
          async () => {
            far = await chromiumFrames(can.page('call-video'), 3000);
            return far.fps >= FPS && far.width === 640;
          },
          30_000,
        ).catch((e) => {
          throw new Error(`${e.message}: ${JSON.stringify(far)}`);
        });
        const canSees = await chromiumFrames(can.page('call-video'), 10_000);
        t.diagnostic(`Chromium shows the client's camera: ${JSON.stringify(canSees)}`);
        assert.ok(canSees.fps >= FPS, JSON.stringify(canSees));
        assert.deepEqual([canSees.width, canSees.height], [640, 360]);
        await untilPicture(
          video,
          'remote-video',
          'the remote picture live',
          (p) => p.live === 'true' && p.frames > 10,
        );
        const adaSees = await clientFps(video, 'remote-video', 10_000);
        t.diagnostic(`the client shows Chromium's camera: ${JSON.stringify(adaSees)}`);
        assert.ok(adaSees.fps >= FPS, JSON.stringify(adaSees));

        // Each picture is the frame scaled to cover its element, never more: the self view's tile
        // costs a tile's encode.
        const self = await untilPicture(video, 'local-video', 'the self view', (p) => p.width > 0);
        assert.ok(
          self.width <= 2 * self.shownWidth && self.height <= 2 * self.shownHeight,
          JSON.stringify(self),
        );
        assert.ok(self.width >= self.shownWidth && self.height >= self.shownHeight, JSON.stringify(self));
        const remote = adaSees.picture;
        assert.ok(
          remote.width >= Math.min(remote.shownWidth, 640) ||
            remote.height >= Math.min(remote.shownHeight, 360),
          JSON.stringify(remote),
        );

        // The poor class's cap on the video sender: the encoder's target follows within 5 s, and the
        // sender says what limits it.
        const state = await pcState(ada);
        const vt = state.transceivers.find((x) => x.kind === 'video' && x.sender.track);
        const params = vt.sender.parameters;
        const set = await ada.invoke('rtc_sender_set_parameters', {
          pc: await ada.pc(),
          transceiver: vt.id,
          parameters: {
            ...params,
            encodings: params.encodings.map((e) => ({ ...e, maxBitrate: POOR_CAP, maxFramerate: 15 })),
          },
        });
        assert.equal(set.error, undefined, set.error);
        const capAt = Date.now();
        let out;
        await until(
          'the video target on the cap',
          async () => (out = await outboundVideo())?.targetBitrate <= POOR_CAP,
          10_000,
        ).catch((e) => {
          throw new Error(`${e.message}: ${JSON.stringify(out)}`);
        });
        const capMs = Date.now() - capAt;
        t.diagnostic(
          `video cap reached in ${capMs} ms: ${JSON.stringify({ targetBitrate: out.targetBitrate, reason: out.qualityLimitationReason })}`,
        );
        assert.ok(capMs <= 5000, `${capMs} ms`);
        assert.equal(typeof out.qualityLimitationReason, 'string');
        assert.ok(
          ['none', 'cpu', 'bandwidth', 'other'].includes(out.qualityLimitationReason),
          out.qualityLimitationReason,
        );
        // The engine puts its own cap back with the next link class; the checks below need no cap.
        await ada.invoke('rtc_sender_set_parameters', {
          pc: await ada.pc(),
          transceiver: vt.id,
          parameters: {
            ...(await pcState(ada)).transceivers.find((x) => x.id === vt.id).sender.parameters,
            encodings: params.encodings,
          },
        });

        // The device menu switches the camera on the sender as it is: no renegotiation.
        const camBefore = await senderTrack(ada, vt.id);
        const switchAt = Date.now();
        await pressByTitle(video, 'Choose device');
        await until('the camera in the menu', () =>
          video.run(
            `const b = document.querySelector('[role="menu"] [data-section="cam"] [role="menuitemradio"]'); if (!b) return false; b.click(); return true;`,
          ),
        );
        await until('the new camera track on the sender', async () => {
          const tr = await senderTrack(ada, vt.id);
          return tr && tr !== camBefore;
        });
        await video.run(
          `document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })); return true;`,
        );
        assert.deepEqual(
          (await commandsSince(switchAt, 'rtc_pc_create_offer')).length,
          0,
          'no renegotiation for a camera switch',
        );
        assert.equal(await ada.phase(), 'active');
        await until(
          'Chromium renders the new camera',
          async () => (await chromiumFrames(can.page('call-video'), 2000)).fps >= FPS,
        );

        // Sharing the X screen: the share button, the prompt's start, the picker's first screen.
        const cameraTrack = await senderTrack(ada, vt.id);
        const cameraUrl = (await clientPicture(video, 'local-video')).src;
        await pressByTitle(video, 'Share screen');
        await until('the share prompt', () =>
          video.run(
            `return [...document.querySelectorAll('button')].some((b) => b.innerText === 'Start sharing');`,
          ),
        );
        await video.run(
          `[...document.querySelectorAll('button')].find((b) => b.innerText === 'Start sharing').click(); return true;`,
        );
        const tiles = await until('the source picker', () =>
          video.run(
            `const p = document.querySelector('[data-testid="source-picker"]'); return p && [...p.querySelectorAll('[role="option"]')].map((o) => ({ tip: o.dataset.tip, thumb: !!o.querySelector('img') }));`,
          ),
        );
        assert.equal(tiles[0].tip, 'Screen 1');
        assert.ok(tiles[0].thumb, 'the screen has its picture');
        await video.run(
          `[...document.querySelectorAll('[data-testid="source-picker"] button')].find((b) => b.innerText === 'Share').click(); return true;`,
        );
        await until(
          'Chromium receives the screen',
          async () => {
            const f = await chromiumFrames(can.page('call-video'), 1500);
            return f.width === 1280 && f.height === 1024;
          },
          20_000,
        );
        const screenTrack = await senderTrack(ada, vt.id);
        assert.notEqual(screenTrack, cameraTrack);
        const shared = (await clientPicture(video, 'local-video')).src;
        const before = await chromiumPicture(can.page('call-video'));
        // A window changes on the display: a new one, all white, over part of the screen.
        const win = spawn(
          'xmessage',
          ['-geometry', '900x700+20+20', '-bg', 'white', '-fg', 'white', 'x'.repeat(40)],
          {
            env: ada.env,
            stdio: 'ignore',
          },
        );
        procs.push(win);
        let change = 0;
        try {
          await until(
            'the shared picture changes with the window',
            async () => (change = pictureChange(before, await chromiumPicture(can.page('call-video')))) > 60,
            15_000,
          ).catch((e) => {
            throw new Error(`${e.message}: change ${change}`);
          });
        } finally {
          win.kill('SIGTERM');
        }
        // Stopping the share restores the camera that was on.
        await pressByTitle(video, 'Stop');
        await until(
          'Chromium shows the camera again',
          async () => {
            const f = await chromiumFrames(can.page('call-video'), 1500);
            // The camera's 16:9 again (at the size the engine asks a camera for), not the 5:4 screen.
            return f.height > 0 && Math.abs(f.width / f.height - 16 / 9) < 0.05 && f.fps >= FPS;
          },
          20_000,
        );
        assert.ok(await stopped(screenTrack), 'the screen track stopped');
        assert.equal(await streamOpen(shared), false, 'the screen capture ended');
        assert.ok(await stopped(cameraTrack), 'the camera of before the share stopped');

        // The hang-up releases the camera.
        const camera = await senderTrack(ada, vt.id);
        const cameraPicture = (await clientPicture(video, 'local-video')).src;
        assert.notEqual(cameraPicture, cameraUrl);
        assert.equal(await streamOpen(cameraPicture), true, 'the camera sends pictures');
        await hangUp(ada, can);
        await until('the camera track stopped', () => stopped(camera), 10_000);
        assert.equal(await streamOpen(cameraPicture), false, 'the camera capture ended');
      },
    );

    it(
      'a voice call goes to video and back on its one connection, without a new ICE negotiation',
      { timeout: 120_000 },
      async () => {
        await placeCall(ada, can, 'Voice call');
        const pc = await ada.pc();
        const ufrag = iceUfrag((await pcState(ada)).localDescription?.sdp);
        const from = Date.now();
        await pressByTitle(ada.page('call-compact'), 'Switch to large window');
        const accept = can.page('call-compact').getByText('Kabul et', { exact: true });
        await accept.waitFor({ timeout: 15_000 });
        await accept.click();
        await until(
          'Chromium renders the client camera',
          async () => (await chromiumFrames(can.page('call-video'), 2000)).fps >= FPS,
          30_000,
        );
        // Camera off and on again: the sender keeps its transceiver, nothing is negotiated.
        const upgraded = Date.now();
        await pressByTitle(ada.page('call-video'), 'Turn camera off');
        await until(
          'Chromium loses the picture',
          async () => (await chromiumFrames(can.page('call-video'), 1500)).fps < 3,
          15_000,
        );
        await pressByTitle(ada.page('call-video'), 'Turn camera on');
        await until(
          'Chromium renders the camera again',
          async () => (await chromiumFrames(can.page('call-video'), 2000)).fps >= FPS,
          15_000,
        );
        assert.equal(await ada.pc(), pc, 'the same peer connection');
        assert.equal((await commandsSince(from, 'rtc_pc_create')).length, 0);
        assert.equal((await commandsSince(from, 'rtc_pc_restart_ice')).length, 0);
        const offers = await commandsSince(from, 'rtc_pc_set_remote_description');
        const local = await commandsSince(from, 'rtc_pc_set_local_description');
        assert.ok(
          offers.length + local.length <= 4,
          `descriptions: ${offers.length} remote, ${local.length} local`,
        );
        assert.equal(
          (await commandsSince(upgraded, 'rtc_pc_set_local_description')).length,
          0,
          'camera off and on renegotiates nothing',
        );
        assert.equal(
          iceUfrag((await pcState(ada)).localDescription?.sdp),
          ufrag,
          'the ICE credentials are those of the call',
        );
        const states = (await ada.events('call-video', 'rtc:pc'))
          .filter((e) => e.pc === pc && e.type === 'iceconnectionstatechange')
          .map((e) => e.state.iceConnectionState);
        assert.ok(
          !states.slice(1).includes('checking') || states.indexOf('checking') === 0,
          JSON.stringify(states),
        );
        assert.equal(await ada.phase(), 'active');
        // The video window hidden for the small one: its pictures are no longer loaded.
        await pressByTitle(ada.page('call-video'), 'Switch to small window');
        await until(
          'no pictures in the hidden window',
          async () => (await clientPicture(ada.page('call-video'), 'local-video'))?.src === null,
          10_000,
        );
        await hangUp(ada, can);
      },
    );
  },
);
