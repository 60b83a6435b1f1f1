// The workspace server's message changes, presence, groups, directory and activity feed:
//   tests/netns/run node --test tests/workspace/people.test.mjs
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';

import { call as jsonCall, eventsOf as of, until, useRealtimeServer } from './mainPages.mjs';
import { workspace } from './rest/index.mjs';

const { origin: ORIGIN, tokenOf, connect } = useRealtimeServer({ port: 10343, controlPort: 10399 });
let ada;
let can;

const call = (method, path, token, body) =>
  jsonCall(`${ORIGIN}${path.startsWith('/__') ? '' : '/api/v1'}${path}`, { method, token, body });
const emit = (s, event, payload) => s.timeout(5000).emitWithAck(event, payload);
const send = (s, convId, body, extra = {}) =>
  emit(s, 'msg:send', { convId, clientMessageId: `${Math.random()}`, type: 'text', body, ...extra });

beforeEach(async () => {
  workspace.reset();
  workspace.conversations.seed({ id: 'dm', members: ['u-ada', 'u-can'] });
  const g = workspace.conversations.seed({
    id: 'g',
    type: 'group',
    name: 'Ekip',
    members: ['u-ada', 'u-can'],
  });
  g.members.get('u-ada').role = 'admin';
  ada = await tokenOf('ada@acme.test');
  can = await tokenOf('can@acme.test');
});

describe('message changes', () => {
  it('an edit, a reaction and a deletion reach both members and raise lastUpdateSeq', async () => {
    const a = await connect(ada);
    const c = await connect(can);
    const sent = await send(a, 'dm', 'ilk hali', { mentions: [{ userId: 'u-can', offset: 0, length: 3 }] });
    const id = sent.data.message.id;
    const edit = await emit(a, 'msg:edit', { convId: 'dm', messageId: id, body: 'son hali' });
    assert.equal(edit.ok, true);
    assert.match(edit.data.editedAt, /^\d{4}-/);
    await until(() => of(c, 'msg:update').length === 1, 'the edit');
    assert.equal(of(c, 'msg:update')[0].body, 'son hali');
    assert.equal(of(c, 'msg:update')[0].extraData.mentions, undefined);

    assert.deepEqual(await emit(c, 'msg:react', { convId: 'dm', messageId: id, emoji: '👍', op: 'add' }), {
      ok: true,
    });
    await until(() => of(a, 'msg:reaction').length === 1, 'the reaction');
    assert.deepEqual(
      { ...of(a, 'msg:reaction')[0], updateSeq: undefined },
      { convId: 'dm', messageId: id, userId: 'u-can', emoji: '👍', op: 'add', updateSeq: undefined },
    );

    const del = await emit(a, 'msg:delete', { convId: 'dm', messageId: id });
    assert.equal(del.ok, true);
    await until(() => of(c, 'msg:update').length === 2, 'the deletion');
    const gone = of(c, 'msg:update')[1];
    assert.equal(gone.deletedAt, del.data.deletedAt);
    assert.equal(gone.body, '');
    const seqs = [of(c, 'msg:update')[0].updatedSeq, of(a, 'msg:reaction')[0].updateSeq, gone.updatedSeq];
    assert.deepEqual(seqs, [1, 2, 3]);
    assert.equal((await call('GET', '/conversations/dm', ada)).json.lastUpdateSeq, 3);
  });

  it('refuses with the codes the client knows', async () => {
    const a = await connect(ada);
    const c = await connect(can);
    const id = (await send(a, 'dm', 'benim')).data.message.id;
    const old = workspace.conversations.send('dm', 'u-ada', 'eski').id;
    const cases = [
      [c, 'msg:edit', { messageId: id, body: 'x' }, 'NOT_OWN_MESSAGE'],
      [c, 'msg:delete', { messageId: id }, 'NOT_OWN_MESSAGE'],
      [a, 'msg:edit', { messageId: old, body: 'x' }, 'EDIT_WINDOW_EXPIRED'],
      [a, 'msg:delete', { messageId: old }, 'DELETE_WINDOW_EXPIRED'],
      [a, 'msg:react', { messageId: 'nope', emoji: '👍', op: 'add' }, 'MESSAGE_NOT_FOUND'],
    ];
    for (const [s, event, payload, code] of cases) {
      const ack = await emit(s, event, { convId: 'dm', ...payload });
      assert.equal(ack.code, code, `${event} ${code}`);
    }
    await emit(a, 'msg:delete', { convId: 'dm', messageId: id });
    assert.equal((await emit(a, 'msg:delete', { convId: 'dm', messageId: id })).code, 'ALREADY_DELETED');
    assert.equal(
      (await emit(c, 'msg:react', { convId: 'dm', messageId: id, emoji: '👍', op: 'add' })).code,
      'NOT_REACTABLE',
    );
  });
});

