// The workspace server's realtime side of conversations: messages to every member's sockets,
// receipts per user and as group summaries, the read position to the reader's other sockets,
// withheld pushes, member removal and the removed-conversation sync:
//   tests/netns/run node --test tests/workspace/receipts.test.mjs
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';

import { call as jsonCall, eventsOf as of, until, useRealtimeServer } from './mainPages.mjs';
import { realtime } from './realtime/index.mjs';
import { workspace } from './rest/index.mjs';

const { origin: ORIGIN, tokenOf, connect } = useRealtimeServer({ port: 9343, controlPort: 9899 });
const call = (path, token) => jsonCall(`${ORIGIN}/api/v1${path}`, { token });
const send = (s, convId, body, clientMessageId = `${Math.random()}`) =>
  s.timeout(5000).emitWithAck('msg:send', { convId, clientMessageId, type: 'text', body });

beforeEach(() => {
  workspace.reset();
  workspace.conversations.seed({ id: 'dm', members: ['u-ada', 'u-can'] });
  workspace.conversations.seed({ id: 'g', type: 'group', name: 'Ekip', members: ['u-ada', 'u-can'] });
});

describe('realtime conversations', () => {
  it('a message reaches every member socket, the sender’s own after its acknowledgement', async () => {
    const [ada, can] = [await tokenOf('ada@acme.test'), await tokenOf('can@acme.test')];
    const a = await connect(ada);
    const [c1, c2] = [await connect(can), await connect(can)];
    const ack = await send(a, 'dm', 'merhaba');
    assert.equal(ack.ok, true);
    assert.equal(of(a, 'msg:new').length, 0);
    await until(() => of(a, 'msg:new').length === 1 && of(c2, 'msg:new').length === 1, 'the copies');
    assert.deepEqual(of(c1, 'msg:new')[0], of(a, 'msg:new')[0]);
    assert.deepEqual(of(c1, 'msg:new')[0].extraData, { senderName: 'Ada Yılmaz' });
  });

  it('a reply carries the message it quotes, live and in the history, as the client reads them', async () => {
    const [ada, can] = [await tokenOf('ada@acme.test'), await tokenOf('can@acme.test')];
    const a = await connect(ada);
    const c = await connect(can);
    const first = (await send(a, 'dm', 'merhaba')).data.message;
    const mentions = [{ userId: 'u-ada', offset: 0, length: 4 }];
    const reply = await c.timeout(5000).emitWithAck('msg:send', {
      convId: 'dm',
      clientMessageId: 'r-1',
      type: 'text',
      body: '@Ada selam',
      replyTo: first.id,
      mentions,
    });
    assert.equal(reply.ok, true);
    const quote = { messageId: first.id, type: 'text', senderName: 'Ada Yılmaz', preview: 'merhaba' };
    const pushed = (cmid) => of(a, 'msg:new').find((m) => m.clientMessageId === cmid);
    await until(() => pushed('r-1'), 'the reply');
    const live = pushed('r-1');
    assert.equal(live.replyTo, first.id);
    assert.deepEqual(live.extraData, { senderName: 'Can Demir', mentions, replyPreview: quote });
    const history = await call('/conversations/dm/messages', ada);
    const stored = history.json.items.find((m) => m.clientMessageId === 'r-1');
    assert.deepEqual([stored.replyTo, stored.mentions], [quote, mentions]);
    // A quote of a message the conversation does not hold keeps just the id.
    await c.timeout(5000).emitWithAck('msg:send', {
      convId: 'dm',
      clientMessageId: 'r-2',
      type: 'text',
      body: 'x',
      replyTo: 'gone',
    });
    await until(() => pushed('r-2'), 'the second reply');
    assert.equal(pushed('r-2').extraData.replyPreview, undefined);
    const later = await call('/conversations/dm/messages', ada);
    assert.deepEqual(later.json.items.find((m) => m.clientMessageId === 'r-2').replyTo, {
      messageId: 'gone',
    });
  });

  it('direct receipts are per user; a group gets the summary; a read goes to the reader’s other sockets', async () => {
    const [ada, can] = [await tokenOf('ada@acme.test'), await tokenOf('can@acme.test')];
    const a = await connect(ada);
    const [c1, c2] = [await connect(can), await connect(can)];
    await send(a, 'dm', 'bir');
    await send(a, 'g', 'iki');
    await send(a, 'g', 'üç');
    await c1.timeout(5000).emitWithAck('msg:delivered', { convId: 'dm', upToSeq: 1 });
    await c1.timeout(5000).emitWithAck('msg:read', { convId: 'g', upToSeq: 1 });
    await until(() => of(a, 'msg:receipt').length === 2, 'the receipts');
    const [direct, group] = of(a, 'msg:receipt');
    assert.deepEqual(
      { ...direct, at: typeof direct.at },
      {
        convId: 'dm',
        userId: 'u-can',
        upToSeq: 1,
        at: 'string',
        kind: 'delivered',
      },
    );
    assert.deepEqual(group, { convId: 'g', groupMin: true, minDeliveredSeq: 1, minReadSeq: 1 });
    await until(() => of(c2, 'msg:read_sync').length === 1, 'the read sync');
    assert.deepEqual(of(c2, 'msg:read_sync'), [{ convId: 'g', upToSeq: 1 }]);
    assert.deepEqual(of(c1, 'msg:read_sync'), []);
    const seen = (await call('/conversations/dm', ada)).json;
    assert.deepEqual([seen.minDeliveredSeq, seen.minReadSeq, seen.myRole], [1, 0, 'member']);
    assert.deepEqual(
      seen.members.map((m) => m.userId),
      ['u-ada', 'u-can'],
    );
    const refused = await c1.timeout(5000).emitWithAck('msg:read', { convId: 'dm', upToSeq: -1 });
    assert.deepEqual(refused, { ok: false, code: 'BAD_REQUEST', retryable: false });
  });

  it('a withheld push reaches nobody but the sender; a removed member finds the conversation in the sync', async () => {
    const [ada, can] = [await tokenOf('ada@acme.test'), await tokenOf('can@acme.test')];
    const a = await connect(ada);
    const c = await connect(can);
    realtime.server.withholdNew('dm', 1);
    await send(a, 'dm', 'gizli');
    await send(a, 'dm', 'açık');
    await until(() => of(c, 'msg:new').length === 1 && of(a, 'msg:new').length === 2, 'the pushes');
    assert.equal(of(c, 'msg:new')[0].seq, 2);

    assert.ok(realtime.server.removeMember('g', 'u-can', 'u-ada'));
    await until(() => of(c, 'msg:new').some((m) => m.convId === 'g'), 'the system message');
    assert.equal(of(c, 'msg:new').at(-1).extraData.system.kind, 'member_removed');
    assert.deepEqual((await call('/sync?since=1', can)).json, {
      removedConversationIds: ['g'],
      syncCursor: 2,
    });
    assert.deepEqual((await call('/sync?since=2', can)).json, { removedConversationIds: [], syncCursor: 2 });
    assert.equal((await call('/conversations/g', can)).status, 404);
    assert.equal((await send(c, 'g', 'hâlâ burada mıyım?')).code, 'NOT_MEMBER');
  });
});
