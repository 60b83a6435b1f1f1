// The demo workspace: the seed loads into the server as the client reads it, and the scripted
// colleague reads, types and answers a message sent over the realtime protocol.
//   tests/netns/run node --test tests/workspace/demo.test.mjs
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, it } from 'node:test';

import { io as connectSocket } from 'socket.io-client';

import { DEMO, startDemo } from './demo.mjs';
import { workspace } from './rest/index.mjs';

const PORT = 9871;
const ORIGIN = `https://${DEMO.host}:${PORT}`;
let demo;
let token;
let profile;

const api = async (path) => {
  const r = await fetch(`${ORIGIN}/api/v1${path}`, { headers: { authorization: `Bearer ${token}` } });
  assert.equal(r.status, 200, `${path}: ${r.status}`);
  return r.json();
};

let startedAt;

before(async () => {
  startedAt = Date.now();
  demo = await startDemo({ port: PORT, h1Port: PORT + 1, controlPort: 9873 });
  const r = await fetch(`${ORIGIN}/api/v1/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email: DEMO.user.email, password: DEMO.password, device: { platform: 'test' } }),
  });
  assert.equal(r.status, 200);
  profile = await r.json();
  token = profile.tokens.accessToken;
});
after(() => demo?.close());

describe('the demo workspace', () => {
  it('signs in with the printed account and lists conversations with history, presence, tasks and activity', async () => {
    const list = (await api('/conversations')).items;
    const ids = list.map((c) => c.id);
    for (const id of ['demo-can', 'demo-deniz', 'demo-selin', 'demo-ops', 'demo-launch'])
      assert.ok(ids.includes(id), `${id} in ${ids}`);
    const total = list.reduce((n, c) => n + c.lastSeq, 0);
    assert.ok(total >= 300, `${total} messages`);
    assert.equal(list.find((c) => c.id === 'demo-ops').group.name, 'Operasyon ekibi');

    const page = await api('/conversations/demo-ops/messages?limit=100');
    const items = page.items;
    assert.ok(items.some((m) => m.replyTo?.messageId));
    assert.ok(items.some((m) => m.reactions?.length > 0));
    // Mentions carry their place in the text, and the one Ada has not read marks the chat.
    const mention = items.findLast((m) => m.mentions?.some((x) => x.userId === DEMO.user.id));
    const range = mention.mentions[0];
    assert.equal(mention.text.slice(range.offset, range.offset + range.length), `@${DEMO.user.name}`);
    assert.equal(list.find((c) => c.id === 'demo-ops').unreadMention, true);
    assert.equal(list.find((c) => c.id === 'demo-can').unreadMention, false);
    assert.ok(items.some((m) => m.file?.voice === true));
    // Ordered and in the past: the client shows it as history.
    const times = items.map((m) => Date.parse(m.sentAt));
    assert.deepEqual(
      [...times].sort((a, b) => a - b),
      times,
    );
    assert.ok(times.at(-1) <= Date.now());
    // The notes of the tasks made as the demo started are dated then, on the real clock, not on the
    // tests' steady one (which would put them, and the group, on 1 January).
    const notes = items.filter((m) => m.type === 'system');
    assert.equal(notes.length, 2);
    for (const n of notes) assert.ok(Date.parse(n.sentAt) >= startedAt, n.sentAt);

    // The attachments of the history are the server's files: the Files tab lists them, newest
    // first, under the ids their messages carry.
    const files = (await api('/me/files?type=all&limit=50')).items;
    assert.deepEqual(
      files.map((f) => f.name),
      ['depo.png', 'teklif-2026.pdf', 'sesli-mesaj.ogg', 'haftalik-rapor.xlsx'],
    );
    const deniz = (await api('/conversations/demo-deniz/messages?limit=100')).items;
    const picture = deniz.find((m) => m.file?.name === 'depo.png').file;
    const listed = files.find((f) => f.name === 'depo.png');
    assert.equal(picture.fileId, listed.fileId);
    assert.equal(picture.sizeBytes, listed.sizeBytes);
    assert.deepEqual(
      (await api('/me/files?type=media')).items.map((f) => f.name),
      ['depo.png'],
    );

    // The details panel's shared media and files of one conversation.
    const gallery = async (conv, type) =>
      (await api(`/conversations/${conv}/files?type=${type}`)).items.map((f) => f.name);
    assert.deepEqual(await gallery('demo-deniz', 'media'), ['depo.png']);
    assert.deepEqual(await gallery('demo-deniz', 'file'), ['teklif-2026.pdf']);
    assert.deepEqual(await gallery('demo-ops', 'file'), ['sesli-mesaj.ogg', 'haftalik-rapor.xlsx']);
    workspace.conversations.seed({ id: 'demo-private', type: 'group', members: ['u-can', 'u-deniz'] });
    const refused = await fetch(`${ORIGIN}/api/v1/conversations/demo-private/files?type=file`, {
      headers: { authorization: `Bearer ${token}` },
    });
    assert.equal(refused.status, 403);

    // Tasks show only where the workspace allows them.
    assert.equal(profile.tenant.policies.tasksEnabled, true);
    const tasks = workspace.tasks.live().filter((t) => t.conversationId === 'demo-ops');
    assert.deepEqual(tasks.map((t) => t.title).sort(), [
      'Haftalık raporu hazırla',
      'Sevkiyat planını onayla',
    ]);
    const presence = await presenceOf(['u-can', 'u-deniz', 'u-mert']);
    assert.deepEqual(
      presence.map((p) => [p.userId, p.online, p.status]),
      [
        ['u-can', true, 'available'],
        ['u-deniz', true, 'busy'],
        ['u-mert', false, 'available'],
      ],
    );
  });

  it('the scripted colleague reads, types and answers in the conversation', async () => {
    const socket = await connect();
    try {
      const seen = [];
      socket.on('msg:receipt', (r) => seen.push(['receipt', r.kind]));
      socket.on('typing:update', (t) => seen.push(['typing', t.isTyping]));
      const answer = new Promise((resolve) =>
        socket.on('msg:new', (m) => m.senderId === DEMO.responder && m.convId === 'demo-can' && resolve(m)),
      );
      const ack = await socket.emitWithAck('msg:send', {
        convId: 'demo-can',
        clientMessageId: randomUUID(),
        type: 'text',
        body: 'Merhaba Can!',
      });
      assert.equal(ack.ok, true);
      const reply = await answer;
      assert.ok(reply.seq > ack.data.message.seq);
      assert.ok(reply.body.length > 0);
      // Read before the answer, typing shown and ended before it arrives.
      assert.deepEqual(
        seen.filter(([k]) => k === 'typing'),
        [
          ['typing', true],
          ['typing', false],
        ],
      );
      assert.ok(seen.some(([k, v]) => k === 'receipt' && v === 'read'));
    } finally {
      socket.close();
    }
  });
});

async function connect() {
  const socket = connectSocket(ORIGIN, {
    transports: ['websocket'],
    auth: { protocol: 1, token, device: { id: 'demo-test', platform: 'test' } },
  });
  await new Promise((resolve, reject) => {
    socket.once('conn:ready', resolve);
    socket.once('connect_error', reject);
  });
  return socket;
}

async function presenceOf(userIds) {
  const socket = await connect();
  try {
    const ack = await socket.emitWithAck('presence:sub', { userIds });
    return ack.data.presence;
  } finally {
    socket.close();
  }
}
