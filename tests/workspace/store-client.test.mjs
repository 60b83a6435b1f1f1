// The main store (ui/store, run in Node as the `main` page) against the local workspace server,
// over the real native host when netns_rest_client_test runs this script (msgdb on SQLCipher,
// api_fetch on libcurl, secrets): sign-in and bootstrap, cached then fresh history, paging, the
// background backfill, search through the real full-text index, an owner switch while a page is
// held at the server, sign-out while the server fails, and a renewal held while another window
// signs out. Without the native host only the session scenario runs (the stand-in has no cache):
//   tests/netns/run node --test tests/workspace/store-client.test.mjs
import assert from 'node:assert/strict';
import { after, afterEach, beforeEach, describe, it } from 'node:test';

import { sleep, until, useWorkspaceServer } from './mainPages.mjs';
import { createDesktop, nativeDesktop, openPage } from './rest/page.mjs';
import { SEED, workspace } from './rest/index.mjs';

const fds = process.env.VELMORA_BRIDGE_FDS?.split(',').map(Number);
const native = fds ? nativeDesktop(fds[0], fds[1]) : null;
after(() => native?.close());
const ws = useWorkspaceServer({ port: 9943, controlPort: 9699 });
const HOST = ws.host;
let desktop;
let pages = [];

/** A page with the main store, its windows and update checks stubbed out. */
async function mainPage(label = 'main') {
  const page = await openPage(desktop, label);
  pages.push(page);
  await page.load('/ui/windows/store.ts'); // the window's store, composed and installed
  const store = await page.load('/ui/store/index.ts');
  const msgdb = await page.load('/ui/store/msgdb.ts');
  store.configureStore({
    showWindow: async () => {},
    hideWindow: async () => {},
    startUpdateChecks: () => {},
  });
  return { ...page, store, msgdb, state: () => store.appStore.getState() };
}

async function signIn(page, email) {
  const reply = await page.api.login(HOST, email, SEED.password);
  await page.session.storeSession(HOST, reply);
}

async function booted(page) {
  await page.state().bootstrap();
  await until(() => !page.state().booting, 'the bootstrap');
}

const convStats = (convId) => desktop.invoke('msgdb_conv_stats', { convId });
const seqs = (page, convId) => (page.state().msgs[convId] ?? []).map((m) => m.seq);
const span = (a, b) => Array.from({ length: b - a + 1 }, (_, i) => a + i);

beforeEach(async () => {
  workspace.reset();
  desktop = native ?? createDesktop();
  await desktop.invoke('secret_delete', { key: 'session' });
  await desktop.invoke('host_pin_clear');
  if (native) await desktop.invoke('msgdb_wipe');
  globalThis.localStorage.clear();
  const convs = workspace.conversations;
  convs.seed({ id: 'dm', members: ['u-ada', 'u-can'], count: 120, senderId: 'u-can' });
  convs.seed({ id: 'long', members: ['u-ada', 'u-can'], count: 120, senderId: 'u-can' });
  convs.seed({ id: 'notes', members: ['u-ada'], count: 30, senderId: 'u-ada' });
  convs.send('notes', 'u-ada', 'Invoice 2026 for the depot');
  convs.send('notes', 'u-ada', 'Flight to ISTANBUL on Monday');
});
afterEach(async () => {
  await Promise.all(pages.map((p) => p.close()));
  pages = [];
});

