// Ada's and Can's main pages (the main store and the realtime glue from ui/, run in Node) against
// the local workspace server: sending, forwarding, editing, reacting, deleting for everyone,
// typing, groups and leaving, directory paging and the activity feed.
//   tests/netns/run node --test tests/workspace/store-actions.test.mjs
import 'fake-indexeddb/auto';
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';

import { realtime } from './realtime/index.mjs';
import { workspace } from './rest/index.mjs';
import { received, until, useMainPages, useWorkspaceServer } from './mainPages.mjs';

const ws = useWorkspaceServer({ port: 10443, controlPort: 10499 });
const HOST = ws.host;
const user = useMainPages(HOST);

beforeEach(() => {
  workspace.reset();
  globalThis.localStorage.clear();
  realtime.server.received.length = 0;
  workspace.conversations.seed({ id: 'dm', members: ['u-ada', 'u-can'], count: 2, senderId: 'u-can' });
  const g = workspace.conversations.seed({
    id: 'g',
    type: 'group',
    name: 'Ekip',
    members: ['u-ada', 'u-can'],
    count: 1,
    senderId: 'u-ada',
  });
  g.members.get('u-ada').role = 'admin';
  for (const c of workspace.conversations.convs.values())
    for (const m of c.members.values()) m.myLastReadSeq = workspace.conversations.lastSeq(c.id);
});

describe('own messages between two main pages', () => {
  it('a message sent while reconnecting is queued, then gets its seq and tick; edit, reaction and deletion reach Can', async () => {
    const ada = await user('ada@acme.test');
    const can = await user('can@acme.test');
    ada.state().selectChat('dm');
    can.state().selectChat('dm');
    await until(() => ada.msgs('dm').length === 2 && can.msgs('dm').length === 2, 'history');
    ada.state().setConn('reconnecting');
    ada.state().sendMessage('Merhaba Can');
    const mine = ada.msgs('dm').at(-1);
    assert.equal(mine.state, 'queued');
    assert.equal(ada.chat('dm').last, 'You: Merhaba Can');
    const acked = await until(
      () => ada.msgs('dm').find((m) => m.cmid === mine.cmid && m.seq === 3),
      'the ack',
    );
    assert.ok(['sent', 'delivered', 'read'].includes(acked.state));
    await until(() => can.msgs('dm').some((m) => m.seq === 3 && m.text === 'Merhaba Can'), 'Can gets it');

    assert.equal(await ada.state().editMessage('dm', acked.id, 'Merhaba Can!'), true);
    await until(() => can.msgs('dm').find((m) => m.seq === 3)?.text === 'Merhaba Can!', 'the edit');

    await can.state().reactToMessage('dm', acked.id, '👍');
    await until(() => ada.msgs('dm').find((m) => m.seq === 3)?.reactions?.[0]?.count === 1, 'the reaction');
    assert.deepEqual(can.msgs('dm').find((m) => m.seq === 3).reactions, [
      { emoji: '👍', count: 1, mine: true },
    ]);

    await ada.state().deleteForEveryone('dm', acked.id);
    assert.equal(ada.chat('dm').last, 'You: This message was deleted');
    await until(() => can.msgs('dm').find((m) => m.seq === 3)?.deletedAt, 'the deletion');
  });

  it('a refused deletion leaves the message and says why', async () => {
    const ada = await user('ada@acme.test');
    ada.state().selectChat('dm');
    await until(() => ada.msgs('dm').length === 2, 'history');
    const theirs = ada.msgs('dm')[0];
    // Can's message, shown to Ada as if it were hers: the server still refuses.
    ada.store.appStore.setState((s) => ({
      msgs: { ...s.msgs, dm: s.msgs.dm.map((m) => (m.id === theirs.id ? { ...m, in: false } : m)) },
    }));
    await ada.state().deleteForEveryone('dm', theirs.id);
    assert.equal(ada.state().toast, 'You can only delete your own message for everyone');
    assert.equal(ada.msgs('dm')[0].deletedAt, undefined);
  });

  it('forwarding to two conversations sends two msg:send with forwardOf', async () => {
    const ada = await user('ada@acme.test');
    ada.state().selectChat('dm');
    await until(() => ada.msgs('dm').length === 2, 'history');
    const src = ada.msgs('dm')[1];
    ada.state().openDialog('forward', { srcMsgId: src.id, text: src.text, label: src.text });
    ada.state().forwardTo(['dm', 'g']);
    assert.equal(ada.chat('g').last, `You: ${src.text}`);
    await until(() => received('msg:send', 'u-ada').length === 2, 'two sends');
    assert.deepEqual(
      received('msg:send', 'u-ada').map((p) => [p.convId, p.type, p.forwardOf, p.body]),
      [
        ['dm', 'text', src.id, src.text],
        ['g', 'text', src.id, src.text],
      ],
    );
    assert.equal(ada.msgs('g').at(-1).forwardedFrom, 'Can Demir');
  });

  it('typing starts on a keystroke, stops on send, and reaches Can', async () => {
    const ada = await user('ada@acme.test');
    const can = await user('can@acme.test');
    ada.state().selectChat('dm');
    ada.state().notifyTyping();
    await until(() => (can.state().typing.dm ?? []).length > 0, 'typing shown');
    ada.state().sendMessage('tamam');
    await until(() => received('typing:stop', 'u-ada').length === 1, 'typing:stop');
  });
});

