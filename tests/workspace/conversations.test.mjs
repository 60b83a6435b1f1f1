// The workspace server's conversations, message pages, flags, change log and fault switches,
// spoken to over HTTPS inside the private test network:
//   tests/netns/run node --test tests/workspace/conversations.test.mjs
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';

import { call as jsonCall, useWorkspaceServer } from './mainPages.mjs';
import { workspace } from './rest/index.mjs';

const { origin: ORIGIN, tokenOf } = useWorkspaceServer({ port: 9843, controlPort: 9599 });
let ada;

const call = (path, { method = 'GET', body, token = ada } = {}) =>
  jsonCall(`${ORIGIN}/api/v1${path}`, { method, body, token });

beforeEach(async () => {
  workspace.reset();
  ada = await tokenOf('ada@acme.test');
  workspace.conversations.seed({ id: 'dm', members: ['u-ada', 'u-can'], count: 120, senderId: 'u-can' });
});

describe('conversations', () => {
  it('lists a member’s conversations with her own flags and unread count', async () => {
    const { json } = await call('/conversations?limit=100');
    assert.equal(json.items.length, 1);
    const [dm] = json.items;
    assert.equal(dm.peer.userId, 'u-can');
    assert.deepEqual([dm.unreadCount, dm.lastSeq, dm.pinned, dm.lastUpdateSeq], [120, 120, false, 0]);
    const can = await tokenOf('can@acme.test');
    assert.equal((await call('/conversations', { token: can })).json.items[0].unreadCount, 0);
  });

  it('pages the newest messages first, then before a seq, and honours historyFromSeq', async () => {
    const newest = (await call('/conversations/dm/messages?limit=50')).json;
    assert.deepEqual([newest.items[0].seq, newest.items.at(-1).seq, newest.hasMore], [71, 120, true]);
    assert.equal(newest.items[0].conversationId, 'dm');
    assert.equal(newest.items[0].text, 'message 71');
    const older = (await call('/conversations/dm/messages?beforeSeq=21&limit=50')).json;
    assert.deepEqual([older.items.length, older.hasMore], [20, false]);
    const after = (await call('/conversations/dm/messages?afterSeq=118')).json;
    assert.deepEqual(
      after.items.map((m) => m.seq),
      [119, 120],
    );
    workspace.conversations.convs.get('dm').members.get('u-ada').historyFromSeq = 100;
    const limited = (await call('/conversations/dm/messages?beforeSeq=110&limit=50')).json;
    assert.deepEqual([limited.items[0].seq, limited.hasMore], [100, false]);
    assert.equal((await call('/conversations/dm/messages?beforeSeq=-1')).status, 400);
  });

  it('dates the messages it makes on its steady clock, or now once switched to real time', async () => {
    const steady = (await call('/conversations/dm/messages?afterSeq=118')).json.items;
    assert.deepEqual(
      steady.map((m) => m.sentAt),
      ['2026-01-01T01:59:00.000Z', '2026-01-01T02:00:00.000Z'],
    );
    workspace.switches.realClock = true;
    const before = Date.now();
    workspace.conversations.send('dm', 'u-can', 'şimdi');
    const [made] = (await call('/conversations/dm/messages?afterSeq=120')).json.items;
    const at = Date.parse(made.sentAt);
    assert.ok(at >= before && at <= Date.now(), made.sentAt);
  });

  it('answers flag changes with the member’s record and refuses unknown fields', async () => {
    const mute = await call('/conversations/dm', {
      method: 'PATCH',
      body: { mutedUntil: '2026-05-01T00:00:00.000Z' },
    });
    assert.deepEqual([mute.json.muted, mute.json.mutedUntil], [false, '2026-05-01T00:00:00.000Z']);
    const pinned = await call('/conversations/dm', {
      method: 'PATCH',
      body: { pinned: true, archived: true },
    });
    assert.deepEqual([pinned.json.pinned, pinned.json.archived], [true, true]);
    assert.equal((await call('/conversations/dm', { method: 'PATCH', body: { pinned: 'yes' } })).status, 400);
    assert.equal((await call('/conversations/dm', { method: 'PATCH', body: { owner: 'me' } })).status, 400);
    assert.equal(
      (await call('/conversations/nope', { method: 'PATCH', body: { pinned: true } })).status,
      404,
    );
  });

  it('deletes for one member until a new message arrives', async () => {
    assert.equal((await call('/conversations/dm/delete', { method: 'POST' })).status, 204);
    assert.equal((await call('/conversations')).json.items.length, 0);
    workspace.conversations.send('dm', 'u-can', 'again');
    assert.equal((await call('/conversations')).json.items.length, 1);
  });

  it('keeps a change log behind lastUpdateSeq', async () => {
    workspace.conversations.change('dm', 5, { text: 'edited' });
    workspace.conversations.change('dm', 7, { deleted: true });
    assert.equal((await call('/conversations/dm')).json.lastUpdateSeq, 2);
    const all = (await call('/conversations/dm/changes?afterUpdateSeq=0&limit=200')).json;
    assert.deepEqual([all.items.map((m) => m.seq), all.lastUpdateSeq], [[5, 7], 2]);
    const later = (await call('/conversations/dm/changes?afterUpdateSeq=1')).json;
    assert.deepEqual([later.items.map((m) => m.seq), later.items[0].deletedAt !== null], [[7], true]);
  });

  it('answers the bootstrap’s other lists', async () => {
    assert.deepEqual(
      (await call('/directory?limit=200')).json.items.map((p) => p.userId),
      ['u-can'],
    );
    assert.deepEqual((await call('/me/activity')).json.items, []);
    assert.equal((await call('/me/activity/unread-count')).json.count, 0);
    assert.deepEqual((await call('/calls/history')).json.items, []);
    assert.equal(typeof (await call('/me/tasks/counts')).json.serverTime, 'string');
    assert.equal(
      (await call('/devices/me/push-tokens', { method: 'PUT', body: { appVersion: '1.5.0' } })).status,
      204,
    );
  });
});

describe('fault switches', () => {
  it('fails a route a number of times with a status and code, then answers again', async () => {
    workspace.conversations.addFault({ path: '/api/v1/conversations', status: 503, code: 'DOWN', times: 2 });
    assert.equal((await call('/conversations')).status, 503);
    assert.equal((await call('/conversations/dm')).json.error.code, 'DOWN');
    assert.equal((await call('/conversations')).status, 200);
  });

  it('holds a request until released, on any route', async () => {
    workspace.conversations.addFault({ method: 'GET', path: '/api/v1/me', hold: true });
    let answered = false;
    const pending = call('/me').then((r) => {
      answered = true;
      return r;
    });
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(answered, false);
    workspace.conversations.releaseHeld();
    assert.equal((await pending).status, 200);
    const log = await (await globalThis.fetch(`${ORIGIN}/__control/conversations/log`)).json();
    assert.ok(log.requests.some((r) => r.path === '/api/v1/me'));
  });
});