describe(`main store against the workspace (${native ? 'native host' : 'stand-in host'})`, () => {
  it('a renewal held at the server while another window signs out leaves no session after a restart', async () => {
    const main = await mainPage();
    await signIn(main, 'ada@acme.test');
    workspace.conversations.addFault({ method: 'POST', path: '/api/v1/auth/refresh', hold: true });
    const renewal = main.session.refreshSession().catch((e) => e);
    await until(
      () => ws.server.stats.requests.some((r) => r.path === '/api/v1/auth/refresh'),
      'the held renewal',
    );
    const settings = await mainPage('settings');
    await settings.session.clearSession();
    workspace.conversations.releaseHeld();
    const outcome = await renewal;
    assert.equal(outcome?.name, 'AuthLostError');
    await desktop.restart();
    const again = await mainPage();
    assert.equal(await again.session.hasSession(), false);
    assert.equal(await desktop.invoke('secret_get', { key: 'session' }), null);
  });

  it(
    'signs in, shows the cache first and then the server, pages back and backfills',
    { skip: !native && 'needs the native message cache' },
    async () => {
      const main = await mainPage();
      await signIn(main, 'ada@acme.test');
      await booted(main);
      assert.deepEqual(
        main
          .state()
          .chats.map((c) => c.id)
          .sort(),
        ['dm', 'long', 'notes'],
      );
      await main.state().loadMessages('dm');
      assert.deepEqual(seqs(main, 'dm'), span(71, 120));
      await main.state().loadOlderMessages('dm');
      await main.state().loadOlderMessages('dm');
      assert.deepEqual(seqs(main, 'dm'), span(1, 120));
      assert.equal(main.state().historyDone.dm, true);
      const requests = ws.server.stats.requests.length;
      await main.state().loadOlderMessages('dm');
      assert.equal(ws.server.stats.requests.length, requests);

      // The backfill starts 2.5 s after the lists and fills the conversation nobody opened.
      await until(async () => (await convStats('long')).backfillDone, 'the backfill of "long"', 30000);
      assert.deepEqual(await convStats('long'), { minSeq: 1, maxSeq: 120, count: 120, backfillDone: true });
      await until(async () => (await convStats('notes')).backfillDone, 'the backfill of "notes"', 30000);

      // Turkish capitals are found by plain queries in the real index.
      const invoice = await main.msgdb.msgdbSearch('invoice');
      assert.deepEqual(
        invoice.items.map((h) => h.body),
        ['Invoice 2026 for the depot'],
      );
      const istanbul = await main.msgdb.msgdbSearch('istanbul');
      assert.deepEqual(
        istanbul.items.map((h) => h.body),
        ['Flight to ISTANBUL on Monday'],
      );

      // A restart: the cache's page shows while the server's page is held, then the server's replaces it.
      // The old page's background work ends first, as it does when the process quits.
      main.msgdb.stopBackfill();
      await sleep(500);
      await desktop.restart();
      const next = await mainPage();
      workspace.conversations.send('dm', 'u-can', 'while you were away');
      await booted(next);
      await until(() => next.msgdb.msgdbState().open, 'the cache to open');
      workspace.conversations.addFault({
        method: 'GET',
        path: '/api/v1/conversations/dm/messages',
        hold: true,
      });
      const loading = next.state().loadMessages('dm');
      await until(() => seqs(next, 'dm').length > 0, 'the cached page');
      assert.deepEqual(seqs(next, 'dm'), span(71, 120));
      workspace.conversations.releaseHeld();
      await loading;
      assert.deepEqual(seqs(next, 'dm'), span(71, 121));
    },
  );

  it(
    'a page asked for by Ada and answered after Can signed in leaves no row in Can’s cache',
    { skip: !native && 'needs the native message cache' },
    async () => {
      const ada = await mainPage();
      await signIn(ada, 'ada@acme.test');
      await booted(ada);
      await until(() => ada.msgdb.msgdbState().open, 'Ada’s cache to open');
      workspace.conversations.addFault({
        method: 'GET',
        path: '/api/v1/conversations/notes/messages',
        hold: true,
      });
      const loading = ada.state().loadMessages('notes');
      await until(
        () => ws.server.stats.requests.some((r) => r.path.startsWith('/api/v1/conversations/notes/messages')),
        'the held page',
      );
      await ada.state().logout();
      await signIn(ada, 'can@acme.test');
      ada.state().setAuthed(true);
      await until(
        () => ada.msgdb.msgdbState().open && ada.state().me?.userId === 'u-can',
        'Can’s cache to open',
      );
      workspace.conversations.releaseHeld();
      await loading;
      await sleep(300);
      assert.equal((await convStats('notes')).count, 0);
      const stats = await desktop.invoke('msgdb_stats');
      assert.equal(stats.open, true);
    },
  );

  it(
    'signing out while the server fails still wipes the session, the cache and the user’s keys',
    { skip: !native && 'needs the native message cache' },
    async () => {
      const main = await mainPage();
      globalThis.localStorage.setItem('velmora.lastWorkspace', HOST);
      await signIn(main, 'ada@acme.test');
      await booted(main);
      const deviceId = globalThis.localStorage.getItem('velmora.deviceId');
      assert.ok(deviceId);
      globalThis.localStorage.setItem('velmora.hiddenChats', '["x"]');
      workspace.conversations.addFault({
        method: 'POST',
        path: '/api/v1/auth/logout',
        status: 503,
        code: 'UNAVAILABLE',
      });
      await main.state().logout();
      assert.equal(main.state().authed, false);
      assert.equal(await desktop.invoke('secret_get', { key: 'session' }), null);
      assert.equal(globalThis.localStorage.getItem('velmora.lastWorkspace'), HOST);
      assert.equal(globalThis.localStorage.getItem('velmora.deviceId'), deviceId);
      assert.equal(globalThis.localStorage.getItem('velmora.hiddenChats'), null);
      const stats = await desktop.invoke('msgdb_stats');
      assert.deepEqual([stats.open, stats.keyExists], [false, false]);
    },
  );
});