describe('presence and typing', () => {
  it('presence:sub answers the live state and presence:update follows sockets and status', async () => {
    const a = await connect(ada);
    const sub = await emit(a, 'presence:sub', { userIds: ['u-can'] });
    assert.deepEqual(sub.data.presence, [
      { userId: 'u-can', online: false, status: 'available', statusMessage: null },
    ]);
    const c = await connect(can);
    await until(() => of(a, 'presence:update').some((p) => p.online), 'Can online');
    await call('PATCH', '/me/status', can, { status: 'busy' });
    await until(() => of(a, 'presence:update').some((p) => p.status === 'busy'), 'Can busy');
    c.disconnect();
    await until(() => of(a, 'presence:update').at(-1).online === false, 'Can offline');
    assert.equal((await call('PATCH', '/me/status', can, { status: 'asleep' })).status, 400);
  });

  it('heartbeats carrying idle make a user away while no socket of theirs is active', async () => {
    const a = await connect(ada);
    await emit(a, 'presence:sub', { userIds: ['u-can'] });
    const c1 = await connect(can);
    const c2 = await connect(can);
    await until(() => of(a, 'presence:update').some((p) => p.online), 'Can online');
    const statuses = () => of(a, 'presence:update').map((p) => p.status);
    c1.emit('hb', { ts: Date.now(), act: 'idle' });
    await new Promise((r) => setTimeout(r, 200));
    assert.ok(!statuses().includes('away'), 'one socket still active: not away');
    c2.emit('hb', { ts: Date.now(), act: 'idle' });
    await until(() => statuses().at(-1) === 'away', 'Can away');
    c1.emit('hb', { ts: Date.now(), act: 'active' });
    await until(() => statuses().at(-1) === 'available', 'Can back');
    await call('PATCH', '/me/status', can, { status: 'busy' });
    c1.emit('hb', { ts: Date.now(), act: 'idle' });
    await until(() => statuses().at(-1) === 'busy', 'Can busy');
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(statuses().at(-1), 'busy', 'a chosen status stays while idle');
  });

  it('typing reaches the other member', async () => {
    const a = await connect(ada);
    const c = await connect(can);
    a.emit('typing:start', { convId: 'dm' });
    await until(() => of(c, 'typing:update').length === 1, 'typing');
    assert.deepEqual(of(c, 'typing:update')[0], { convId: 'dm', userId: 'u-ada', isTyping: true });
  });
});

