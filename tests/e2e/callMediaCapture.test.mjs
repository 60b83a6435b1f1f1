// Capture during a video call between two Chromium pages with fake devices (two fake cameras and
// microphones, tone syllables on every microphone, a fake screen): speaking, mute, camera off and
// on, device switches and a screen share. The pages are served from the sources, so the test can
// reach the window's engine the way the video window does. Runs inside tests/netns/run.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chromium } from 'playwright-core';
import { wavFile } from '../../tools/gen-tones.mjs';
import { CHROMIUM, CHROMIUM_ARGS, serveDev, startApp } from './harness.mjs';
import {
  addVethPair,
  callPair,
  IN_NETNS,
  linkGood,
  liveRemote,
  sentEvent,
  waitFor,
} from './callMediaPeers.mjs';

const env = {};

/**
 * Six seconds of tone syllables as 16-bit mono PCM at 48 kHz, which the fake microphones play in
 * a loop: 300 ms of a tone under a rising and falling envelope, a new pitch each time, then 100 ms
 * of silence. The microphones' own sound is a 20 ms beep twice a second, which the speaking poll
 * (a 10 ms window every 250 ms, in step with the beeps) can miss for a whole wait; a steady tone
 * would not do either, the noise suppression of the capture fades it out within seconds.
 */
function syllablesWav() {
  const rate = 48_000;
  const samples = new Int16Array(rate * 6);
  const pitches = [330, 440, 550, 660, 495, 385];
  const voiced = 0.3 * rate;
  const period = 0.4 * rate;
  let phase = 0;
  for (let i = 0; i < samples.length; i++) {
    const at = i % period;
    if (at >= voiced) continue;
    phase += (2 * Math.PI * pitches[Math.floor(i / period) % pitches.length]) / rate;
    const v = 0.5 * Math.sin((Math.PI * at) / voiced) * Math.sin(phase);
    samples[i] = Math.round(32767 * v);
  }
  return wavFile(samples, rate);
}

before(async () => {
  if (!IN_NETNS) return;
  // Before the browser starts: a network change aborts the page loads under way.
  addVethPair();
  env.server = await serveDev();
  env.dir = mkdtempSync(join(tmpdir(), 'velmora-capture-'));
  const voice = join(env.dir, 'voice.wav');
  writeFileSync(voice, syllablesWav());
  env.browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      ...CHROMIUM_ARGS,
      '--use-fake-device-for-media-stream=device-count=2',
      `--use-file-for-fake-audio-capture=${voice}`,
      '--use-fake-ui-for-media-stream',
      '--auto-accept-this-tab-capture',
      '--auto-select-desktop-capture-source=Entire screen',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
  env.startApp = (opts = {}) => startApp({ browser: env.browser, url: env.server.url, ...opts });
  // The dev server compiles the page on its first load, which outlasts the harness's boot wait on
  // a busy machine: load it once with room to spare.
  const warm = await env.startApp();
  const page = await warm.open('call-video', { waitForBoot: false });
  await page.waitForFunction(() => !!document.getElementById('root')?.firstElementChild, null, {
    timeout: 180_000,
  });
  await warm.close();
});
after(async () => {
  await env.browser?.close();
  await env.server?.close();
  if (env.dir) rmSync(env.dir, { recursive: true, force: true });
});

/** The page's engine view, reduced to what the tests look at. */
function local(s) {
  return s.page.evaluate(async () => {
    const { windowEngine } = await import('/ui/calls/engine/useCallMedia.tsx');
    const v = windowEngine().view();
    const tracks = v.local?.getTracks() ?? [];
    return {
      tracks: tracks.map((t) => ({
        kind: t.kind,
        enabled: t.enabled,
        state: t.readyState,
        deviceId: t.getSettings().deviceId,
        label: t.label,
      })),
      localCamLive: v.localCamLive,
      screenSharing: v.screenSharing,
    };
  });
}

const devices = (s, kind) =>
  s.page.evaluate(
    async (k) =>
      (await globalThis.navigator.mediaDevices.enumerateDevices())
        .filter((d) => d.kind === k)
        .map((d) => d.deviceId),
    kind,
  );

/** Audio packets the page received so far. */
async function audioReceived(s) {
  const stats = await s.stats();
  return stats
    .filter((r) => r.type === 'inbound-rtp' && r.kind === 'audio')
    .reduce((n, r) => n + (r.packetsReceived ?? 0), 0);
}

/** The track the page's connection sends for `kind`: its label and device. */
const sending = (s, kind) =>
  s.page.evaluate((k) => {
    const t = window.__testPeerConnections
      ?.at(-1)
      ?.getSenders()
      .find((x) => x.track?.kind === k)?.track;
    return t ? { label: t.label, deviceId: t.getSettings().deviceId, state: t.readyState } : null;
  }, kind);

/** Video frames the page decoded so far. */
async function framesDecoded(s) {
  const stats = await s.stats();
  return stats
    .filter((r) => r.type === 'inbound-rtp' && r.kind === 'video')
    .reduce((n, r) => n + (r.framesDecoded ?? 0), 0);
}

/** Waits until `s` decodes `count` more video frames. */
async function moreFrames(s, count) {
  const start = await framesDecoded(s);
  await waitFor(async () => (await framesDecoded(s)) >= start + count, `${s.name} ${count} video frames`);
}

/** The energy of the audio the page played so far (the browser's running total). */
async function audioEnergy(s) {
  const stats = await s.stats();
  return stats
    .filter((r) => r.type === 'inbound-rtp' && r.kind === 'audio')
    .reduce((n, r) => n + (r.totalAudioEnergy ?? 0), 0);
}

