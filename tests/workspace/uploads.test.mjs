// File and avatar uploads of the workspace server with the object-storage host, over HTTPS
// inside the private test network:
//   tests/netns/run node --test tests/workspace/uploads.test.mjs
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { io } from 'socket.io-client';

import { request, useWorkspaceServer } from './mainPages.mjs';
import { workspace } from './rest/index.mjs';
import { objstore } from './routes/objstore.mjs';
import { uploads } from './routes/uploads.mjs';

const PORT = 10243;
const { origin: ORIGIN, tokenOf } = useWorkspaceServer({ port: PORT, controlPort: 10299 });
let ada;

async function call(path, { method = 'GET', body, token = ada } = {}) {
  const res = await request(`${ORIGIN}/api/v1${path}`, { method, body, token });
  const type = res.headers.get('content-type') ?? '';
  const bytes = Buffer.from(await res.arrayBuffer());
  return {
    status: res.status,
    type,
    bytes,
    json: type.includes('json') && bytes.length ? JSON.parse(bytes) : undefined,
  };
}

// The pre-signed URL names the storage host on 443; this server listens on PORT.
async function put(target, bytes) {
  const url = new URL(target.uploadUrl);
  url.port = String(PORT);
  const res = await globalThis.fetch(url, { method: 'PUT', headers: target.headers, body: bytes });
  await res.arrayBuffer();
  return res.status;
}

const spec = (over = {}) => ({
  conversationId: 'g1',
  name: 'a.pdf',
  sizeBytes: 5,
  mime: 'application/pdf',
  ...over,
});

async function uploaded(over = {}) {
  const reg = await call('/files', { method: 'POST', body: spec(over) });
  assert.equal(reg.status, 200, JSON.stringify(reg.json));
  assert.equal(await put(reg.json, Buffer.alloc(over.sizeBytes ?? 5)), 200);
  const done = await call(`/files/${reg.json.fileId}/complete`, { method: 'POST' });
  assert.equal(done.status, 200, JSON.stringify(done.json));
  return reg.json.fileId;
}

beforeEach(async () => {
  workspace.reset();
  objstore.puts.length = 0;
  ada = await tokenOf('ada@acme.test');
  workspace.conversations.seed({
    id: 'g1',
    type: 'group',
    name: 'Ops',
    members: ['u-ada', 'u-can'],
    count: 0,
  });
});