describe('conversations and groups', () => {
  it('creates a direct chat once, refuses the notebook behind SELF_DM, and creates a group', async () => {
    const first = await call('POST', '/conversations', ada, { type: 'direct', peerUserId: 'u-can' });
    assert.equal(first.json.id, 'dm');
    const self = await call('POST', '/conversations', ada, { type: 'direct', peerUserId: 'u-ada' });
    assert.equal(self.status, 201);
    assert.equal(self.json.peer.userId, 'u-ada');
    await call('POST', '/__control/people/switches', ada, { selfDm: false });
    workspace.conversations.convs.delete(self.json.id);
    const refused = await call('POST', '/conversations', ada, { type: 'direct', peerUserId: 'u-ada' });
    assert.deepEqual([refused.status, refused.json.error.code], [403, 'SELF_DM']);
    const group = await call('POST', '/conversations', ada, {
      type: 'group',
      name: 'Yeni',
      memberIds: ['u-can'],
    });
    assert.equal(group.status, 201);
    assert.deepEqual(group.json.group, { name: 'Yeni', memberCount: 2, myRole: 'admin', avatarUrl: null });
    assert.equal((await call('POST', '/conversations', ada, { type: 'group', name: ' ' })).status, 400);
  });

  it('members and administrators, with LAST_ADMIN, renaming and leaving', async () => {
    const demote = await call('DELETE', '/conversations/g/admins/u-ada', ada);
    assert.deepEqual([demote.status, demote.json.error.code], [409, 'LAST_ADMIN']);
    const notAdmin = await call('DELETE', '/conversations/g/members/u-ada', can);
    assert.equal(notAdmin.status, 403);
    const granted = await call('POST', '/conversations/g/admins/u-can', ada);
    assert.deepEqual(
      granted.json.members.map((m) => m.role),
      ['admin', 'admin'],
    );
    const removed = await call('DELETE', '/conversations/g/members/u-can', ada);
    assert.deepEqual(
      removed.json.members.map((m) => m.userId),
      ['u-ada'],
    );
    const added = await call('POST', '/conversations/g/members', ada, {
      memberIds: ['u-can'],
      history: 'none',
    });
    assert.equal(added.json.members.length, 2);
    const renamed = await call('PATCH', '/conversations/g', ada, { name: 'Ekip İki' });
    assert.equal(renamed.json.group.name, 'Ekip İki');
    assert.equal((await call('POST', '/conversations/g/leave', can)).status, 204);
    const sync = await call('GET', '/sync?since=1', can);
    assert.deepEqual(sync.json.removedConversationIds, ['g']);
    assert.equal((await call('GET', '/conversations/g', can)).status, 404);
  });

  it('a fault makes leaving fail and keeps the member', async () => {
    await call('POST', '/__control/conversations/fault', ada, {
      method: 'POST',
      path: '/api/v1/conversations/g/leave',
      status: 500,
    });
    assert.equal((await call('POST', '/conversations/g/leave', can)).status, 500);
    assert.equal((await call('GET', '/conversations/g', can)).status, 200);
  });
});

