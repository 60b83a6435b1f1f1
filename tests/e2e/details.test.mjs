// The details panel and the conversation dialogs in Chromium against the workspace server:
// what a member and an administrator may do, renaming, a refused leave and group creation,
// forwarding to a person without a conversation, adding members, and the read receipt row.
//   tests/netns/run node --test tests/e2e/details.test.mjs
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { store, until, useGround } from './ground.mjs';
import { signedInMain } from './harness.mjs';
import { SEED, workspace } from '../workspace/rest/index.mjs';
import { realtime } from '../workspace/realtime/index.mjs';

let app;
let main;
const ground = useGround({
  port: 9973,
  controlPort: 9719,
  prepare: signedIn,
  teardown: () => app?.close(),
});
const HOST = ground.host;

const requests = (method, path) =>
  ground.server.stats.requests.filter((r) => r.method === method && r.path.split('?')[0] === path);

async function openDetails(convId) {
  await store(main, 's.getState().selectChat(a); s.getState().setDetail(true);', convId);
  await main.waitForSelector('[data-qa="chat-details"]');
}

// The workspace's people and groups, and Ada signed in to them.
async function signedIn() {
  workspace.reset();
  workspace.addUser({
    tenant: 'acme',
    id: 'u-ivan',
    email: 'ivan@acme.test',
    name: 'Ivan Petrov',
    password: SEED.password,
  });
  const convs = workspace.conversations;
  convs.seed({ id: 'g-member', type: 'group', name: 'Destek', members: ['u-ada', 'u-can'] });
  convs.seed({
    id: 'g-admin',
    type: 'group',
    name: 'Satış',
    members: ['u-ada', 'u-can'],
    count: 1,
    senderId: 'u-can',
  });
  convs.seed({ id: 'g-small', type: 'group', name: 'Yalnız', members: ['u-ada'] });
  convs.seed({ id: 'dm-can', members: ['u-ada', 'u-can'], count: 1, senderId: 'u-ada' });
  convs.convs.get('g-admin').members.get('u-ada').role = 'admin';
  convs.convs.get('g-small').members.get('u-ada').role = 'admin';
  const peer = convs.convs.get('dm-can').members.get('u-can');
  peer.myLastDeliveredSeq = 1;
  peer.myLastReadSeq = 1;
  const user = SEED.users[0];
  // The test browser trusts the run's own CA for the realtime socket as the desktop does.
  ({ app, main } = await signedInMain({
    browser: ground.browser,
    url: ground.dev.url,
    host: HOST,
    email: user.email,
    password: SEED.password,
    contextOptions: { ignoreHTTPSErrors: true },
  }));
  await until(
    () => store(main, 'return !s.getState().booting && s.getState().chats.length >= 4;'),
    'the bootstrap',
  );
}

describe('the details panel', () => {
  it('shows a member no photo, pencil or member menu, but adding members', async () => {
    await openDetails('g-member');
    const panel = main.locator('[data-qa="chat-details"]');
    await panel.getByText('Destek', { exact: true }).waitFor();
    assert.equal(await panel.locator('[data-qa="group-photo"]').count(), 0);
    assert.equal(await panel.locator('[data-qa="rename"]').count(), 0);
    await panel.getByRole('tab', { name: 'Üyeler' }).click();
    await panel.locator('[data-qa="member-row"]').nth(1).waitFor();
    assert.equal(await panel.getByRole('button', { name: 'Üye işlemleri' }).count(), 0);
    await panel.locator('[data-qa="member-row"]').nth(1).click({ button: 'right' });
    assert.equal(await main.getByRole('menu').count(), 0);
    await panel.locator('[data-qa="add-members"]').click();
    await main.getByRole('dialog').getByText('Üye ekle').first().waitFor();
    await main.keyboard.press('Escape');
    await until(() => store(main, 'return s.getState().dialog === null;'), 'the dialog to close');
  });

  it('renames only to a trimmed name that differs', async () => {
    await openDetails('g-admin');
    const panel = main.locator('[data-qa="chat-details"]');
    const path = '/api/v1/conversations/g-admin';
    for (const typed of ['Satış', '   ']) {
      await panel.locator('[data-qa="rename"]').click();
      await panel.locator('[data-qa="rename-input"]').fill(typed);
      await panel.locator('[data-qa="rename-input"]').press('Enter');
    }
    await main.waitForTimeout(300);
    assert.equal(requests('PATCH', path).length, 0);
    await panel.locator('[data-qa="rename"]').click();
    await panel.locator('[data-qa="rename-input"]').fill('  Satış Ekibi ');
    await panel.locator('[data-qa="rename-input"]').press('Enter');
    await panel.locator('[data-qa="details-name"]', { hasText: 'Satış Ekibi' }).waitFor();
    assert.equal(requests('PATCH', path).length, 1);
    assert.equal(workspace.conversations.convs.get('g-admin').name, 'Satış Ekibi');
  });

  it('keeps the group listed and the panel open when the server refuses the leave', async () => {
    await openDetails('g-admin');
    workspace.conversations.addFault({
      method: 'POST',
      path: '/api/v1/conversations/g-admin/leave',
      status: 403,
      code: 'FORBIDDEN',
    });
    await main.locator('[data-qa="leave-group"]').click();
    await main.getByRole('dialog').getByText('Gruptan ayrıl', { exact: true }).click();
    await until(
      () => requests('POST', '/api/v1/conversations/g-admin/leave').length === 1,
      'the leave request',
    );
    await until(() => store(main, 'return !!s.getState().toast;'), 'the failure toast');
    assert.deepEqual(
      await store(
        main,
        'const st = s.getState(); return [st.chats.some((c) => c.id === "g-admin"), st.detailOpen, st.sel];',
      ),
      [true, true, 'g-admin'],
    );
    assert.equal(await main.locator('[data-qa="chat-details"]').count(), 1);
  });
});

