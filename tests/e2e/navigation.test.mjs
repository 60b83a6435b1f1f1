// The navigation views in Chromium against the workspace server: the row menu's flag round trips
// and a refused one, copying a conversation link, the message search over the cache that opened
// conversations and the backfill fill, the quick switcher opening a new direct conversation, and
// the connection banner through an outage of the realtime transport.
//   tests/netns/run node --test tests/e2e/navigation.test.mjs
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { store, until, useGround } from './ground.mjs';
import { signedInMain } from './harness.mjs';
import { msgdbStandIn } from './msgdbStandIn.mjs';
import { SEED, workspace } from '../workspace/rest/index.mjs';
import { realtime } from '../workspace/realtime/index.mjs';

const ground = useGround({ port: 9973, controlPort: 9713 });
const HOST = ground.host;
const HOUR = 3_600_000;

function seedWorkspace() {
  workspace.reset();
  workspace.addUser({
    tenant: 'acme',
    id: 'u-ivan',
    email: 'ivan@acme.test',
    name: 'Ivan Petrov',
    title: 'Satış',
    password: SEED.password,
  });
  const convs = workspace.conversations;
  convs.seed({ id: 'dm-can', members: ['u-ada', 'u-can'] });
  for (let i = 1; i <= 90; i++)
    convs.send('dm-can', 'u-can', i === 4 ? 'Ekim faturası ektedir, fatura no 2026-118' : `mesaj ${i}`);
  convs.seed({ id: 'g-ops', type: 'group', name: 'Operasyon', members: ['u-ada', 'u-can'] });
  convs.send('g-ops', 'u-can', 'fatura onayı bekleniyor');
}

async function signIn(cache) {
  const user = SEED.users[0];
  const signed = await signedInMain({
    browser: ground.browser,
    url: ground.dev.url,
    host: HOST,
    email: user.email,
    password: SEED.password,
    handlers: cache.handlers,
    // The page's own realtime link meets the run's test CA, which this browser's store lacks.
    contextOptions: { permissions: ['clipboard-read', 'clipboard-write'], ignoreHTTPSErrors: true },
  });
  await until(
    () => store(signed.main, 'return !s.getState().booting && s.getState().chats.length === 2;'),
    'the bootstrap',
  );
  return signed;
}

const member = (convId, userId = 'u-ada') => workspace.conversations.convs.get(convId).members.get(userId);
const row = (id) => `.chatRow[data-chat-id="${id}"]`;