describe('directory and activity', () => {
  it('pages the directory with cursors and seeded people', async () => {
    await call('POST', '/__control/people/directory', ada, { count: 449 });
    const seen = [];
    let cursor = null;
    let pages = 0;
    do {
      const page = await call('GET', `/directory?limit=200${cursor ? `&cursor=${cursor}` : ''}`, ada);
      seen.push(...page.json.items.map((p) => p.userId));
      cursor = page.json.nextCursor;
      pages += 1;
    } while (cursor);
    // Can and 449 seeded people; the asker and the disabled account are left out.
    assert.equal(pages, 3);
    assert.equal(seen.length, 450);
    assert.ok(!seen.includes('u-ece') && !seen.includes('u-ada'));
  });

  it('a mention makes a feed row that is pushed, counted, read and seen', async () => {
    const a = await connect(ada);
    const c = await connect(can);
    await send(a, 'g', '@Can bak', { mentions: [{ userId: 'u-can', offset: 0, length: 4 }] });
    await until(() => of(c, 'activity:update').length === 1, 'the row');
    const row = of(c, 'activity:update')[0].row;
    assert.deepEqual([row.verb, row.convId, row.actorIds, row.readAt], ['mention', 'g', ['u-ada'], null]);
    await call('POST', '/__control/people/activity', ada, {
      userId: 'u-can',
      verb: 'reaction',
      convId: 'g',
      actorIds: ['u-ada'],
    });
    assert.equal((await call('GET', '/me/activity/unread-count', can)).json.count, 2);
    const mentions = await call('GET', '/me/activity?filter=mentions', can);
    assert.deepEqual(
      mentions.json.items.map((r) => r.id),
      [row.id],
    );
    const page = await call('GET', '/me/activity?limit=1', can);
    assert.equal(page.json.items.length, 1);
    assert.equal(page.json.nextCursor, '1');
    await call('POST', '/me/activity/read', can, { ids: [row.id] });
    assert.equal((await call('GET', '/me/activity?filter=unread', can)).json.items.length, 1);
    await call('POST', '/me/activity/seen', can);
    assert.equal((await call('GET', '/me/activity/unread-count', can)).json.count, 0);
    await until(() => of(c, 'activity:update').some((e) => e.op === 'seen'), 'seen');
    assert.equal((await call('GET', '/me/activity?filter=other', can)).status, 400);
  });

  it('a reaction to my message and being added to a group make feed rows; my own reaction does not', async () => {
    const a = await connect(ada);
    const c = await connect(can);
    const sent = await send(a, 'g', 'rapor hazır');
    const id = sent.data.message.id;
    await emit(a, 'msg:react', { convId: 'g', messageId: id, emoji: '👀', op: 'add' });
    await emit(c, 'msg:react', { convId: 'g', messageId: id, emoji: '👍', op: 'add' });
    await emit(c, 'msg:react', { convId: 'g', messageId: id, emoji: '👍', op: 'remove' });
    await until(() => of(a, 'activity:update').length === 1, 'the reaction row');
    const reaction = of(a, 'activity:update')[0].row;
    assert.deepEqual(
      [reaction.verb, reaction.emoji, reaction.messageId, reaction.actorIds],
      ['reaction', '👍', id, ['u-can']],
    );
    const group = await call('POST', '/conversations', can, {
      type: 'group',
      name: 'Yeni',
      memberIds: ['u-ada'],
    });
    await until(() => of(a, 'activity:update').length === 2, 'the group row');
    const added = of(a, 'activity:update')[1].row;
    assert.deepEqual([added.verb, added.convId, added.actorIds], ['member_added', group.json.id, ['u-can']]);
    assert.equal(of(c, 'activity:update').length, 0);
  });

  it('seeds people with departments, titles, extensions and locations', async () => {
    await call('POST', '/__control/people/directory', ada, {
      people: [
        { name: 'Irina Petrova', title: 'Uzman', department: 'IT', extension: '204', location: 'Ankara' },
      ],
    });
    const bad = await call('POST', '/__control/people/directory', ada, { people: [{ title: 'adsız' }] });
    assert.equal(bad.status, 400);
    const items = (await call('GET', '/directory', ada)).json.items;
    assert.deepEqual(
      items.find((p) => p.name === 'Irina Petrova'),
      {
        userId: 'u-dir-0001',
        name: 'Irina Petrova',
        title: 'Uzman',
        department: 'IT',
        extension: '204',
        location: 'Ankara',
      },
    );
  });

  it('sys:directory_changed reaches every client', async () => {
    const c = await connect(can);
    await call('POST', '/__control/people/directory-changed', ada);
    await until(() => of(c, 'sys:directory_changed').length === 1, 'the event');
  });
});

describe('profile routes', () => {
  it('status text, pictures and their validation', async () => {
    assert.equal(
      (await call('PATCH', '/me/status-message', ada, { statusMessage: 'Toplantıda' })).status,
      200,
    );
    assert.equal((await call('PATCH', '/me/status-message', ada, { statusMessage: 5 })).status, 400);
    assert.deepEqual((await call('DELETE', '/me/avatar', ada)).json, { avatarUrl: null, avatarFileId: null });
    assert.deepEqual((await call('DELETE', '/conversations/g/avatar', ada)).json, { avatarUrl: null });
    assert.equal((await call('DELETE', '/conversations/g/avatar', can)).status, 403);
  });
});
