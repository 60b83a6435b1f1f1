// Two main pages, Ada and Can, each with the main store and the realtime glue (ui/, run in Node
// as the `main` page) against the local workspace server: new messages, receipts moving the
// sender's ticks, reading reported while the chat is open, and a catch-up after withheld pushes.
//   tests/netns/run node --test tests/workspace/realtime-glue.test.mjs
import 'fake-indexeddb/auto';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { beforeEach, describe, it } from 'node:test';

import { realtime } from './realtime/index.mjs';
import { workspace } from './rest/index.mjs';
import { received, until, useMainPages, useWorkspaceServer } from './mainPages.mjs';

const { host: HOST } = useWorkspaceServer({ port: 10243, controlPort: 10299 });
/** A signed-in main page of its own desktop; its message notifications are recorded. */
const user = useMainPages(HOST, {
  prepare: (page, { store }) => {
    const notified = [];
    store.configureStore({
      notifications: { notifyMessage: async (chat, message) => void notified.push([chat.id, message.seq]) },
    });
    return { notified };
  },
});

async function send(from, convId, body) {
  await from.glue.socketSendMessage({
    conversationId: convId,
    clientMessageId: randomUUID(),
    type: 'text',
    body,
  });
}

beforeEach(() => {
  workspace.reset();
  globalThis.localStorage.clear();
  realtime.server.received.length = 0;
  workspace.conversations.seed({ id: 'dm', members: ['u-ada', 'u-can'], count: 2, senderId: 'u-ada' });
  // Both have read what was there before.
  for (const m of workspace.conversations.convs.get('dm').members.values()) m.myLastReadSeq = 2;
});

describe('realtime glue between two main pages', () => {
  it('an unfocused reader gets unread and a notification; opening the chat turns the sender’s tick to "read"', async () => {
    const ada = await user('ada@acme.test');
    const can = await user('can@acme.test');
    can.state().setWindowFocused(false);
    await ada.state().loadMessages('dm');

    await send(ada, 'dm', 'Depo sayımı bitti mi?');
    await until(() => can.chat('dm')?.unread === 1, 'Can’s unread count');
    assert.deepEqual(can.notified, [['dm', 3]]);
    await until(() => received('msg:delivered', 'u-can').length === 1, 'the delivery report');
    assert.deepEqual(received('msg:delivered', 'u-can'), [{ convId: 'dm', upToSeq: 3 }]);
    const mine = () => ada.state().msgs.dm?.find((m) => m.seq === 3);
    await until(() => mine()?.state === 'delivered', 'Ada’s "delivered" tick');
    assert.equal(
      ada.state().msgs.dm.filter((m) => m.seq === 3).length,
      1,
      'the sender keeps one copy of her message',
    );

    can.state().setWindowFocused(true);
    can.state().selectChat('dm');
    await until(() => mine()?.state === 'read', 'Ada’s "read" tick');
    assert.ok(mine().readAt);
    assert.deepEqual(received('msg:read', 'u-can'), [{ convId: 'dm', upToSeq: 3 }]);
    assert.equal(can.chat('dm').unread, 0);
    assert.equal(workspace.conversations.convs.get('dm').members.get('u-can').myLastReadSeq, 3);
  });

  it('with the chat open and focused, three messages caught up after withheld pushes are read at once', async () => {
    const ada = await user('ada@acme.test');
    const can = await user('can@acme.test');
    can.state().setWindowFocused(true);
    can.state().selectChat('dm');
    await until(() => (can.state().msgs.dm ?? []).length === 2, 'Can’s history');
    realtime.server.received.length = 0;

    realtime.server.withholdNew('dm', 2);
    for (const text of ['bir', 'iki', 'üç']) await send(ada, 'dm', text);
    await until(() => can.chat('dm')?.lastSeq === 5, 'the catch-up');
    await until(() => received('msg:read', 'u-can').length > 0, 'the read report');
    assert.equal(can.chat('dm').unread, 0);
    assert.deepEqual(
      can.state().msgs.dm.map((m) => m.seq),
      [1, 2, 3, 4, 5],
    );
    assert.deepEqual(received('msg:delivered', 'u-can'), [{ convId: 'dm', upToSeq: 5 }]);
    assert.deepEqual(received('msg:read', 'u-can'), [{ convId: 'dm', upToSeq: 5 }]);
    assert.deepEqual(can.notified, []);
  });
});
