// The real executable signed in against the workspace server on a private X display and session
// bus, with Can as a realtime client of his own: a voice message recorded from the engine's mock
// microphone (the client runs with its test switch), sent and played back in its bubble; and very
// long messages from Can, which must not freeze main.
//   tests/netns/run node --test tests/e2e/desktopSignedIn.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { io as connectSocket } from 'socket.io-client';

import {
  addSecondLoopback,
  openChat,
  privateDesktop,
  removeSecondLoopback,
  signedInClient,
} from './desktop.mjs';
import { ROOT } from './harness.mjs';
import { sleep, topLevelWindows, until } from '../smoke/pages.mjs';
import { dropConnections, workspace } from '../workspace/rest/index.mjs';
import { uploads } from '../workspace/routes/uploads.mjs';
import { startWorkspaceServer } from '../workspace/server.mjs';

const EXE = process.env.VELMORA_EXE ?? path.join(ROOT, 'build/velmora');
const CONV = 'dm-ada-can';
const MAIN_TITLE = /^velmora — /;

let server;
const procs = [];
let desk;
let ada;
let can;

// Can's own realtime connection, as his client would hold it.
async function connectColleague(userId) {
  const device = workspace.registerDevice(workspace.users.get(userId), { platform: 'test' });
  const { accessToken } = workspace.issueAccess(userId, device.id);
  const socket = connectSocket('https://acme.velmora.test', {
    transports: ['websocket'],
    auth: { protocol: 1, token: accessToken, device: { id: device.id, platform: 'test' } },
    forceNew: true,
  });
  await new Promise((resolve, reject) => {
    socket.once('conn:ready', resolve);
    socket.once('connect_error', reject);
  });
  return socket;
}

// Can sends a text; answers the id the server gave it.
const colleagueSends = (socket, body) =>
  new Promise((resolve, reject) =>
    socket.emit('msg:send', { convId: CONV, clientMessageId: randomUUID(), type: 'text', body }, (ack) =>
      ack?.ok ? resolve(ack.data.message.id) : reject(new Error(JSON.stringify(ack))),
    ),
  );

before(async () => {
  addSecondLoopback();
  server = await startWorkspaceServer({ port: 443, h1Port: 8443, controlPort: 8097 });
  ({ env: desk } = await privateDesktop(procs));
  workspace.reset();
  workspace.conversations.seed({ id: CONV, members: ['u-ada', 'u-can'], count: 3, senderId: 'u-can' });
  ada = await signedInClient(EXE, desk, ['--use-mock-capture-devices']);
  can = await connectColleague('u-can');
});
after(async () => {
  can?.close();
  if (ada) {
    ada.child.kill('SIGTERM');
    await Promise.race([ada.exited, sleep(10_000)]);
    for (const p of Object.values(ada.pages)) p.close();
  }
  for (const p of procs.reverse()) p.kill('SIGTERM');
  const closing = server?.close();
  dropConnections();
  await closing;
  removeSecondLoopback();
});

