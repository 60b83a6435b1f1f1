// The conversation pane in Chromium against the workspace server: the virtualised list's
// opening position, paging back without moving, the unread divider, jumps, and the pill.
//   tests/netns/run node --test tests/e2e/conversation.test.mjs
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { store, until, useGround } from './ground.mjs';
import { signedInMain } from './harness.mjs';
import { SEED, workspace } from '../workspace/rest/index.mjs';

const ground = useGround({ port: 9963, controlPort: 9709 });
const HOST = ground.host;

const seqsShown = (page) =>
  page.$$eval('.msgRow', (rows) =>
    rows
      .filter((r) => {
        const b = r.getBoundingClientRect();
        const list = document.querySelector('.msgList').getBoundingClientRect();
        return b.bottom > list.top && b.top < list.bottom;
      })
      .map((r) => Number(r.getAttribute('data-seq'))),
  );
const loaded = (page) => store(page, 'return (s.getState().msgs.dm ?? []).map((m) => m.seq);');

describe('the message list', () => {
  it('opens at the end, pages back without moving and ends at the start of the history', async () => {
    workspace.reset();
    workspace.conversations.seed({ id: 'dm', members: ['u-ada', 'u-can'], count: 120, senderId: 'u-can' });
    const user = SEED.users[0];
    const { app, main } = await signedInMain({
      browser: ground.browser,
      url: ground.dev.url,
      host: HOST,
      email: user.email,
      password: SEED.password,
    });
    try {
      await until(
        () => store(main, 'return !s.getState().booting && s.getState().chats.length > 0;'),
        'the bootstrap',
      );
      await store(main, 's.getState().selectChat("dm");');
      await main.waitForSelector('.msgRow[data-seq="120"]');
      const seqs = await loaded(main);
      assert.deepEqual([seqs[0], seqs.at(-1), seqs.length], [71, 120, 50]);
      assert.equal((await seqsShown(main)).at(-1), 120);

      // At the top, the first row is measured before the older page arrives.
      const topBefore = await main.$eval('.msgList [data-virtuoso-scroller]', async (el) => {
        el.scrollTo({ top: 0 });
        for (let i = 0; i < 60 && !document.querySelector('.msgRow[data-seq="71"]'); i++)
          await new Promise((r) => window.requestAnimationFrame(r));
        return document.querySelector('.msgRow[data-seq="71"]').getBoundingClientRect().top;
      });
      await until(async () => (await loaded(main))[0] === 21, 'the older page');
      await main.waitForSelector('.msgRow[data-seq="71"]');
      // The former top row stays where it was.
      await main.waitForTimeout(300);
      const scrolled = await main.$eval('.msgList [data-virtuoso-scroller]', (el) => el.scrollTop);
      assert.ok(scrolled > 0);
      const rowTop = await main.$eval('.msgRow[data-seq="71"]', (r) => r.getBoundingClientRect().top);
      assert.ok(Math.abs(rowTop - topBefore) <= 2, `moved from ${topBefore} to ${rowTop}`);

      await main.$eval('.msgList [data-virtuoso-scroller]', (el) => el.scrollTo({ top: 0 }));
      await until(async () => (await loaded(main))[0] === 1, 'the first page');
      await main.$eval('.msgList [data-virtuoso-scroller]', (el) => el.scrollTo({ top: 0 }));
      await main.waitForSelector('text=Sohbetin başlangıcı');
      const calls = app.callsOf('api_fetch').length;
      await main.$eval('.msgList [data-virtuoso-scroller]', (el) => el.scrollTo({ top: 0 }));
      await main.waitForTimeout(500);
      assert.equal(app.callsOf('api_fetch').length, calls);

      // A jump to message 5 centres and flashes it, and it stays after the jump is cleared.
      await store(
        main,
        's.setState({ jump: { convId: "dm", msgId: a, query: "message", nonce: Date.now(), flashNonce: Date.now() } });',
        await store(main, 'return s.getState().msgs.dm.find((m) => m.seq === 5).id;'),
      );
      await main.waitForSelector('.msgRow[data-seq="5"] .msgBubble.flash');
      assert.equal(await main.$eval('.msgRow[data-seq="5"] mark', (m) => m.textContent), 'message');
      await main.waitForTimeout(5000);
      assert.ok((await seqsShown(main)).includes(5));
    } finally {
      await app.close();
    }
  });

  it('marks the first unread message, shows the pill for others while scrolled up and follows my own', async () => {
    workspace.reset();
    const conv = workspace.conversations.seed({
      id: 'dm',
      members: ['u-ada', 'u-can'],
      count: 120,
      senderId: 'u-can',
    });
    conv.members.get('u-ada').myLastReadSeq = 100;
    const user = SEED.users[0];
    const { app, main } = await signedInMain({
      browser: ground.browser,
      url: ground.dev.url,
      host: HOST,
      email: user.email,
      password: SEED.password,
    });
    try {
      await until(
        () => store(main, 'return !s.getState().booting && s.getState().chats.length > 0;'),
        'the bootstrap',
      );
      await store(main, 's.getState().selectChat("dm");');
      await main.waitForSelector('.msgRow[data-seq="120"]');
      await main.waitForSelector('.unreadDivider');
      assert.equal(await main.locator('.unreadDivider').count(), 1);
      assert.equal(await main.locator('.unreadDivider').textContent(), 'YENİ MESAJLAR');
      const next = await main.$eval('.unreadDivider', (d) =>
        d.closest('[data-index]').nextElementSibling?.querySelector('.msgRow')?.getAttribute('data-seq'),
      );
      assert.equal(next, '101');

      // Scrolled up: another user's message brings the pill and the view stays.
      await main.$eval('.msgList [data-virtuoso-scroller]', (el) => el.scrollBy({ top: -900 }));
      await main.waitForSelector('.scrollBottom');
      const add = (inbound, seq) =>
        store(
          main,
          `const st = s.getState();
           const m = { id: 'n' + a.seq, seq: a.seq, senderId: a.inbound ? 'u-can' : 'u-ada', in: a.inbound, text: 'yeni ' + a.seq,
                       time: '', sentAt: new Date(Date.UTC(2026, 0, 1) + a.seq * 60000).toISOString() };
           if (!a.inbound) m.state = 'sent';
           s.setState({ msgs: { ...st.msgs, dm: [...st.msgs.dm, m] } });`,
          { inbound, seq },
        );
      // A row on screen, and where it is: the view stays when it does not move.
      const onScreen = async () => {
        const seq = (await seqsShown(main))[0];
        const top = await main.$eval(`.msgRow[data-seq="${seq}"]`, (r) => r.getBoundingClientRect().top);
        return { seq, top };
      };
      await main.waitForTimeout(300);
      const before = await onScreen();
      await add(true, 121);
      await main.waitForSelector('.newMsgPill');
      assert.equal(await main.locator('.newMsgPill').textContent(), 'Yeni mesajlar');
      await main.waitForTimeout(300);
      const still = await main.$eval(
        `.msgRow[data-seq="${before.seq}"]`,
        (r) => r.getBoundingClientRect().top,
      );
      assert.ok(Math.abs(still - before.top) <= 2, `row ${before.seq} moved from ${before.top} to ${still}`);
      assert.equal(await main.locator('.msgRow[data-seq="121"]').count(), 0);

      await add(false, 122);
      await main.waitForSelector('.msgRow[data-seq="122"]');
      await until(async () => (await seqsShown(main)).at(-1) === 122, 'the end of the list');
      assert.equal(await main.locator('.newMsgPill').count(), 0);

      // The tool bar is compact while the pane is narrower than about 441 px.
      const tools = async (paneWidth) => {
        const extra = await main.evaluate(
          () => window.innerWidth - document.querySelector('.msgList').getBoundingClientRect().width,
        );
        await main.setViewportSize({ width: Math.round(paneWidth + extra), height: 800 });
        await main.waitForTimeout(200);
        return main.$eval('.msgRow[data-seq="122"]', (r) => r.querySelectorAll('.msgTool').length);
      };
      assert.equal(await tools(442), 5);
      assert.equal(await tools(440), 1);
    } finally {
      await app.close();
    }
  });
});
