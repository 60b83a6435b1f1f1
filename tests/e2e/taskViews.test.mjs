// The task, activity and directory views in Chromium against the workspace server: the task
// strip and new-task popover, my tasks across conversations with its keys, the activity feed and
// a directory of 450 people. Ada creates; Can is the other user (creator of a task Ada may not
// delete, author of a mention). Weekdays come from Playwright's clock.
//   tests/netns/run node --test tests/e2e/taskViews.test.mjs
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { store, until, useGround } from './ground.mjs';
import { signedInMain } from './harness.mjs';
import { SEED, workspace } from '../workspace/rest/index.mjs';

const ground = useGround({ port: 10473, controlPort: 10479 });
const HOST = ground.host;
const ORIGIN = `https://${HOST}`;

async function post(path, body, token) {
  const headers = { 'content-type': 'application/json' };
  if (token) headers.authorization = `Bearer ${token}`;
  const res = await globalThis.fetch(ORIGIN + path, {
    method: 'POST',
    headers,
    body: JSON.stringify(body ?? {}),
  });
  const text = await res.text();
  return { status: res.status, json: text ? JSON.parse(text) : undefined };
}
async function tokenOf(email) {
  const res = await post('/api/v1/auth/login', {
    email,
    password: SEED.password,
    device: { platform: 'windows' },
  });
  return res.json.tokens.accessToken;
}
const serverTasks = async () => (await (await globalThis.fetch(`${ORIGIN}/__control/tasks`)).json()).tasks;

const requests = (app, method, pattern) =>
  app.callsOf('api_fetch').filter((c) => c.args.method === method && pattern.test(c.args.url));

// The page's socket goes straight to the server (no native bridge), so the browser must accept
// the test network's certificate.
async function signedInAda({ contextOptions = {}, ...options } = {}) {
  const user = SEED.users[0];
  const signed = await signedInMain({
    contextOptions: { ignoreHTTPSErrors: true, ...contextOptions },
    browser: ground.browser,
    url: ground.dev.url,
    host: HOST,
    email: user.email,
    password: SEED.password,
    ...options,
  });
  await until(
    () =>
      store(
        signed.main,
        'return !s.getState().booting && s.getState().conn === "connected" && s.getState().chats.length > 0;',
      ),
    'the bootstrap',
  ).catch(async (e) => {
    const st = await store(
      signed.main,
      'const g = s.getState(); return { booting: g.booting, conn: g.conn, chats: g.chats.length, authed: g.authed };',
    );
    const log = [...(signed.app.console.get('main') ?? [])].slice(-15);
    throw new Error(`${e.message}: ${JSON.stringify(st)} ${JSON.stringify(log)}`);
  });
  return signed;
}

beforeEach(async () => {
  workspace.reset();
  await post('/__control/tasks/reset');
  await post('/__control/tasks/policy', { tenant: 'acme', tasksEnabled: true });
  workspace.conversations.seed({
    id: 'g1',
    type: 'group',
    name: 'Satış',
    members: ['u-ada', 'u-can'],
    count: 3,
    senderId: 'u-can',
  });
  workspace.conversations.seed({ id: 'dm', members: ['u-ada', 'u-can'], count: 2, senderId: 'u-can' });
});

describe('the task strip and the new-task popover', () => {
  it('shows no strip without tasks, creates one task on a double Enter, and asks for the tasks once', async () => {
    const { app, main } = await signedInAda();
    try {
      // 2026-06-05 is a Friday.
      await main.clock.setFixedTime(new Date(2026, 5, 5, 10));
      await store(main, 's.getState().selectChat("g1");');
      await until(() => requests(app, 'GET', /conversations\/g1\/tasks/).length === 1, 'the first task list');
      await main.waitForTimeout(300);
      assert.equal(await main.locator('[data-testid="task-strip"]').count(), 0);

      await store(main, 's.getState().newTaskForSelected();');
      const popover = main.locator('[data-testid="new-task-popover"]');
      await popover.waitFor();
      const chips = await popover.locator('button[aria-pressed]').allTextContents();
      assert.deepEqual(chips.slice(chips.indexOf('Bugün'), chips.indexOf('Tarih seç')), [
        'Bugün',
        'Yarın',
        'Gelecek hafta · Pzt',
      ]);

      // During the flash after a reconnection, create stays disabled and Enter sends nothing.
      await store(main, 's.getState().setConn("flash");');
      await popover.locator('input').fill('Teklifi gönder');
      await popover.locator('input').press('Enter');
      assert.equal(await popover.getByText('Görev oluştur').isDisabled(), true);
      await store(main, 's.getState().setConn("connected");');
      await popover.getByText('Bugün', { exact: true }).click();
      await popover.locator('input').press('Enter');
      await popover
        .locator('input')
        .press('Enter')
        .catch(() => {});
      const strip = main.locator('[data-testid="task-strip"]');
      await strip.waitFor();
      assert.match(await strip.textContent(), /Görevler · 1/);
      assert.match(await strip.textContent(), /Teklifi gönder/);
      assert.equal(await strip.locator('[data-testid="due-chip"]').textContent(), 'Bugün');
      assert.equal(requests(app, 'POST', /conversations\/g1\/tasks$/).length, 1);
      assert.equal((await serverTasks()).length, 1);

      // Away and back: no further request for the tasks (the creation's own system message may
      // have invalidated them once already).
      await main.waitForTimeout(1000);
      const asked = requests(app, 'GET', /conversations\/g1\/tasks/).length;
      await store(main, 's.getState().selectChat("dm");');
      await main.waitForTimeout(400);
      await store(main, 's.getState().selectChat("g1");');
      await strip.waitFor();
      await main.waitForTimeout(400);
      assert.equal(requests(app, 'GET', /conversations\/g1\/tasks/).length, asked);
    } finally {
      await app.close();
    }
  });
});

