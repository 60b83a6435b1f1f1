// Two users end to end against the workspace server: Ada in the real executable on a private X
// display and session bus, Can in Chromium. One long scenario: sign-in, a message with its ticks,
// a reply with its quote, a reaction and an edit, a 20 s outage of the server's transport, Ada's
// client killed locked and with a message pending (after the restart: still locked, then the
// cached history and search before the server answers), and a file each way downloaded with
// progress into the receiver's Downloads folder. Each step checks what the user sees, the files
// on disk and what the server holds.
//   tests/netns/run node --test tests/e2e/twoUsers.test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setInterval, clearInterval } from 'node:timers';

import {
  addSecondLoopback,
  openChat,
  privateDesktop,
  removeSecondLoopback,
  signedInClient,
} from './desktop.mjs';
import { ROOT, desktopHandlers, launchBrowser, serveDev, startApp, transferHandlers } from './harness.mjs';
import { signInThroughLogin } from './signedIn.mjs';
import { sleep, startClient, until } from '../smoke/pages.mjs';
import { realtime } from '../workspace/realtime/index.mjs';
import { dropConnections, SEED, workspace } from '../workspace/rest/index.mjs';
import { uploads } from '../workspace/routes/uploads.mjs';
import { startWorkspaceServer } from '../workspace/server.mjs';

const EXE = process.env.VELMORA_EXE ?? path.join(ROOT, 'build/velmora');
const CONV = 'dm-ada-can';
// Main, whatever workspace name it carries.
const MAIN_TITLE = /^velmora — /;

let server;
let dev;
let browser;
const procs = [];
let desk;
let adaDownloads;

before(async () => {
  addSecondLoopback();
  server = await startWorkspaceServer({ port: 443, h1Port: 8443, controlPort: 8097 });
  dev = await serveDev();
  browser = await launchBrowser({ trustTestServer: true });
  // The dev server compiles the page's modules on its first load, which can outlast a page's wait.
  const warm = await browser.newContext();
  await (await warm.newPage()).goto(dev.url, { timeout: 180_000, waitUntil: 'networkidle' });
  await warm.close();
  ({ env: desk, downloads: adaDownloads } = await privateDesktop(procs, { downloads: 'İndirilenler' }));
});
after(async () => {
  await browser?.close();
  await dev?.close();
  for (const p of procs.reverse()) p.kill('SIGTERM');
  const closing = server?.close();
  dropConnections();
  await closing;
  removeSecondLoopback();
});

// --- Ada: the real executable --------------------------------------------------------------

// Ada's rows as she sees them: text, tick and whether it waits in the outbox.
const adaRows = (main) =>
  main.run(`return [...document.querySelectorAll('.msgRow')].map((r) => ({
    text: r.querySelector('.msgBubble')?.innerText ?? '',
    tick: r.querySelector('.msgMeta')?.getAttribute('data-tick') ?? null,
    queued: !!r.querySelector('.msgQueued'),
  }));`);
const adaRow = async (main, text) => (await adaRows(main)).find((r) => r.text.includes(text)) ?? null;

// Types into the composer and presses the send button.
async function adaSends(main, text) {
  await until('the composer', () => main.run(`return !!document.querySelector('.composerField');`));
  await main.run(`
    const el = document.querySelector('.composerField');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, ${JSON.stringify(text)});
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;`);
  await until('the send button', () =>
    main.run(
      `const b = document.querySelector('.sendButton'); if (!b || b.disabled) return false; b.click(); return true;`,
    ),
  );
  await until(`"${text}" in Ada's list`, () => adaRow(main, text));
}

// --- The server ----------------------------------------------------------------------------

const stored = () => workspace.conversations.messagesOf(CONV).filter((m) => m.type === 'text');
const storedBodies = (sender) =>
  stored()
    .filter((m) => m.senderId === sender)
    .map((m) => m.body);

// Cuts the realtime transport: open sockets close and new ones are refused until restored.
function cutTransport() {
  const engine = realtime.server.io.engine;
  engine.opts.allowRequest = (_req, cb) => cb('cut', false);
  realtime.server.killTransport();
  return () => {
    delete engine.opts.allowRequest;
  };
}

