// What the video-call tests of the real executable share, on top of the voice kit: Debian
// Chromium with a fake camera for the colleague, a call placed and ended as the users do, the
// state of the native peer connection, the two sides' pictures read back (frames per second,
// sizes, a coarse picture of the content), the client's own frame counter and picture streams,
// and the test camera's capture time read back from a picture the client shows.
/* global performance */
import { launchBrowser, serveDist } from './harness.mjs';
import { pressByTitle } from './nativeCallKit.mjs';
import { sleep, until } from '../smoke/pages.mjs';

/** Chromium with a fake camera of 30 frames a second, as a webcam delivers them. */
export function videoBrowser(tone) {
  return launchBrowser({
    media: true,
    trustTestServer: true,
    extraArgs: [
      '--use-fake-device-for-media-stream=fps=30',
      ...(tone ? [`--use-file-for-fake-audio-capture=${tone}`] : []),
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
}

const openConversation = (peer) => `
  const row = [...document.querySelectorAll('.chatRow')].find((r) => r.innerText.includes(${JSON.stringify(peer)}));
  if (!row) return false;
  row.click();
  return true;`;

/** The client calls the colleague with the conversation's button named `label`; he answers in his toast. */
export async function placeCall(client, colleague, label) {
  const name = colleague.user.name;
  await until(`the conversation with ${name}`, () => client.page('main').run(openConversation(name)));
  await pressByTitle(client.page('main'), label);
  const answer = colleague.page('call-toast').getByRole('button', { name: 'Yanıtla', exact: true });
  await answer.waitFor({ timeout: 20_000 });
  await answer.click();
  await until(
    'both sides active',
    async () => (await client.phase()) === 'active' && colleague.phase() === 'active',
    30_000,
  );
}

/** The client ends the call from the call window that shows it. */
export async function hangUp(client, colleague) {
  const shown = await client.page('call-video').run(`return document.visibilityState;`);
  await pressByTitle(client.page(shown === 'visible' ? 'call-video' : 'call-compact'), 'End call');
  await until(
    'both sides idle',
    async () => (await client.phase()) !== 'active' && colleague.phase() !== 'active',
  );
}

/** The latest state of the call's native peer connection, as its events told the page. */
export async function pcState(client) {
  const pc = await client.pc();
  return (await client.events('call-video', 'rtc:pc')).filter((e) => e.pc === pc).at(-1)?.state;
}

/**
 * The track a transceiver's sender carries now: the latest the page put on it (a replaceTrack's
 * answer is no event), else the one of the latest state.
 */
export async function senderTrack(client, transceiver) {
  const put = (await client.commands())
    .filter((c) => c.cmd === 'rtc_sender_replace_track' && c.status === 200)
    .map((c) => JSON.parse(c.args))
    .filter((a) => a.transceiver === transceiver)
    .at(-1);
  return put
    ? put.track
    : (await pcState(client)).transceivers.find((x) => x.id === transceiver)?.sender.track;
}

/**
 * Sets the client's camera to `constraints` in place (its track and sender stay); answers the
 * video transceiver that carries it and the track's record after the change.
 */
export async function cameraAt(client, constraints) {
  const transceiver = await until('the camera on its sender', async () =>
    (await pcState(client))?.transceivers.find((x) => x.kind === 'video' && x.sender.track),
  );
  const applied = await client.invoke('rtc_track_apply_constraints', {
    track: transceiver.sender.track,
    constraints,
  });
  if (applied.error) throw new Error(`the camera at ${JSON.stringify(constraints)}: ${applied.error}`);
  return { transceiver, track: applied.value.track };
}

/**
 * The remote video in a Chromium call window over `ms`: pictures presented per second (the
 * video frame callback), its size, and whether it is shown at all.
 */
export const chromiumFrames = (page, ms = 5000) =>
  page.evaluate(async (ms) => {
    const v = document.querySelector('video[data-testid="remote-video"]');
    if (!v || typeof v.requestVideoFrameCallback !== 'function') return { fps: 0, width: 0, height: 0 };
    let first = null;
    let last = null;
    const start = performance.now();
    await new Promise((resolve) => {
      const step = (_now, meta) => {
        first ??= meta.presentedFrames;
        last = meta.presentedFrames;
        if (performance.now() - start < ms) v.requestVideoFrameCallback(step);
        else resolve();
      };
      v.requestVideoFrameCallback(step);
      setTimeout(resolve, ms + 2000);
    });
    return {
      fps: first === null ? 0 : ((last - first) * 1000) / (performance.now() - start),
      width: v.videoWidth,
      height: v.videoHeight,
    };
  }, ms);

/** The remote video in Chromium as a grid of 8 by 6 average colours, [r, g, b] each. */
export const chromiumPicture = (page) =>
  page.evaluate(() => {
    const v = document.querySelector('video[data-testid="remote-video"]');
    if (!v || !v.videoWidth) return null;
    const c = document.createElement('canvas');
    c.width = 8;
    c.height = 6;
    const ctx = c.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(v, 0, 0, 8, 6);
    const d = ctx.getImageData(0, 0, 8, 6).data;
    const cells = [];
    for (let i = 0; i < d.length; i += 4) cells.push([d[i], d[i + 1], d[i + 2]]);
    return cells;
  });

/** The largest difference of one colour channel between two such pictures. */
export function pictureChange(a, b) {
  let most = 0;
  for (let i = 0; i < a.length; i++)
    for (let k = 0; k < 3; k++) most = Math.max(most, Math.abs(a[i][k] - b[i][k]));
  return most;
}

/** An image of the client's call window: the frame counter, live state and picture size. */
export const clientPicture = (page, testId) =>
  page.run(`
    const i = document.querySelector('img[data-testid="${testId}"]');
    if (!i) return null;
    return { frames: Number(i.dataset.frames ?? 0), live: i.dataset.live, src: i.getAttribute('src'),
             width: i.naturalWidth, height: i.naturalHeight, shownWidth: i.clientWidth, shownHeight: i.clientHeight };`);

/** Pictures per second the client's own counter saw in `ms`. */
export async function clientFps(page, testId, ms = 10_000) {
  const a = await clientPicture(page, testId);
  const at = Date.now();
  await sleep(ms);
  const b = await clientPicture(page, testId);
  if (!a || !b || a.src !== b.src) return { fps: 0, picture: b };
  return { fps: ((b.frames - a.frames) * 1000) / (Date.now() - at), picture: b };
}

/**
 * Reads the test camera's capture time (ms of the Unix epoch, low 40 bits) from the picture an
 * <img> of the client shows now, with the page's clock at that moment: the top row of 40 cells,
 * 1/24 of the height, most significant bit first, white for 1.
 */
export const readCaptureTime = (page, testId) =>
  page.run(`
    const i = document.querySelector('img[data-testid="${testId}"]');
    if (!i || !i.naturalWidth) return null;
    const w = i.naturalWidth, h = i.naturalHeight;
    const c = document.createElement('canvas');
    c.width = w; c.height = h;
    const ctx = c.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(i, 0, 0);
    const now = Date.now();
    const rowH = h / 24;
    const d = ctx.getImageData(0, 0, w, Math.ceil(rowH)).data;
    let v = 0;
    for (let k = 0; k < 40; k++) {
      const x = Math.floor((k + 0.5) * w / 40), y = Math.floor(rowH / 2);
      const p = (y * w + x) * 4;
      v = v * 2 + ((d[p] + d[p + 1] + d[p + 2]) / 3 > 128 ? 1 : 0);
    }
    return { captured: v, now: now % 2 ** 40, width: w, height: h };`);

/** Waits until `check` holds for the client's picture `testId`; answers it. */
export const untilPicture = (page, testId, what, check, ms = 20_000) =>
  until(
    what,
    async () => {
      const p = await clientPicture(page, testId);
      return p && check(p) ? p : null;
    },
    ms,
  );

export { serveDist };