async function makeTask(token, convId, title, extra = {}) {
  const res = await post(
    `/api/v1/conversations/${convId}/tasks`,
    { clientTaskId: `k-${title}`, title, assigneeUserId: 'u-ada', ...extra },
    token,
  );
  assert.equal(res.status, 201, JSON.stringify(res.json));
  return res.json;
}

describe('my tasks', () => {
  it('groups tasks across conversations and follows the keys; a forbidden delete comes back', async () => {
    const ada = await tokenOf('ada@acme.test');
    const can = await tokenOf('can@acme.test');
    await makeTask(ada, 'g1', 'Fiyat listesi', { dueDate: '2026-06-05' });
    const cans = await makeTask(can, 'g1', 'Sözleşme', { dueDate: '2026-06-08' });
    await makeTask(ada, 'dm', 'Kargo takibi');
    const { app, main } = await signedInAda();
    try {
      await main.clock.setFixedTime(new Date(2026, 5, 5, 10));
      await store(main, 's.getState().setTab("tasks");');
      const cards = main.locator('[data-testid="my-task"]');
      await until(async () => (await cards.count()) === 3, 'three tasks');
      const order = () =>
        cards.evaluateAll((els) =>
          els.map(
            (e) =>
              e.querySelector('[data-testid="my-task-who"]')?.closest('[data-testid="my-task"]').textContent,
          ),
        );
      const titles = await cards.evaluateAll((els) => els.map((e) => e.getAttribute('data-task-id')));
      assert.equal((await main.locator('[data-testid="task-group-head"]').allTextContents()).length, 2);
      assert.match((await order())[1], /Can Demir → Ben/);
      const current = () => main.locator('[aria-current="true"]').getAttribute('data-task-id');

      await main.keyboard.press('ArrowUp');
      assert.equal(await current(), titles[2]);
      await main.keyboard.press('ArrowDown');
      assert.equal(await current(), titles[2]);

      // Space completes the first task, selects the next, and a ghost keeps the place for 5 s.
      await main.keyboard.press('k');
      await main.keyboard.press('k');
      assert.equal(await current(), titles[0]);
      await main.keyboard.press(' ');
      assert.equal(await current(), titles[1]);
      await main.locator('[data-testid="my-task-ghost"]').waitFor();
      await until(
        () => requests(app, 'POST', new RegExp(`tasks/${titles[0]}/status$`)).length === 1,
        'the status change',
      );
      await main.locator('[data-testid="my-task-ghost"]').waitFor({ state: 'detached', timeout: 7000 });
      assert.equal(await cards.count(), 2);

      // Deleting Can's task is refused: it comes back with the server's reason.
      await main.locator(`[data-task-id="${cans.id}"]`).click({ button: 'right' });
      await main.getByRole('menuitem', { name: 'Görevi sil' }).click();
      // The confirmation dialog is drawn by another view; this is its confirm button.
      await store(main, 'const c = s.getState().confirm; s.getState().closeConfirm(); return c.onConfirm();');
      await main.getByText('Bu görevi yalnız oluşturan silebilir').waitFor();
      await until(async () => (await cards.count()) === 2, 'the task back');

      // Enter opens the task's conversation on its tasks tab with the card highlighted.
      await main.keyboard.press('Enter');
      await until(() => store(main, 'return s.getState().tab === "chats";'), 'the conversation');
      const opened = await store(
        main,
        'const g = s.getState(); return { sel: g.sel, detailOpen: g.detailOpen, tab: g.detailInitialTab, highlight: g.taskHighlight?.taskId };',
      );
      assert.deepEqual(opened, { sel: 'g1', detailOpen: true, tab: 'tasks', highlight: cans.id });

      // A task deleted meanwhile gives the notice instead.
      const gone = await store(main, 'return s.getState().taskGoneNotice;');
      await store(main, 's.getState().openTasksPanel("g1", "no-such-task");');
      await until(
        async () => (await store(main, 'return s.getState().taskGoneNotice;')) === gone + 1,
        'the notice',
      );
    } finally {
      await app.close();
    }
  });
});