describe('file uploads', () => {
  it('registers a file, takes the signed PUT and confirms it only once the bytes arrived', async () => {
    const reg = await call('/files', {
      method: 'POST',
      body: spec({ width: 3, voice: true, waveform: [1, 'x'] }),
    });
    assert.equal(reg.status, 200);
    assert.deepEqual(reg.json.headers, { 'Content-Type': 'application/pdf' });
    assert.match(reg.json.uploadUrl, /^https:\/\/bucket\.objstore\.test\/up\//);
    const early = await call(`/files/${reg.json.fileId}/complete`, { method: 'POST' });
    assert.equal(early.status, 409);
    assert.equal(await put(reg.json, Buffer.from('hello')), 200);
    const done = await call(`/files/${reg.json.fileId}/complete`, { method: 'POST' });
    assert.equal(done.status, 200);
    assert.deepEqual(done.json, {
      id: reg.json.fileId,
      name: 'a.pdf',
      sizeBytes: 5,
      mime: 'application/pdf',
      width: 3,
      voice: true,
      waveform: [1],
    });
    // A PUT of another type than the one signed is refused by the storage host.
    const other = await call('/files', { method: 'POST', body: spec() });
    assert.equal(
      await put({ ...other.json, headers: { 'Content-Type': 'text/plain' } }, Buffer.alloc(5)),
      403,
    );
  });

  it('answers the configured faults in turn, then registers', async () => {
    uploads.switches.createFaults = ['429', 'RATE_LIMITED', '400'];
    const answers = [];
    for (let i = 0; i < 4; i++) {
      const r = await call('/files', { method: 'POST', body: spec() });
      answers.push([r.status, r.json.error?.code ?? 'ok', r.json.error?.retryable ?? null]);
    }
    assert.deepEqual(answers, [
      [429, 'TOO_MANY_REQUESTS', false],
      [400, 'RATE_LIMITED', false],
      [400, 'BAD_REQUEST', false],
      [200, 'ok', null],
    ]);
  });

  it('refuses strangers, bad bodies and other users’ files', async () => {
    workspace.conversations.seed({ id: 'other', members: ['u-can', 'u-oz'], count: 0 });
    const cases = [
      [spec({ conversationId: 'other' }), 403],
      [spec({ conversationId: 'nope' }), 404],
      [spec({ sizeBytes: -1 }), 400],
      [spec({ name: '' }), 400],
    ];
    for (const [body, status] of cases)
      assert.equal((await call('/files', { method: 'POST', body })).status, status);
    const fileId = await uploaded();
    const can = await tokenOf('can@acme.test');
    assert.equal((await call(`/files/${fileId}/complete`, { method: 'POST', token: can })).status, 404);
  });

  it('serves thumbnails of pictures and Office renditions, with their switches', async () => {
    const pic = await uploaded({ name: 'p.png', mime: 'image/png' });
    const doc = await uploaded({ name: 'd.docx', mime: 'application/msword' });
    const thumb = await call(`/files/${pic}/thumbnail`);
    assert.equal(thumb.status, 200);
    assert.equal(thumb.type, 'image/jpeg');
    assert.equal((await call(`/files/${doc}/thumbnail`)).status, 404);
    uploads.switches.noThumbnail = true;
    assert.equal((await call(`/files/${pic}/thumbnail`)).status, 404);
    const pdf = await call(`/files/${doc}/office-pdf`);
    assert.equal(pdf.type, 'application/pdf');
    assert.equal(pdf.bytes.subarray(0, 5).toString(), '%PDF-');
    for (const status of [503, 500]) {
      uploads.switches.officePdf = status;
      assert.equal((await call(`/files/${doc}/office-pdf`)).status, status);
    }
  });
});

describe('avatars', () => {
  it('sets my avatar and a group’s, for admins only', async () => {
    const reg = await call('/me/avatar', {
      method: 'POST',
      body: { name: 'me.png', sizeBytes: 4, mime: 'image/png' },
    });
    assert.equal(await put(reg.json, Buffer.alloc(4)), 200);
    const done = await call('/me/avatar/complete', { method: 'POST', body: { fileId: reg.json.fileId } });
    assert.equal(done.json.avatarFileId, reg.json.fileId);
    assert.match(done.json.avatarUrl, /^https:\/\/bucket\.objstore\.test\/o\/4\//);
    const notImage = await call('/me/avatar', {
      method: 'POST',
      body: { name: 'a', sizeBytes: 1, mime: 'text/plain' },
    });
    assert.equal(notImage.status, 400);

    const body = { name: 'g.png', sizeBytes: 2, mime: 'image/png' };
    assert.equal((await call('/conversations/g1/avatar', { method: 'POST', body })).status, 403);
    workspace.conversations.convs.get('g1').members.get('u-ada').role = 'admin';
    const g = await call('/conversations/g1/avatar', { method: 'POST', body });
    assert.equal(await put(g.json, Buffer.alloc(2)), 200);
    const gd = await call('/conversations/g1/avatar/complete', {
      method: 'POST',
      body: { fileId: g.json.fileId },
    });
    assert.equal(gd.status, 200);
    const list = await call('/conversations?limit=10');
    assert.equal(list.json.items.find((c) => c.id === 'g1').group.avatarUrl, gd.json.avatarUrl);
  });
});

describe('file messages', () => {
  it('acknowledges a completed file as a message carrying its record, and refuses others', async () => {
    const fileId = await uploaded();
    const pending = await call('/files', { method: 'POST', body: spec() });
    const socket = io(ORIGIN, {
      auth: { token: ada, protocol: 1 },
      transports: ['websocket'],
      reconnection: false,
      forceNew: true,
    });
    const can = io(ORIGIN, {
      auth: { token: await tokenOf('can@acme.test'), protocol: 1 },
      transports: ['websocket'],
      reconnection: false,
      forceNew: true,
    });
    try {
      await Promise.all(
        [socket, can].map(
          (s) =>
            new Promise(
              (resolve, reject) => (s.once('conn:ready', resolve), s.once('connect_error', reject)),
            ),
        ),
      );
      const heard = new Promise((resolve) => can.once('msg:new', resolve));
      const send = (fileRef, clientMessageId) =>
        socket
          .timeout(5000)
          .emitWithAck('msg:send', { convId: 'g1', clientMessageId, type: 'file', fileRef, body: '' });
      const ack = await send(fileId, 'cm-1');
      assert.equal(ack.ok, true, JSON.stringify(ack));
      assert.equal(ack.data.message.file.id, fileId);
      const pushed = await heard;
      assert.deepEqual(
        [pushed.fileRef, pushed.extraData.file.fileId, pushed.extraData.file.name],
        [fileId, fileId, 'a.pdf'],
      );
      for (const [ref, cm] of [
        [pending.json.fileId, 'cm-2'],
        ['f-unknown', 'cm-3'],
      ]) {
        assert.equal((await send(ref, cm)).code, 'FILE_NOT_FOUND');
      }
    } finally {
      socket.close();
      can.close();
    }
  });
});

describe('file downloads', () => {
  it('serves an uploaded file to the members of its conversation, whole or by range', async () => {
    workspace.conversations.seed({ id: 'solo', type: 'group', name: 'Yalnız', members: ['u-ada'], count: 0 });
    const bytes = Buffer.from(Array.from({ length: 300 }, (_, i) => (i * 7) & 0xff));
    const reg = await call('/files', { method: 'POST', body: spec({ sizeBytes: 300, mime: 'text/csv' }) });
    assert.equal(await put(reg.json, bytes), 200);
    assert.equal((await call(`/files/${reg.json.fileId}/complete`, { method: 'POST' })).status, 200);
    const mine = await uploaded({ conversationId: 'solo' });
    const can = await tokenOf('can@acme.test');
    const get = (id, token, range) =>
      globalThis.fetch(`${ORIGIN}/api/v1/files/${id}/download`, {
        headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), ...(range ? { range } : {}) },
      });

    const whole = await get(reg.json.fileId, can);
    assert.equal(whole.status, 200);
    assert.equal(whole.headers.get('content-type'), 'text/csv');
    assert.deepEqual(Buffer.from(await whole.arrayBuffer()), bytes);
    for (const [range, status, from, to, contentRange] of [
      ['bytes=100-149', 206, 100, 150, 'bytes 100-149/300'],
      ['bytes=250-', 206, 250, 300, 'bytes 250-299/300'],
      ['bytes=-10', 206, 290, 300, 'bytes 290-299/300'],
      ['bytes=290-999', 206, 290, 300, 'bytes 290-299/300'],
      ['bytes=300-', 416, 0, 0, 'bytes */300'],
      ['bytes=5-2', 416, 0, 0, 'bytes */300'],
    ]) {
      const res = await get(reg.json.fileId, ada, range);
      const got = Buffer.from(await res.arrayBuffer());
      assert.equal(res.status, status, range);
      assert.equal(res.headers.get('content-range'), contentRange, range);
      if (status === 206) assert.deepEqual(got, bytes.subarray(from, to), range);
    }
    // No token, someone outside the conversation, an unfinished upload: nothing of the file.
    assert.equal((await get(reg.json.fileId, null)).status, 401);
    assert.equal((await get(mine, can)).status, 404);
    const pending = await call('/files', { method: 'POST', body: spec() });
    assert.equal((await get(pending.json.fileId, ada)).status, 404);
  });
});
