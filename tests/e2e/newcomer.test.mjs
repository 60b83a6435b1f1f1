// What a new user meets in the main window, in Chromium against the workspace server: the first
// chat opens at its newest message though rows grow after the first scroll, a live switch of
// language remakes every text and keeps the place, tooltips go when pressed or covered, and an
// upload shows one progress with a cancel.
//   tests/netns/run node --test tests/e2e/newcomer.test.mjs
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { store, until, useGround } from './ground.mjs';
import { signedInMain } from './harness.mjs';
import { SEED, workspace } from '../workspace/rest/index.mjs';
import { uploads } from '../workspace/routes/uploads.mjs';

const ground = useGround({ port: 10673, controlPort: 10679 });
const SCROLLER = '.msgList [data-virtuoso-scroller]';

// Rows of the open chat that are inside the list's box, with their top edges.
const shownRows = (page) =>
  page.$$eval('.msgRow', (rows) => {
    const list = document.querySelector('.msgList').getBoundingClientRect();
    return rows
      .map((r) => ({ seq: Number(r.getAttribute('data-seq')), box: r.getBoundingClientRect() }))
      .filter(({ box }) => box.bottom > list.top && box.top < list.bottom)
      .map(({ seq, box }) => ({ seq, top: Math.round(box.top), bottom: Math.round(box.bottom) }));
  });
const listBottom = (page) => page.$eval('.msgList', (l) => Math.round(l.getBoundingClientRect().bottom));

// Elements naming the file outside the chat list (whose line names the last file sent).
const namedOutsideList = (page) =>
  page.evaluate(
    () =>
      [...document.querySelectorAll('body *')].filter(
        (e) => !e.children.length && e.textContent.includes('depo.pdf') && !e.closest('.chatListPanel'),
      ).length,
  );

async function open({ handlers } = {}) {
  const user = SEED.users[0];
  const signed = await signedInMain({
    browser: ground.browser,
    url: ground.dev.url,
    host: ground.host,
    email: user.email,
    password: SEED.password,
    handlers,
    // Chromium does not read the test network's CA bundle; the realtime connection is its own.
    contextOptions: { viewport: { width: 1600, height: 1000 }, ignoreHTTPSErrors: true },
  });
  await until(
    () =>
      store(
        signed.main,
        'return !s.getState().booting && s.getState().conn === "connected" && s.getState().chats.length > 0;',
      ),
    'the bootstrap',
  );
  return signed;
}

function seedChats() {
  workspace.reset();
  workspace.conversations.seed({ id: 'dm', members: ['u-ada', 'u-can'], count: 120, senderId: 'u-can' });
  workspace.conversations.seed({ id: 'mine', members: ['u-ada', 'u-ece'], count: 2, senderId: 'u-ada' });
}