async function socketOf(token) {
  const { io } = await import('socket.io-client');
  const socket = io(ORIGIN, {
    auth: { token, protocol: 1 },
    transports: ['websocket'],
    reconnection: false,
    forceNew: true,
  });
  await new Promise((resolve, reject) => {
    socket.once('conn:ready', resolve);
    socket.once('connect_error', reject);
  });
  return socket;
}

describe('activity', () => {
  it('previews, filters, live rows from the other user and mark-all-read in one request', async () => {
    workspace.conversations.seed({
      id: 'g2',
      type: 'group',
      name: 'Destek',
      members: ['u-ada', 'u-can'],
      count: 1,
      senderId: 'u-ada',
    });
    // A reaction to a message this device has neither loaded nor cached.
    await post('/__control/people/activity', {
      userId: 'u-ada',
      verb: 'reaction',
      emoji: '🎉',
      convId: 'g1',
      messageId: 'm-nowhere',
      actorIds: ['u-can'],
    });
    const can = await socketOf(await tokenOf('can@acme.test'));
    const { app, main } = await signedInAda();
    try {
      await store(main, 's.getState().setTab("activity");');
      const rows = main.locator('[data-testid="activity-row"]');
      await rows.first().waitFor();
      assert.equal(await rows.count(), 1);
      await until(
        async () =>
          (await rows.first().locator('[data-testid="activity-second"]').textContent()) ===
          'Satış · Bir mesaj',
        'the generic preview',
      );

      await main.getByRole('tab', { name: 'Bahsetmeler' }).click();
      await main.getByText('Sizden bahseden yok').waitFor();
      await main.getByRole('tab', { name: 'Tümü' }).click();
      await rows.first().waitFor();

      // Can mentions Ada and reacts to her message: both rows arrive through activity:update.
      // Away from the window they stay unseen, so the mark-all button shows.
      await store(main, 's.getState().setWindowFocused(false);');
      const sent = await can.timeout(5000).emitWithAck('msg:send', {
        convId: 'g1',
        clientMessageId: 'cm-mention',
        body: '@Ada Yılmaz bakar mısın',
        mentions: [{ userId: 'u-ada', name: 'Ada Yılmaz' }],
      });
      assert.equal(sent.ok, true, JSON.stringify(sent));
      const adas = workspace.conversations.messagesOf('g2')[0];
      const reacted = await can
        .timeout(5000)
        .emitWithAck('msg:react', { convId: 'g2', messageId: adas.id, emoji: '👍', op: 'add' });
      assert.equal(reacted.ok, true);
      await until(async () => (await rows.count()) === 3, 'the live rows');
      const heads = await main.locator('[data-testid="activity-headline"]').allTextContents();
      assert.ok(heads.includes('Can Demir sizden bahsetti'), heads.join(' | '));
      assert.ok(heads.includes('Can Demir iletinize tepki verdi'), heads.join(' | '));
      await until(
        async () => (await main.locator('[data-testid="activity-dot"]').count()) === 3,
        'three unread dots',
      );

      await main.getByText('Tümünü okundu yap').click();
      await until(async () => (await main.locator('[data-testid="activity-dot"]').count()) === 0, 'no dot');
      const reads = requests(app, 'POST', /me\/activity\/read$/);
      assert.equal(reads.length, 1);
      assert.deepEqual(JSON.parse(reads[0].args.body), { all: true });
    } finally {
      can.close();
      await app.close();
    }
  });
});