describe('navigation views', () => {
  it('row menu: mute for 8 h, copy the link, and a refused favourite is undone', async () => {
    seedWorkspace();
    const { app, main } = await signIn(msgdbStandIn());
    try {
      await main.click(row('dm-can'), { button: 'right' });
      await main.getByRole('menuitem', { name: 'Sessize al' }).click();
      const asked = Date.now();
      await main.getByRole('menuitem', { name: '8 saat' }).click();
      await main.waitForSelector(`${row('dm-can')} .signMuted`);
      const until8h = await until(() => member('dm-can').mutedUntil, 'the PATCH');
      assert.ok(Math.abs(Date.parse(until8h) - (asked + 8 * HOUR)) < 60_000, until8h);

      await main.click(row('g-ops'), { button: 'right' });
      await main.getByRole('menuitem', { name: 'Bağlantıyı kopyala' }).click();
      await main.getByText('Bağlantı kopyalandı').waitFor();
      assert.equal(await main.evaluate(() => window.navigator.clipboard.readText()), 'velmora://chat/g-ops');

      workspace.conversations.addFault({
        method: 'PATCH',
        path: '/api/v1/conversations/g-ops',
        status: 403,
        code: 'FORBIDDEN',
      });
      await main.click(row('g-ops'), { button: 'right' });
      await main.getByRole('menuitem', { name: 'Favorilere ekle' }).click();
      await until(() => workspace.conversations.faults.length === 0, 'the refused PATCH');
      await until(
        () => store(main, 'return !s.getState().chats.find((c) => c.id === "g-ops").favorite;'),
        'the favourite to be undone',
      );
      assert.equal(member('g-ops').favorite, false);
      assert.equal(await main.$(`${row('g-ops')} .signFavorite`), null);
    } finally {
      await app.close();
    }
  });

  it('search: one debounced search of the open conversation, and a hit is centred in the list', async () => {
    seedWorkspace();
    const cache = msgdbStandIn();
    const { app, main } = await signIn(cache);
    try {
      await main.click(row('dm-can'));
      await main.waitForSelector('.msgRow[data-seq="90"]');
      // The backfill pages the rest of the history into the cache.
      await until(
        () => [...cache.rows.values()].some((r) => r.convId === 'dm-can' && r.seq === 4),
        'the backfill to reach message 4',
        20_000,
      );
      await store(main, 's.getState().setChatSearch("");');
      const field = main.locator('.chatSearchInput');
      await field.waitFor();
      await field.press('f');
      await main.waitForTimeout(400);
      assert.equal(cache.searches.length, 0);
      assert.equal(await main.$('.searchResults'), null);
      await field.pressSequentially('atura', { delay: 30 });
      await main.waitForSelector('.searchHit');
      await main.waitForTimeout(300);
      assert.deepEqual(
        cache.searches.map((s) => [s.convId, s.limit]),
        [['dm-can', 80]],
      );
      assert.equal(await main.textContent('.searchCount'), '1 sonuç');
      assert.equal(await main.textContent('.searchHit mark'), 'fatura');

      await main.click('.searchHit');
      await main.waitForSelector('.msgRow[data-seq="4"] .msgBubble.flash');
      const [hitBox, listBox] = await Promise.all([
        main.locator('.msgRow[data-seq="4"]').boundingBox(),
        main.locator('.msgList').boundingBox(),
      ]);
      const offCentre = Math.abs(hitBox.y + hitBox.height / 2 - (listBox.y + listBox.height / 2));
      assert.ok(offCentre < listBox.height / 4, `${offCentre}px off the middle of ${listBox.height}px`);
      assert.equal(await store(main, 'return s.getState().chatSearch;'), null);
    } finally {
      await app.close();
    }
  });

  it('switcher: "ivan" finds Ivan Petrov and Enter opens a new direct conversation with him', async () => {
    seedWorkspace();
    const { app, main } = await signIn(msgdbStandIn());
    try {
      await main.click('.switcherEntry');
      const field = main.locator('.switcherInput');
      await field.fill('can');
      // Can has a direct conversation, so only the conversation is listed.
      assert.deepEqual(
        await main.$$eval('.switcherRow', (rows) => rows.map((r) => r.getAttribute('data-key'))),
        ['cdm-can'],
      );
      await field.fill('ivan');
      assert.deepEqual(
        await main.$$eval('.switcherRow', (rows) => rows.map((r) => r.getAttribute('data-key'))),
        ['pu-ivan'],
      );
      assert.match(await main.textContent('.switcherRow'), /Ivan Petrov.*Satış/);
      await field.press('ArrowUp');
      await field.press('Enter');
      await main.waitForSelector('.quickSwitcher', { state: 'detached' });
      const sel = await until(
        () =>
          store(
            main,
            'const st = s.getState(); const c = st.chats.find((x) => x.id === st.sel); return c && c.peerUserId === "u-ivan" ? c.id : null;',
          ),
        'the new conversation to be selected',
      );
      assert.ok(workspace.conversations.convs.get(sel).members.has('u-ivan'));
      await main.waitForSelector(`${row(sel)}[data-active="true"]`);
    } finally {
      await app.close();
    }
  });

  it('banner: an outage of the transport shows the bar after the delay, then resolves once and announces it', async () => {
    seedWorkspace();
    const { app, main } = await signIn(msgdbStandIn());
    try {
      await until(() => store(main, 'return s.getState().conn === "connected";'), 'the connection');
      await main.evaluate(() => {
        window.__bannerStates = [];
        const el = document.querySelector('.connBanner');
        new window.MutationObserver(() => window.__bannerStates.push(el.getAttribute('data-state'))).observe(
          el,
          {
            attributes: true,
            attributeFilter: ['data-state'],
          },
        );
      });
      const states = () => main.evaluate(() => window.__bannerStates);

      realtime.server.refuseHandshake('SERVER_BUSY');
      realtime.server.killTransport();
      const downAt = Date.now();
      await main.waitForSelector('.connBanner[data-state="syncing"], .connBanner[data-state="offline"]', {
        state: 'attached',
      });
      assert.ok(Date.now() - downAt >= 1100, `shown after ${Date.now() - downAt} ms`);
      await main.waitForTimeout(Math.max(0, 3000 - (Date.now() - downAt)));
      realtime.server.allowHandshake();
      await main.waitForSelector('.connBanner[data-state="hidden"]', { state: 'attached', timeout: 30_000 });
      const seen = await states();
      assert.equal(seen.filter((s) => s === 'resolving').length, 1, seen.join(','));
      assert.equal(seen.at(-1), 'hidden');
      assert.equal(await main.textContent('.connAnnounce'), 'Bağlantı kuruldu');
    } finally {
      realtime.server.allowHandshake();
      await app.close();
    }
  });
});