describe('the main window of a new user', () => {
  it('opens the first chat at its newest message while rows grow after the first scroll', async () => {
    seedChats();
    const { app, main } = await open();
    try {
      await store(main, 's.getState().selectChat("dm");');
      await main.waitForSelector('.msgRow[data-seq="120"]');
      // Late pictures and fonts: every row grows twice after the list has first been placed.
      for (const pad of [24, 60]) {
        await main.addStyleTag({ content: `.msgRow { padding-bottom: ${pad}px !important; }` });
        await main.waitForTimeout(250);
      }
      await main.waitForTimeout(400);
      const rows = await shownRows(main);
      const last = rows.at(-1);
      assert.equal(last.seq, 120, JSON.stringify(rows));
      assert.ok(Math.abs((await listBottom(main)) - last.bottom) <= 80, JSON.stringify(last));
    } finally {
      await app.close();
    }
  });

  it('a live switch of language remakes the list, the times and the title, and keeps the place', async () => {
    seedChats();
    const { app, main } = await open();
    try {
      await store(main, 's.getState().selectChat("dm");');
      await main.waitForSelector('.msgRow[data-seq="120"]');
      const line = () => main.$eval('.chatRow[data-chat-id="mine"] .chatLine', (l) => l.textContent);
      const times = () => main.$$eval('.msgRow .msgMeta', (m) => m.map((x) => x.textContent.trim()));
      assert.match(await line(), /^Siz: /);
      assert.ok(
        (await times()).every((t) => /^\d\d:\d\d$/.test(t)),
        (await times()).join(),
      );

      // At the end of the chat in English, then scrolled up and back in Turkish.
      for (const [language, mine, time, title, scrollUp] of [
        ['en', /^You: /, /^\d{1,2}:\d\d\s?[AP]M$/, 'Chats', false],
        ['tr', /^Siz: /, /^\d\d:\d\d$/, 'Sohbetler', true],
      ]) {
        if (scrollUp) {
          await main.$eval(SCROLLER, (el) => el.scrollBy({ top: -1500 }));
          // The scroll may reach the top and load an older page, which the list then puts back
          // in place over a few frames: the place to keep is where it comes to rest.
          let last = '';
          await until(
            async () => {
              const loading = await store(main, 'return !!s.getState().loadingOlder.dm;');
              const now = JSON.stringify(await shownRows(main));
              const still = !loading && now === last;
              last = now;
              return still;
            },
            'the list at rest',
            15000,
            250,
          );
        }
        const before = scrollUp ? (await shownRows(main))[1] : null;
        // As the settings window does it: the setting is stored, then every window is told.
        await main.evaluate(async (l) => {
          const m = await import('/ui/prefs/settings.ts');
          m.saveSettings({ ...m.loadSettings(), language: l });
        }, language);
        app.emit('settings:changed', { language });
        await main.waitForFunction((l) => document.documentElement.lang === l, language);
        await until(async () => mine.test(await line()), `the list line in ${language}`);
        await main.waitForTimeout(300);
        const shown = await times();
        assert.ok(shown.length > 3 && shown.every((t) => time.test(t)), shown.join());
        assert.ok((await main.textContent('.chatListPanel')).includes(title));
        const rows = await shownRows(main);
        if (before) {
          const row = rows.find((r) => r.seq === before.seq);
          assert.ok(
            row && Math.abs(row.top - before.top) <= 2,
            `${JSON.stringify(before)} ${JSON.stringify(row)}`,
          );
        } else assert.equal(rows.at(-1).seq, 120);
      }
      assert.equal(app.windows.get('main').title, `velmora — ${SEED.acme.name}`);
    } finally {
      await app.close();
    }
  });

  it('a tooltip goes when its target is pressed or covered and comes back only after leaving', async () => {
    seedChats();
    const { app, main } = await open();
    try {
      await store(main, 's.getState().selectChat("dm");');
      await main.waitForSelector('.msgRow[data-seq="120"]');
      // The open tab's own button: pressing it moves nothing, so the pointer stays on it.
      const target = '.railTab[data-tab="chats"]';
      await main.hover(target);
      await main.waitForSelector('.pageTip', { state: 'visible' });
      assert.equal(await main.textContent('.pageTip'), await main.getAttribute(target, 'data-tip'));
      await main.mouse.down();
      await main.mouse.up();
      assert.equal(await main.locator('.pageTip').count(), 0);
      await main.waitForTimeout(900);
      assert.equal(await main.locator('.pageTip').count(), 0);

      await main.mouse.move(5, 500);
      await main.hover(target);
      await main.waitForSelector('.pageTip', { state: 'visible' });
      // A layer opened over the still pointer, as a viewer or popover does.
      await main.evaluate(() => {
        const cover = document.createElement('div');
        cover.style.cssText = 'position:fixed;inset:0;z-index:50;background:#0008';
        document.body.append(cover);
      });
      await main.waitForSelector('.pageTip', { state: 'detached' });
    } finally {
      await app.close();
    }
  });

  it('an upload shows one progress with a cancel, and a cancelled file is never sent', async () => {
    seedChats();
    const held = [];
    const { app, main } = await open({
      handlers: {
        upload_to_url: (_body, { headers }) =>
          new Promise((resolve) => held.push({ id: headers['x-up-id'], done: () => resolve(200) })),
      },
    });
    try {
      await store(main, 's.getState().selectChat("dm");');
      await main.waitForSelector('.msgRow[data-seq="120"]');
      await store(
        main,
        's.getState().sendFiles([new File([new Uint8Array(4096)], "depo.pdf", { type: "application/pdf" })]);',
      );
      await until(() => held.length === 1, 'the PUT');
      app.emitTo('main', 'upload:progress', { id: held[0].id, loaded: 1024, total: 4096 });
      const row = main.locator('.msgRow', { hasText: 'depo.pdf' });
      await row.locator('[role="progressbar"][aria-valuenow="25"]').waitFor();
      assert.equal(await main.locator('[role="progressbar"]').count(), 1);
      assert.equal(await namedOutsideList(main), 1);

      await row.locator('.cancelUpload').click();
      await row.waitFor({ state: 'detached' });
      held[0].done();
      await main.waitForTimeout(800);
      assert.equal(await namedOutsideList(main), 0);
      assert.ok(![...uploads.files.values()].some((f) => f.completed));
      assert.equal(workspace.conversations.messagesOf('dm').length, 120);
    } finally {
      await app.close();
    }
  });
});