describe('directory', () => {
  it('lists 450 people from three pages, searches name or department, and copies an e-mail', async () => {
    const depts = ['Muhasebe', 'IT', 'Satış'];
    const people = Array.from({ length: 449 }, (_, i) => ({
      name: `Kişi ${String(i + 1).padStart(3, '0')}`,
      title: 'Personel',
      department: depts[i % 3],
      extension: String(1000 + i),
      location: 'İstanbul',
      email: `kisi${i + 1}@acme.test`,
    }));
    await post('/__control/people/directory', {
      people: [...people, { name: 'Irina Petrova', department: 'IT', email: 'irina@acme.test' }],
    });
    const { app, main } = await signedInAda({
      contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] },
    });
    try {
      await store(main, 's.getState().setTab("directory");');
      await until(() => store(main, 'return s.getState().directory.length >= 450;'), 'the whole directory');
      assert.equal(requests(app, 'GET', /\/directory/).length, 3);
      const search = main.getByPlaceholder('Ad veya departman ara');
      const names = () => main.locator('[data-testid="dir-row"]').allTextContents();

      await search.fill('muhasebe');
      await until(
        async () => (await names()).length > 0 && (await names()).every((n) => /Kişi/.test(n)),
        'the Muhasebe people',
      );
      assert.ok(
        (await store(main, 'return s.getState().directory.filter((p) => p.dept === "Muhasebe").length;')) ===
          150,
      );
      await search.fill('irina');
      await until(async () => (await names()).length === 1, 'Irina');
      await search.fill('it');
      await until(async () => (await names()).some((n) => n.includes('Irina Petrova')), 'the IT department');

      await main
        .locator('[data-testid="dir-row"]')
        .filter({ hasText: 'Irina Petrova' })
        .click({ button: 'right' });
      await main.getByRole('menuitem', { name: 'E-posta adresini kopyala' }).click();
      await main.getByText('E-posta adresi kopyalandı').waitFor();
      assert.equal(await main.evaluate(() => globalThis.navigator.clipboard.readText()), 'irina@acme.test');
    } finally {
      await app.close();
    }
  });

  it('with the directory failed, a typed text shows the no-result line', async () => {
    const { app, main } = await signedInAda();
    try {
      await store(
        main,
        's.setState({ directory: [], dirState: "error" }); s.getState().setTab("directory");',
      );
      await main.getByText('Rehber yüklenemedi').waitFor();
      await main.getByPlaceholder('Ad veya departman ara').fill('x');
      await main.getByText('"x" için sonuç yok').waitFor();
    } finally {
      await app.close();
    }
  });
});

describe('the tasks tab of the details panel', () => {
  it('fades, completes and undoes; does nothing offline; a refused delete comes back; highlight and gone notice', async () => {
    const ada = await tokenOf('ada@acme.test');
    const can = await tokenOf('can@acme.test');
    const mine = await makeTask(ada, 'g1', 'Fiyat listesi', { dueDate: '2026-06-05' });
    const cans = await makeTask(can, 'g1', 'Sözleşme');
    const { app, main } = await signedInAda();
    try {
      await main.clock.setFixedTime(new Date(2026, 5, 5, 10));
      await store(main, 's.getState().openTasksPanel("g1");');
      const tab = main.locator('[data-testid="conversation-tasks"]');
      const card = (id) => tab.locator(`[data-testid="task-card"][data-task-id="${id}"]`);
      await card(cans.id).waitFor();
      const statusPosts = () => requests(app, 'POST', /\/status$/).length;

      // Offline the checkbox does nothing.
      await store(main, 's.getState().setConn("reconnecting");');
      await card(mine.id).getByRole('checkbox').click();
      await main.waitForTimeout(500);
      assert.equal(await card(mine.id).evaluate((el) => el.style.opacity), '1');
      assert.equal(statusPosts(), 0);
      await store(main, 's.getState().setConn("connected");');

      await card(mine.id).getByRole('checkbox').click();
      assert.equal(await card(mine.id).evaluate((el) => el.style.opacity), '0');
      const undo = tab.locator('[data-testid="task-undo"]');
      await undo.waitFor();
      assert.match(await undo.textContent(), /Görev tamamlandı/);
      assert.equal(statusPosts(), 1);
      await tab.getByText(/TAMAMLANAN/).click();
      await card(mine.id).waitFor();
      await undo.getByText('Geri al').click();
      await until(() => statusPosts() === 2, 'the reopening');
      await until(
        async () =>
          (await tab.locator('[data-testid="task-card"]').first().getAttribute('data-task-id')) === mine.id,
        'the task back first',
      );

      // Can's task: only its creator may delete it.
      await card(cans.id).click({ button: 'right' });
      await main.getByRole('menuitem', { name: 'Görevi sil' }).click();
      await main.getByRole('dialog').getByText('Görevi sil', { exact: true }).last().click();
      await main.getByText('Bu görevi yalnız oluşturan silebilir').waitFor();
      await card(cans.id).waitFor();

      await store(main, 's.getState().openTasksPanel("g1", a);', mine.id);
      await until(
        async () => (await card(mine.id).getAttribute('data-highlight')) === 'true',
        'the highlight',
      );
      await until(
        async () => (await card(mine.id).getAttribute('data-highlight')) === null,
        'the highlight gone',
        8000,
      );

      await store(main, 's.getState().openTasksPanel("g1", "no-such-task");');
      await tab.getByText('Bu görev silindi').waitFor();
      await tab.getByText('Bu görev silindi').waitFor({ state: 'detached', timeout: 6000 });
    } finally {
      await app.close();
    }
  });
});