/** Waits until `s` plays sound again: the tone of the peer's microphone. */
async function hearsTone(s) {
  const start = await audioEnergy(s);
  await waitFor(async () => (await audioEnergy(s)) > start + 0.001, `${s.name} hearing the tone`, 60_000);
}

/** Waits until `s` has received `count` more audio packets. */
async function moreAudio(s, count) {
  const start = await audioReceived(s);
  await waitFor(async () => (await audioReceived(s)) >= start + count, `${s.name} ${count} audio packets`);
}

const speakingSince = (s, since, value) =>
  sentEvent(s, 'media:speaking', (p) => p.speaking === value, { since });

describe(
  'capture in a video call between two Chromium pages',
  { skip: IN_NETNS ? false : 'runs inside tests/netns/run' },
  () => {
    it('speaking, mute, camera, device switches and a screen share', async () => {
      const call = await callPair(env, { kind: 'video' });
      const { a, b } = call;
      // The test plays a's main window for the screen share, as the call flows do.
      a.hooks.push((event, p) => {
        if (event === 'media:screen') a.update(p.on ? { camOn: false } : { camOn: p.restoreCam === true });
      });
      try {
        await Promise.all([linkGood(a), linkGood(b), liveRemote(a, 'video'), liveRemote(b, 'video')]);

        // The fake microphone's tone makes each side hear the other speak.
        await Promise.all([hearsTone(a), hearsTone(b)]);
        await Promise.race([speakingSince(a, 0, true), speakingSince(b, 0, true)]);

        // Muting disables the track only: b hears silence while audio packets keep coming.
        const offers = () => a.sent('rtc:out').filter((p) => p.kind === 'offer').length;
        const offersBefore = offers();
        a.update({ muted: true });
        await waitFor(
          async () => (await local(a)).tracks.some((x) => x.kind === 'audio' && !x.enabled),
          'a muted',
        );
        await moreAudio(b, 50); // what was under way when a muted has played out
        const quiet = Date.now();
        const energy = await audioEnergy(b);
        await moreAudio(b, 150);
        assert.ok((await audioEnergy(b)) - energy < 1e-4, 'b plays silence while a is muted');
        assert.ok(
          !b.events.some((e) => e.event === 'media:speaking' && e.at > quiet && e.payload.speaking),
          'b hears no speech while a is muted',
        );
        a.update({ muted: false });
        await hearsTone(b);
        assert.equal(offers(), offersBefore, 'muting never renegotiates');

        // Camera off: the track stops and b's remote video goes quiet; on again: it comes back.
        a.update({ camOn: false });
        await waitFor(async () => !(await local(a)).localCamLive, 'a camera off');
        await moreAudio(b, 50);
        const frozen = await framesDecoded(b);
        await moreAudio(b, 100);
        assert.equal(await framesDecoded(b), frozen, 'b gets no video while the camera is off');
        a.update({ camOn: true });
        await waitFor(async () => (await local(a)).localCamLive, 'a camera on');
        await moreFrames(b, 10);

        // Device switches swap the tracks in place.
        for (const [cmd, kind, input] of [
          ['set-cam', 'video', 'videoinput'],
          ['set-mic', 'audio', 'audioinput'],
        ]) {
          const before = (await local(a)).tracks.find((x) => x.kind === kind);
          const other = (await devices(a, input)).find(
            (id) => id && id !== before.deviceId && id !== 'default',
          );
          assert.ok(other, `a second fake ${input}`);
          a.app.emitTo('call-video', 'media:cmd', { cmd, deviceId: other });
          const after = await waitFor(async () => {
            const now = (await local(a)).tracks.filter((x) => x.kind === kind);
            return now.length === 1 && now[0].deviceId === other && now[0].state === 'live' ? now[0] : null;
          }, `a switched ${kind}`);
          assert.equal(after.enabled, true);
          assert.deepEqual(await sending(a, kind), { label: after.label, deviceId: other, state: 'live' });
        }
        await hearsTone(b);

        // A screen share replaces the camera; stopping it hands the camera back through main.
        let t = Date.now();
        const started = await a.page.evaluate(async () => {
          const { windowEngine } = await import('/ui/calls/engine/useCallMedia.tsx');
          return windowEngine().startScreenShare();
        });
        assert.equal(started, true);
        assert.deepEqual(await sentEvent(a, 'media:screen', (p) => p.on, { since: t }), {
          callId: 'call-1',
          on: true,
        });
        const sharing = await local(a);
        assert.equal(sharing.screenSharing, true);
        assert.equal(sharing.localCamLive, true, 'the screen track is the live video track');
        assert.equal(sharing.tracks.filter((x) => x.kind === 'video').length, 1);
        assert.match((await sending(a, 'video')).label, /^screen:/);
        t = Date.now();
        a.app.emitTo('call-video', 'media:screen-cmd', { cmd: 'stop' });
        assert.deepEqual(await sentEvent(a, 'media:screen', (p) => !p.on, { since: t }), {
          callId: 'call-1',
          on: false,
          reason: 'user',
          restoreCam: true,
        });
        await waitFor(async () => {
          const v = await local(a);
          return !v.screenSharing && v.localCamLive;
        }, 'a camera back after the share');
        await waitFor(
          async () => /^fake_device_/.test((await sending(a, 'video'))?.label),
          'a sending the camera',
        );

        a.update({ phase: 'ended' });
        const report = await sentEvent(a, 'media:report');
        assert.equal(report.screen.sessions, 1);
        assert.equal(report.screen.endReason, 'user');
      } finally {
        await call.close();
      }
    });
  },
);