// --- Can: Chromium -------------------------------------------------------------------------

const canStore = (page, body, arg) =>
  page.evaluate(
    async ([b, a]) => {
      const m = await import('/ui/store/index.ts');
      return new Function('s', 'a', b)(m.appStore, a);
    },
    [body, arg],
  );
const canTexts = (page) => page.$$eval('.msgRow .msgBubble', (rows) => rows.map((r) => r.innerText));

// --- Either user: the same page scripts in the executable's web view and in Chromium ---------

const inPage = (page, body) => (page.run ? page.run(body) : page.evaluate(`(async () => { ${body} })()`));

// Bytes of a test file, the same on both sides of the transfer.
const fileBytes = (size, k) => {
  const out = Buffer.alloc(size);
  for (let i = 0; i < size; i++) out[i] = (i * k + (i >>> 10)) & 0xff;
  return out;
};
const FILE_BYTES_JS = `(size, k) => { const out = new Uint8Array(size); for (let i = 0; i < size; i++) out[i] = (i * k + (i >>> 10)) & 0xff; return out; }`;

// What each user reads: Can's Chromium desktop is Turkish, Ada's executable follows its English
// system language.
const TEXTS = {
  tr: {
    download: 'İndir',
    reveal: 'Klasörde göster',
    progress: /^İndiriliyor · %(\d+) · /,
    done: (name) => `«${name}» indirildi`,
    downloads: 'İndirilenler',
  },
  en: {
    download: 'Download',
    reveal: 'Show in folder',
    progress: /^Downloading · (\d+)% · /,
    done: (name) => `“${name}” downloaded`,
    downloads: 'Downloads',
  },
};

const rowsHaving = (text) =>
  `[...document.querySelectorAll('.msgRow')].filter((r) => r.innerText.includes(${JSON.stringify(text)}))`;

// Records every state of one row of the files tab (its second line, the progress bar and the
// action) from now on, so a state that lasts a moment is seen all the same.
const watchFilesRow = (name) => `
  const rowOf = () => [...document.querySelectorAll('.filesRow')].find((r) => r.innerText.includes(${JSON.stringify(name)}));
  window.__rowStates = [];
  const snap = () => {
    const row = rowOf();
    if (!row) return;
    const s = {
      meta: row.querySelector('.filesMeta')?.innerText ?? '',
      bar: !!row.querySelector('[role="progressbar"]'),
      action: row.querySelector('.filesAction')?.innerText ?? '',
    };
    const last = window.__rowStates.at(-1);
    if (!last || last.meta !== s.meta || last.bar !== s.bar || last.action !== s.action) window.__rowStates.push(s);
  };
  window.__rowObserver?.disconnect();
  window.__rowObserver = new MutationObserver(snap);
  window.__rowObserver.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  snap();
  rowOf().querySelector('.filesAction').click();
  return true;`;