// Where the middle of an element of main is on the screen.
async function pointOf(main, selector) {
  const at = await main.run(`
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
  const win = topLevelWindows().find((w) => w.mapped && MAIN_TITLE.test(w.title ?? ''));
  return [String(win.x + at.x), String(win.y + at.y)];
}

// Clicks there through the X server, as a user's click reaches the web view; answers when it was
// sent and when the page saw it (its clock is this machine's).
async function click(main, point) {
  const sent = Date.now();
  execFileSync('xdotool', ['mousemove', ...point, 'click', '1']);
  const seen = await until(
    'the click in main',
    () => main.run(`return window.__clicks.find((t) => t >= ${sent}) ?? null;`),
    120_000,
  );
  return { sent, seen };
}

// The composer's voice buttons as Ada's executable names them (it follows the English system
// language); the bubble's play button carries its state in its tooltip text.
const RECORD = 'button[aria-label="Record voice message"]';
const STOP = '.voiceRecorder[data-phase="recording"] button[aria-label="Stop recording"]';
const SEND = '.voiceRecorder[data-phase="preview"] button[aria-label="Send voice message"]:not([disabled])';
const press = (main, selector) =>
  until(`${selector} to press`, () =>
    main.run(`const b = document.querySelector(${JSON.stringify(selector)}); b?.click(); return !!b;`),
  );

describe('the signed-in executable', () => {
  it(
    'records a voice message of 3 s, sends it and plays it back in its bubble',
    { timeout: 300_000 },
    async () => {
      const main = ada.pages.main;
      await openChat(EXE, desk, main, CONV);
      // The composer shows the microphone because this web view records audio/mp4.
      await press(main, RECORD);
      await until('the recording', () =>
        main.run(`return !!document.querySelector('.voiceRecorder[data-phase="recording"]');`),
      );
      await sleep(3000);
      await press(main, STOP);
      await press(main, SEND);
      const sent = await until(
        'the uploaded voice message',
        () => [...uploads.files.values()].find((f) => f.voice && f.completed),
        60_000,
      );
      assert.equal(sent.name, 'Sesli mesaj.m4a');
      assert.equal(sent.mime, 'audio/mp4');
      assert.ok(sent.durationMs >= 2500 && sent.durationMs < 6000, `duration ${sent.durationMs}`);
      assert.equal(sent.waveform.length, 48);
      // An MP4 container of AAC from the mock microphone.
      const bytes = await until('the uploaded bytes', () => uploads.bodies.get(sent.id));
      assert.equal(bytes.subarray(4, 8).toString('latin1'), 'ftyp');
      assert.ok(bytes.includes(Buffer.from('mp4a')), 'AAC in it');
      assert.equal(
        workspace.conversations
          .messagesOf(CONV)
          .filter((m) => m.file?.fileId === sent.id || m.file?.id === sent.id).length,
        1,
      );

      // Its bubble plays it to its end and comes back to the start by itself. Sound needs the
      // user's own click, so the play button is clicked through the X server.
      const bubble = '.msgRow .voiceBubble .voicePlay';
      await until('the voice bubble', () =>
        main.run(`return document.querySelector('${bubble}')?.dataset.tip === 'Dinle';`),
      );
      await main.run(`
      window.__playTitles = [];
      const b = document.querySelector('${bubble}');
      new MutationObserver(() => window.__playTitles.push(b.dataset.tip)).observe(b, { attributes: true, attributeFilter: ['data-tip'] });
      return true;`);
      execFileSync('xdotool', ['mousemove', ...(await pointOf(main, bubble)), 'click', '1']);
      const titles = await until(
        'the bubble played through',
        () =>
          main.run(
            `const t = window.__playTitles; return t.includes('Duraklat') && t.at(-1) === 'Dinle' ? t : null;`,
          ),
        30_000,
      );
      assert.ok(!titles.includes('Yükleme başarısız'), titles.join(' '));
    },
  );

  it('stays answering while a colleague sends 200,000 letters', { timeout: 600_000 }, async () => {
    const main = ada.pages.main;
    await openChat(EXE, desk, main, CONV);
    await main.run(`
      window.__clicks = [];
      addEventListener('mousedown', () => window.__clicks.push(Date.now()), true);
      return true;`);
    const letters = 'abcçdefgğhıijklmnoöprsştuüvyz';
    const cases = {
      'no spaces': Array.from({ length: 200_000 }, (_, i) => letters[i % letters.length]).join(''),
      'with spaces': Array.from({ length: 200_000 }, (_, i) =>
        i % 8 === 7 ? ' ' : letters[i % letters.length],
      ).join(''),
    };
    const point = await pointOf(main, '.composerField');
    for (const [name, body] of Object.entries(cases)) {
      const sentAt = Date.now();
      const id = await colleagueSends(can, body);
      // The server has it and has passed it on to Ada's client.
      const acked = Date.now();
      // The row is in main's document: from here the page has it to draw.
      const arrived = await until(
        `the ${name} message in main`,
        () => main.run(`return document.querySelector('.msgRow[data-msg-id="${id}"]') ? Date.now() : null;`),
        120_000,
      );
      // A click at once, and two more while the page draws and settles.
      const clicks = [];
      for (let i = 0; i < 3; i++) clicks.push(await click(main, point));
      const drawn = await main.run(`
        const bubble = document.querySelector('.msgRow[data-msg-id="${id}"] .msgText');
        const line = document.querySelector('.chatRow[data-chat-id="${CONV}"] .chatLine');
        return { bubble: bubble.getBoundingClientRect().height, bubbleText: bubble.textContent.replaceAll('\\u200B', '').length,
          line: line.getBoundingClientRect().height, lineText: line.textContent.length };`);
      const after = clicks.map((c) => c.seen - arrived);
      const waits = clicks.map((c) => c.seen - c.sent);
      console.log(
        `${name}: acknowledged ${acked - sentAt} ms after sending, in main ${arrived - acked} ms later; ` +
          `clicks seen ${after.join(', ')} ms after that, ` +
          `each ${waits.join(', ')} ms after its sending; ${JSON.stringify(drawn)}`,
      );
      // Generous bounds: this catches a frozen window, it does not time the drawing.
      assert.ok(arrived - acked < 2000, `${name}: in main ${arrived - acked} ms after the server had it`);
      assert.ok(after[0] < 1000, `${name}: the first click seen ${after[0]} ms after the message`);
      assert.ok(
        waits.every((ms) => ms < 1000),
        `${name}: clicks seen ${waits.join(', ')} ms after their sending`,
      );
      assert.ok(
        drawn.bubble > 0 && drawn.bubbleText === body.length,
        `${name}: the bubble ${JSON.stringify(drawn)}`,
      );
      assert.ok(
        drawn.line > 0 && drawn.lineText < 500,
        `${name}: the chat list line ${JSON.stringify(drawn)}`,
      );
    }
  });
});