describe('the conversation dialogs', () => {
  it('keeps a refused group creation on the info step with the server’s message', async () => {
    workspace.conversations.addFault({
      method: 'POST',
      path: '/api/v1/conversations',
      status: 403,
      code: 'FORBIDDEN',
    });
    await store(main, 's.getState().openDialog("newchat");');
    const dialog = main.getByRole('dialog');
    await dialog.locator('[data-qa="newchat-group"]').click();
    await dialog.getByText('Can Demir').click();
    await dialog.getByText('İleri', { exact: true }).click();
    await dialog.getByPlaceholder('Örn. Satış ekibi').fill('Depo');
    await dialog.getByText('Grubu oluştur', { exact: true }).click();
    await dialog.locator('[data-qa="group-error"]', { hasText: 'injected fault' }).waitFor();
    await dialog.getByText('Grup bilgileri').waitFor();
    await dialog.getByText('Yeniden dene', { exact: true }).waitFor();
    await main.keyboard.press('Escape');
    await until(() => store(main, 'return s.getState().dialog === null;'), 'the dialog to close');
  });

  it('forwards to a person without a conversation: creates it, then sends one forward', async () => {
    await store(main, 's.getState().selectChat("g-admin");');
    const src = await until(
      () => store(main, 'return s.getState().msgs["g-admin"]?.[0]?.id;'),
      'the source message',
    );
    await store(main, 's.getState().openDialog("forward", { srcMsgId: a, label: "message 1" });', src);
    const dialog = main.getByRole('dialog');
    await dialog.getByRole('textbox').fill('ivan');
    await dialog.getByText('Ivan Petrov').click();
    await dialog.getByText('Gönder', { exact: true }).click();
    const dm = await until(
      () =>
        [...workspace.conversations.convs.values()].find(
          (c) => c.type === 'direct' && c.members.has('u-ivan'),
        ),
      'the new direct conversation',
    );
    const sends = await until(() => {
      const list = realtime.server.received.filter(
        (r) => r.event === 'msg:send' && r.payload?.forwardOf === src,
      );
      return list.length ? list : null;
    }, 'the forward');
    await main.waitForTimeout(300);
    assert.equal(sends.length, 1);
    assert.equal(sends[0].payload.convId, dm.id);
  });

  it('adds members: never lists one, and preselects the workspace history default', async () => {
    await store(main, 's.getState().selectChat("g-small"); return s.getState().fetchMembers("g-small");');
    await store(main, 's.getState().openDialog("addmembers");');
    const dialog = main.getByRole('dialog');
    await dialog.getByText('Can Demir').waitFor();
    assert.equal(await dialog.getByText('Ada Yılmaz').count(), 0);
    assert.equal(await dialog.getByLabel('Tüm geçmiş').isChecked(), true);
    await dialog.getByText('Can Demir').click();
    await dialog.getByText('Ekle', { exact: true }).click();
    await until(() => store(main, 'return s.getState().dialog === null;'), 'the dialog to close');
    assert.ok(workspace.conversations.convs.get('g-small').members.has('u-can'));
    await store(main, 's.getState().openDialog("addmembers");');
    await dialog.getByText('Ivan Petrov').waitFor();
    assert.equal(await dialog.getByText('Can Demir').count(), 0);
    await main.keyboard.press('Escape');
  });

  it('fades the read row with "—" while read receipts are off', async () => {
    await store(
      main,
      's.getState().applySettings({ readReceipts: false }); s.getState().selectChat("dm-can");',
    );
    const msg = await until(() => store(main, 'return s.getState().msgs["dm-can"]?.[0];'), 'the message');
    await store(main, 's.getState().openMsgInfo(a);', msg);
    const row = main.locator('[data-qa="receipt-read"]');
    await row.waitFor();
    assert.equal(await row.getAttribute('data-reached'), 'false');
    assert.match(await row.textContent(), /—$/);
    assert.equal(await main.locator('[data-qa="receipt-sent"]').getAttribute('data-reached'), 'true');
    await main.keyboard.press('Escape');
  });
});