// In the files tab the user downloads the file: the row shows its progress and then the done
// state, a toast names the file, the Downloads chip lists it, and the bytes are in `dir`.
async function downloadsFromFilesTab(page, { name, bytes, dir, texts }) {
  await inPage(page, `document.querySelector('.railTab[data-tab="files"]').click(); return true;`);
  await until(`"${name}" in the files tab`, () =>
    inPage(
      page,
      `return [...document.querySelectorAll('.filesRow')].some((r) => r.innerText.includes(${JSON.stringify(name)}) && r.querySelector('.filesAction')?.innerText === ${JSON.stringify(texts.download)});`,
    ),
  );
  await inPage(page, watchFilesRow(name));
  await until(`"${name}" downloaded`, () =>
    inPage(page, `return window.__rowStates.some((s) => s.action === ${JSON.stringify(texts.reveal)});`),
  );
  const states = await inPage(page, 'return window.__rowStates;');
  const pcts = states
    .filter((s) => s.bar && texts.progress.test(s.meta))
    .map((s) => Number(texts.progress.exec(s.meta)[1]));
  assert.ok(
    pcts.some((p) => p > 0 && p < 100),
    `progress between the ends: ${JSON.stringify(states)}`,
  );
  assert.deepEqual(
    pcts,
    [...pcts].sort((a, b) => a - b),
    'the progress only grows',
  );
  const done = states.find((s) => s.action === texts.reveal);
  assert.equal(done.bar, false, 'no progress bar once done');
  await until('the download toast', () =>
    inPage(
      page,
      `return document.querySelector('.toastView')?.innerText.includes(${JSON.stringify(texts.done(name))});`,
    ),
  );
  assert.deepEqual(fs.readdirSync(dir), [name]);
  assert.ok(fs.readFileSync(path.join(dir, name)).equals(bytes), 'the same bytes on disk');
  await inPage(
    page,
    `[...document.querySelectorAll('.filesTab button')].find((b) => b.innerText === ${JSON.stringify(texts.downloads)}).click(); return true;`,
  );
  await until(`"${name}" in the download history`, () =>
    inPage(
      page,
      `return [...document.querySelectorAll('.downloadRow')].some((r) => r.innerText.includes(${JSON.stringify(name)}));`,
    ),
  );
  await inPage(page, `document.querySelector('.railTab[data-tab="chats"]').click(); return true;`);
}

// Settings as the settings window saves them: stored, then told to the other windows.
const saveSettingFromSettingsWindow = (settingsPage, patch) =>
  settingsPage.run(`
    const now = JSON.parse(localStorage.getItem('velmora.settings') ?? '{}');
    localStorage.setItem('velmora.settings', JSON.stringify({ ...now, ...${JSON.stringify(patch)} }));
    await window.__VELMORA_INTERNALS__.api.emit('settings:changed', ${JSON.stringify(patch)});
    return true;`);

const lockState = (main) =>
  main.run(`
    const cover = document.querySelector('.lockScreen');
    const body = document.querySelector('.frameBody');
    // A row counts as shown when a point of it can be seen and reached, not under the cover.
    const shownRows = [...document.querySelectorAll('.msgRow')].filter((r) => {
      const b = r.getBoundingClientRect();
      if (b.width === 0 || b.height === 0) return false;
      const at = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
      return at && r.contains(at);
    }).length;
    return { cover: !!cover, inert: !!body?.inert, shownRows };`);