describe('groups, directory and activity', () => {
  it('leaving fails while the server answers 500 and succeeds after', async () => {
    const can = await user('can@acme.test');
    await until(() => can.chat('g'), 'the group');
    await globalThis.fetch(`https://${HOST}/__control/conversations/fault`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ method: 'POST', path: '/api/v1/conversations/g/leave', status: 500 }),
    });
    await can.state().leaveGroup('g');
    assert.ok(can.chat('g'));
    assert.match(can.state().toast, /^Gruptan ayrılınamadı — /);
    await can.state().leaveGroup('g');
    assert.equal(can.chat('g'), undefined);
    assert.equal(can.state().msgs.g, undefined);
  });

  it('creating a group, the last administrator and a member removal', async () => {
    const ada = await user('ada@acme.test');
    await ada.state().createGroup('Yeni Ekip', ['u-can']);
    const id = ada.state().sel;
    assert.equal(ada.chat(id).name, 'Yeni Ekip');
    await ada.state().demoteGroupAdmin(id, 'u-ada');
    assert.equal(ada.state().toast, 'Grup yöneticisiz kalamaz — önce başka bir yönetici atayın');
    await ada.state().removeGroupMember(id, 'u-can');
    assert.deepEqual(
      ada.state().groupMembers[id].map((m) => m.userId),
      ['u-ada'],
    );
  });

  it('a directory of 450 people loads in three requests without me', async () => {
    await globalThis.fetch(`https://${HOST}/__control/people/directory`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ count: 449 }),
    });
    const ada = await user('ada@acme.test');
    await until(() => ada.state().dirState === 'loaded' && ada.state().directory.length === 450, 'directory');
    const before = ws.server.stats?.requests?.length;
    await ada.state().refreshDirectory();
    assert.equal(ada.state().directory.length, 450);
    assert.ok(!ada.state().directory.some((p) => p.userId === 'u-ada'));
    if (before !== undefined) {
      const asked = ws.server.stats.requests
        .slice(before)
        .filter((r) => r.path.startsWith('/api/v1/directory'));
      assert.equal(asked.length, 3);
    }
  });

  it('a mention makes an activity row on Can’s page with the unread count from the server', async () => {
    const ada = await user('ada@acme.test');
    const can = await user('can@acme.test');
    ada.state().selectChat('g');
    ada.state().sendMessage('@Can bakar mısın', [{ userId: 'u-can', offset: 0, length: 4 }]);
    await until(() => can.state().activityRows.length === 1, 'the row');
    assert.deepEqual(can.state().activityRows[0].actorNames, ['Ada Yılmaz']);
    await until(() => can.state().activityUnread === 1, 'the count');
    await can.state().markAllActivityRead();
    assert.ok(can.state().activityRows[0].readAt);
  });
});
