// Two users end to end against the workspace server: Ada in the real executable on a private X
// display and session bus, Can in Chromium. One long scenario: sign-in, a message with its ticks,
// a reply, a reaction and an edit, a 20 s outage of the server's transport, and Ada's client
// killed with a message pending. Each step checks what the user sees and what the server holds.
//   tests/netns/run node --test tests/e2e/twoUsers.test.mjs
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setInterval, clearInterval } from 'node:timers';

import { ROOT, desktopHandlers, launchBrowser, serveDev, startApp } from './harness.mjs';
import { signInThroughLogin } from './signedIn.mjs';
import { freePort, sleep, startClient, until } from '../smoke/pages.mjs';
import { signInThroughPage } from '../workspace/demo.mjs';
import { realtime } from '../workspace/realtime/index.mjs';
import { dropConnections, SEED, workspace } from '../workspace/rest/index.mjs';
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

// A private X display and session bus with an unlocked keyring for the real client.
async function privateDesktop() {
  let n = 90;
  while (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) n++;
  const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
    stdio: 'ignore',
  });
  procs.push(xvfb);
  await until('the X display', () => fs.existsSync(`/tmp/.X11-unix/X${n}`), 10000);
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  procs.push(bus);
  let address = '';
  bus.stdout.on('data', (d) => (address += d));
  await until('the session bus', () => address.includes('\n'), 10000);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-2u-'));
  const env = {
    ...process.env,
    DISPLAY: `:${n}`,
    DBUS_SESSION_BUS_ADDRESS: address.trim(),
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${await freePort()}`,
  };
  execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { input: 'velmora-test', env });
  // The window listings of pages.mjs read this process's display.
  process.env.DISPLAY = env.DISPLAY;
  return env;
}

// With only 127.0.0.1 in the test network, glibc's AI_ADDRCONFIG counts no IPv4 address, so the
// IPv4-only lookups of the web view's network process (GLib's resolver) find no test host. A second
// loopback address for the time of this file; the other suites keep the network as it was.
const EXTRA_LOOPBACK = ['127.0.0.2/8', 'dev', 'lo'];

before(async () => {
  execFileSync('ip', ['addr', 'add', ...EXTRA_LOOPBACK]);
  server = await startWorkspaceServer({ port: 443, h1Port: 8443, controlPort: 8097 });
  dev = await serveDev();
  browser = await launchBrowser({ trustTestServer: true });
  // The dev server compiles the page's modules on its first load, which can outlast a page's wait.
  const warm = await browser.newContext();
  await (await warm.newPage()).goto(dev.url, { timeout: 180_000, waitUntil: 'networkidle' });
  await warm.close();
  desk = await privateDesktop();
});
after(async () => {
  await browser?.close();
  await dev?.close();
  for (const p of procs.reverse()) p.kill('SIGTERM');
  const closing = server?.close();
  dropConnections();
  await closing;
  execFileSync('ip', ['addr', 'del', ...EXTRA_LOOPBACK]);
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

// Opens the conversation the way a link does: a second launch hands it to the running client.
async function adaOpens(env, main) {
  const second = spawn(EXE, [`velmora://chat/${CONV}`], { env, stdio: 'ignore' });
  await new Promise((r) => second.on('exit', r));
  await until(
    'the conversation in main',
    () => main.run(`return !!document.querySelector('.composerField');`),
    20000,
  );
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

describe('two users', () => {
  it(
    'chat with ticks, reply, reaction and edit, an outage and a killed client',
    { timeout: 600_000 },
    async () => {
      workspace.reset();
      workspace.conversations.seed({ id: CONV, members: ['u-ada', 'u-can'], count: 3, senderId: 'u-can' });

      // Ada signs in through the login window of the executable.
      let ada = await startClient(EXE, desk);
      await signInThroughPage(ada.pages.login, {
        workspace: 'acme',
        email: 'ada@acme.test',
        password: SEED.password,
      });
      await until(
        'main rendered',
        () => ada.pages.main.run(`return !!document.querySelector('.mainFrame');`),
        30000,
      );

      // Can signs in in Chromium and stays on another screen for now.
      const { handlers } = await desktopHandlers();
      const app = await startApp({ browser, url: dev.url, handlers });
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
        await adaOpens(desk, ada.pages.main);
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
        // The server records what it answers (the quote's text is the server's to send along).
        assert.equal(stored().find((m) => m.body === 'Selam Ada')?.replyTo, target);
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
        );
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

        // Ada's client is killed while a message waits for its acknowledgement, then started again:
        // still signed in, the history there at once, and the message delivered once.
        realtime.server.dropAcks({ events: ['msg:send'], times: 1 });
        await adaSends(ada.pages.main, 'Son mesaj');
        ada.child.kill('SIGKILL');
        await ada.exited;
        ada = await startClient(EXE, desk, [], { title: MAIN_TITLE });
        await until(
          'main rendered',
          () => ada.pages.main.run(`return !!document.querySelector('.mainFrame');`),
          30000,
        );
        await adaOpens(desk, ada.pages.main);
        await until('the cached history', () => adaRow(ada.pages.main, 'Merhaba Can'), 10_000);
        await until(
          "the pending message at Can's",
          async () => (await canTexts(can)).filter((x) => x.includes('Son mesaj')).length === 1,
          60_000,
        );
        await sleep(2000);
        assert.equal(storedBodies('u-ada').filter((b) => b === 'Son mesaj').length, 1);
        assert.equal((await canTexts(can)).filter((x) => x.includes('Son mesaj')).length, 1);
        assert.equal((await adaRows(ada.pages.main)).filter((r) => r.text.includes('Son mesaj')).length, 1);
      } finally {
        await app.close();
        ada.child.kill('SIGTERM');
        await Promise.race([ada.exited, sleep(10_000)]);
        for (const p of Object.values(ada.pages)) p.close();
      }
    },
  );
});