describe('two users', () => {
  it(
    'chat with ticks, reply, reaction and edit, an outage, a killed client and a file each way',
    { timeout: 600_000 },
    async () => {
      workspace.reset();
      workspace.conversations.seed({ id: CONV, members: ['u-ada', 'u-can'], count: 3, senderId: 'u-can' });

      // Ada signs in through the login window of the executable.
      let ada = await signedInClient(EXE, desk);

      // Can signs in in Chromium and stays on another screen for now.
      const { handlers } = await desktopHandlers();
      const canDownloads = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-2u-can-'));
      const app = await startApp({
        browser,
        url: dev.url,
        handlers: { ...handlers, ...transferHandlers({ downloadsDir: canDownloads }) },
      });
      try {
        const login = await app.open('login');
        await signInThroughLogin(login, { email: 'can@acme.test' });
        const can = await app.open('main');
        await can.waitForSelector('.mainFrame');
        await until("Can's realtime connection", () =>
          canStore(can, 'return !s.getState().booting && s.getState().conn === "connected";'),
        ).catch(async () => {
          throw new Error(`Can is not connected: ${await canStore(can, 'return s.getState().conn;')}`);
        });

        // A message: Can's client receives it (delivered), then Can opens the chat (read).
        await openChat(EXE, desk, ada.pages.main, CONV);
        const ticks = [];
        await adaSends(ada.pages.main, 'Merhaba Can');
        const watch = setInterval(async () => {
          const r = await adaRow(ada.pages.main, 'Merhaba Can').catch(() => null);
          if (r?.tick && ticks.at(-1) !== r.tick) ticks.push(r.tick);
        }, 100);
        try {
          await until('the delivered tick', () => ticks.includes('double:meta')).catch((e) => {
            const seen = realtime.server.received.map((r) => `${r.userId}:${r.event}`).join(' ');
            const errors = ada.pages.main.consoleErrors.join(' | ');
            throw new Error(
              `${e.message}; ticks ${ticks.join(' ')}; server got ${seen}; Ada's errors: ${errors}; log: ${ada.log.slice(-1500)}`,
            );
          });
          await canStore(can, 's.getState().selectChat(a);', CONV);
          await can.waitForSelector('.msgRow:has-text("Merhaba Can")');
          await until('the read tick', () => ticks.includes('double:read'));
        } finally {
          clearInterval(watch);
        }
        assert.ok(ticks.indexOf('double:meta') < ticks.indexOf('double:read'), ticks.join(' '));
        assert.deepEqual(storedBodies('u-ada'), ['Merhaba Can']);

        // Can replies to it, reacts to it and edits the reply: each shows at Ada's.
        const target = await canStore(
          can,
          'return s.getState().msgs[a].find((m) => m.text === "Merhaba Can").id;',
          CONV,
        );
        await canStore(
          can,
          's.getState().setReplyTo({ msgId: a, name: "Ada Yılmaz", text: "Merhaba Can" });',
          target,
        );
        await canStore(can, 's.getState().sendMessage("Selam Ada");');
        await until("the reply at Ada's", () => adaRow(ada.pages.main, 'Selam Ada'));
        assert.equal(stored().find((m) => m.body === 'Selam Ada')?.replyTo, target);
        // Ada sees the quote of her message above the reply.
        assert.deepEqual(
          await ada.pages.main.run(
            `return ${rowsHaving('Selam Ada')}.map((r) => r.querySelector('.msgReply')?.innerText.split('\\n').map((l) => l.trim()).filter(Boolean));`,
          ),
          [['Ada Yılmaz', 'Merhaba Can']],
        );
        await canStore(can, 'return s.getState().reactToMessage(a.conv, a.id, "👍");', {
          conv: CONV,
          id: target,
        });
        await until("the reaction at Ada's", () =>
          ada.pages.main.run(
            `return [...document.querySelectorAll('.msgRow')].some((r) => r.innerText.includes('Merhaba Can') && r.innerText.includes('👍'));`,
          ),
        );
        const reply = await canStore(
          can,
          'return s.getState().msgs[a].find((m) => m.text === "Selam Ada").id;',
          CONV,
        );
        assert.equal(
          await canStore(can, 'return s.getState().editMessage(a.conv, a.id, "Selam Ada, hoş geldin");', {
            conv: CONV,
            id: reply,
          }),
          true,
        );
        await until("the edit at Ada's", () => adaRow(ada.pages.main, 'hoş geldin'));

        // The transport is cut for 20 s while Ada sends three messages: they wait as queued, and
        // after the return Can gets each once, in order.
        const restore = cutTransport();
        const outage = ['Birinci', 'İkinci', 'Üçüncü'];
        try {
          for (const text of outage) await adaSends(ada.pages.main, text);
          for (const text of outage) {
            const row = await adaRow(ada.pages.main, text);
            assert.ok(row.queued || row.tick === 'clock:meta', `${text} waits: ${JSON.stringify(row)}`);
          }
          assert.equal(storedBodies('u-ada').filter((b) => outage.includes(b)).length, 0);
          // The banner tells of the outage (it shows after a short grace period).
          await until(
            'the outage banner',
            () =>
              ada.pages.main.run(
                `const b = document.querySelector('.connBanner'); return b && b.dataset.state !== 'hidden' ? b.dataset.state : null;`,
              ),
            15_000,
          );
          await sleep(20_000);
        } finally {
          restore();
        }
        await until(
          "the three messages at Can's",
          async () => (await canTexts(can)).filter((x) => outage.some((t) => x.includes(t))).length >= 3,
          60_000,
        ).catch(async (e) => {
          const conn = await canStore(can, 'return s.getState().conn;');
          throw new Error(
            `${e.message}; Can (${conn}) shows ${JSON.stringify(await canTexts(can))}; the server holds ${JSON.stringify(storedBodies('u-ada'))}; Ada: ${JSON.stringify(await adaRows(ada.pages.main))}`,
          );
        });
        assert.deepEqual(
          storedBodies('u-ada').filter((b) => outage.includes(b)),
          outage,
          'each once, in order, at the server',
        );
        const canOrder = (await canTexts(can)).filter((x) => outage.some((t) => x.includes(t)));
        assert.deepEqual(
          canOrder.map((x) => outage.find((t) => x.includes(t))),
          outage,
        );
        for (const text of outage)
          await until(`${text} sent`, async () => !(await adaRow(ada.pages.main, text)).queued);

        // Ada's client is killed locked and while a message waits for its acknowledgement. First
        // the message, whose acknowledgements the server drops until the kill; then Ada sets the
        // idle lock to one minute, and as she has not touched the window for longer, it locks.
        realtime.server.dropAcks({ events: ['msg:send'], times: 1000 });
        await adaSends(ada.pages.main, 'Son mesaj');
        await saveSettingFromSettingsWindow(ada.pages.settings, { idleMinutes: 1 });
        // The window checks every 15 s for a minute without input. Counted from this moment, which
        // may follow the window's last input by little on a fast run, it locks within 75 s.
        await until('the idle lock', async () => (await lockState(ada.pages.main)).cover, 90_000);
        // The server keeps the message at its first arrival; Ada's outbox has no acknowledgement.
        const sendsOfLast = () =>
          realtime.server.received.filter((r) => r.event === 'msg:send' && r.payload?.body === 'Son mesaj')
            .length;
        const sentBeforeKill = sendsOfLast();
        assert.ok(sentBeforeKill >= 1);
        ada.child.kill('SIGKILL');
        await ada.exited;
        realtime.server.clearAckRules();
        // The server's history of the conversation answers nothing until the checks are done.
        workspace.conversations.addFault({
          method: 'GET',
          path: `/api/v1/conversations/${CONV}/messages`,
          hold: true,
          times: 1000,
        });
        try {
          ada = await startClient(EXE, desk, [], { title: MAIN_TITLE });
          await until(
            'main rendered',
            () => ada.pages.main.run(`return !!document.querySelector('.mainFrame');`),
            30000,
          );
          // Still signed in and still locked: the cover is up, nothing under it can be reached.
          await until('the splash gone', () =>
            ada.pages.main.run(`return !document.querySelector('.splashScreen');`),
          );
          assert.deepEqual(await lockState(ada.pages.main), { cover: true, inert: true, shownRows: 0 });
          // The restarted client sends it again from its outbox.
          await until('the resend', () => sendsOfLast() > sentBeforeKill, 30_000);
          await until(
            "the pending message at Can's",
            async () => (await canTexts(can)).filter((x) => x.includes('Son mesaj')).length === 1,
            60_000,
          );
          // Ada unlocks with her password and turns the idle lock off again.
          await ada.pages.main.run(`
            const el = document.querySelector('.lockPassword');
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${JSON.stringify(SEED.password)});
            el.dispatchEvent(new Event('input', { bubbles: true }));
            return true;`);
          await ada.pages.main.run(`
            document.querySelector('.lockPassword').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
            return true;`);
          await until('the lock gone', async () => !(await lockState(ada.pages.main)).cover);
          await saveSettingFromSettingsWindow(ada.pages.settings, { idleMinutes: 0 });

          // The history and the search come from the cache while the server's history waits.
          await openChat(EXE, desk, ada.pages.main, CONV);
          await until('the cached history', () => adaRow(ada.pages.main, 'Merhaba Can'), 10_000);
          await until('the search button', () =>
            ada.pages.main
              .run(
                `
              const b = [...document.querySelectorAll('button')].find((x) => (x.dataset.tip ?? '').startsWith('Search in chat'));
              b?.click();
              return b ? true : [...document.querySelectorAll('button')].map((x) => x.dataset.tip || x.innerText).join('|');`,
              )
              .then((v) => v === true || Promise.reject(new Error(v))),
          );
          await until('the search field', () =>
            ada.pages.main.run(`return !!document.querySelector('.chatSearchInput');`),
          );
          await ada.pages.main.run(`
            const el = document.querySelector('.chatSearchInput');
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, 'hoş geldin');
            el.dispatchEvent(new Event('input', { bubbles: true }));
            return true;`);
          await until(
            'the search hit',
            () =>
              ada.pages.main.run(
                `return [...document.querySelectorAll('.searchHit')].map((h) => h.innerText).find((t) => t.includes('Selam Ada')) ?? null;`,
              ),
            10_000,
          );
          await ada.pages.main.run(`document.querySelector('.searchClose').click(); return true;`);
        } finally {
          workspace.conversations.clearFaults();
          workspace.conversations.releaseHeld();
        }
        await sleep(2000);
        assert.equal(storedBodies('u-ada').filter((b) => b === 'Son mesaj').length, 1);
        assert.equal((await canTexts(can)).filter((x) => x.includes('Son mesaj')).length, 1);
        assert.equal((await adaRows(ada.pages.main)).filter((r) => r.text.includes('Son mesaj')).length, 1);

        // A file each way. Ada attaches one in the executable's composer; Can's arrives through
        // Chromium's file chooser. Each shows in the other's conversation.
        const adaFile = { name: 'Teklif 2026.zip', bytes: fileBytes(3 * 1024 * 1024 + 123, 31) };
        const canFile = { name: 'ölçüm tablosu.csv', bytes: fileBytes(2 * 1024 * 1024 + 45, 7) };
        await ada.pages.main.run(`
          document.querySelector('button[aria-label="Attach"]').click();
          return true;`);
        await ada.pages.main.run(`
          const input = await new Promise((ok) => {
            const look = () => { const i = document.querySelector('.attachMenu input[type="file"]'); i ? ok(i) : setTimeout(look, 50); };
            look();
          });
          const dt = new DataTransfer();
          dt.items.add(new File([(${FILE_BYTES_JS})(${adaFile.bytes.length}, 31)], ${JSON.stringify(adaFile.name)}, { type: 'application/zip' }));
          input.files = dt.files;
          input.dispatchEvent(new Event('change', { bubbles: true }));
          return true;`);
        await until('the staged file', () =>
          ada.pages.main.run(`return !!document.querySelector('.stagedCard');`),
        );
        await ada.pages.main.run(`document.querySelector('.sendButton').click(); return true;`);
        await can.click('button[aria-label="Dosya ekle"]');
        await can
          .locator('.attachMenu input[type="file"]')
          .first()
          .setInputFiles({ name: canFile.name, mimeType: 'text/csv', buffer: canFile.bytes });
        await can.waitForSelector('.stagedCard');
        await can.click('.sendButton');
        await can.waitForSelector(`.msgRow:has-text("${adaFile.name}")`, { timeout: 60_000 });
        await until(`"${canFile.name}" at Ada's`, () => adaRow(ada.pages.main, canFile.name), 60_000);
        const files = [...uploads.files.values()].filter((f) => f.kind === 'message');
        assert.deepEqual(
          files
            .map((f) => [
              f.name,
              f.sizeBytes,
              uploads.bodies.get(f.id)?.equals(f.name === adaFile.name ? adaFile.bytes : canFile.bytes),
            ])
            .sort(),
          [
            [adaFile.name, adaFile.bytes.length, true],
            [canFile.name, canFile.bytes.length, true],
          ].sort(),
        );

        // Each downloads the other's file with progress: Can through the stand-in desktop into her
        // own folder, Ada through the executable's downloader into her XDG download folder.
        uploads.switches.slowDownloads = true;
        await downloadsFromFilesTab(can, { ...adaFile, dir: canDownloads, texts: TEXTS.tr });
        await downloadsFromFilesTab(ada.pages.main, { ...canFile, dir: adaDownloads, texts: TEXTS.en });
      } finally {
        await app.close();
        ada.child.kill('SIGTERM');
        await Promise.race([ada.exited, sleep(10_000)]);
        for (const p of Object.values(ada.pages)) p.close();
      }
    },
  );
});
