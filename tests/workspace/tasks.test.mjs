// The task routes of the workspace server, over HTTPS and the realtime half inside the private
// test network:  tests/netns/run node --test tests/workspace/tasks.test.mjs
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { io } from 'socket.io-client';

import { SEED, workspace } from './rest/index.mjs';
import { startWorkspaceServer } from './server.mjs';

const PORT = 10343;
const ORIGIN = `https://acme.velmora.test:${PORT}`;
const CONV = 'c-tasks';
let server;
const tokens = {};

async function call(path, { method = 'GET', body, as = 'ada' } = {}) {
  const headers = { authorization: `Bearer ${tokens[as]}` };
  if (body !== undefined) headers['content-type'] = 'application/json';
  const res = await globalThis.fetch(ORIGIN + path, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, json: text ? JSON.parse(text) : undefined };
}
const api = (path, options) => call(`/api/v1${path}`, options);
const control = (path, body) => call(`/__control/tasks${path}`, { method: 'POST', body });

async function signIn(email) {
  const res = await globalThis.fetch(`${ORIGIN}/api/v1/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email, password: SEED.password, device: { platform: 'windows' } }),
  });
  return (await res.json()).tokens.accessToken;
}

const create = (body, as = 'ada') => api(`/conversations/${CONV}/tasks`, { method: 'POST', body, as });

before(async () => {
  server = await startWorkspaceServer({ port: PORT, h1Port: PORT + 1, controlPort: 10399 });
});
after(() => server?.close());
beforeEach(async () => {
  workspace.reset();
  tokens.ada = await signIn('ada@acme.test');
  tokens.can = await signIn('can@acme.test');
  tokens.oz = null;
  workspace.conversations.seed({ id: CONV, type: 'group', members: ['u-ada', 'u-can'] });
});

describe('task routes', () => {
  it('creates, pages open tasks by 50 and keeps a retried creation to one task', async () => {
    for (let i = 0; i < 55; i++)
      assert.equal((await create({ title: `t${i}`, clientTaskId: `k${i}` })).status, 201);
    const again = await create({ title: 'other title', clientTaskId: 'k0' });
    assert.equal(again.json.title, 't0');
    const first = await api(`/conversations/${CONV}/tasks?status=open&limit=50`);
    assert.equal(first.json.items.length, 50);
    const second = await api(
      `/conversations/${CONV}/tasks?status=open&limit=50&cursor=${first.json.nextCursor}`,
    );
    assert.equal(second.json.items.length, 5);
    assert.equal(second.json.nextCursor, null);
    assert.equal(first.json.items[0].clientTaskId, undefined);
  });

  it('refuses bad input with a clear code and changes nothing', async () => {
    const made = await create({ title: 'Write the report', dueDate: '2026-04-01' });
    const id = made.json.id;
    const cases = [
      [`/tasks/${id}`, 'PATCH', { title: '   ' }, 400, 'VALIDATION_FAILED'],
      [`/tasks/${id}`, 'PATCH', { title: 'ok', dueDate: '2026-4-1' }, 400, 'VALIDATION_FAILED'],
      [`/tasks/${id}`, 'PATCH', { assigneeUserId: 'u-oz' }, 400, 'VALIDATION_FAILED'],
      [`/tasks/${id}`, 'PATCH', { status: 'done' }, 400, 'VALIDATION_FAILED'],
      [`/tasks/${id}/status`, 'POST', { to: 'closed' }, 400, 'VALIDATION_FAILED'],
      [`/conversations/${CONV}/tasks`, 'POST', { title: '' }, 400, 'VALIDATION_FAILED'],
      ['/tasks/t-missing', 'GET', undefined, 404, 'NOT_FOUND'],
    ];
    for (const [path, method, body, status, code] of cases) {
      const res = await api(path, { method, body });
      assert.equal(res.status, status, `${method} ${path} ${JSON.stringify(body)}`);
      assert.equal(res.json.error.code, code);
    }
    const now = await api(`/tasks/${id}`);
    assert.equal(now.json.title, 'Write the report');
    assert.equal(now.json.dueDate, '2026-04-01');
  });

  it('answers TASK_LIMIT_CONV at the open-task limit, TASK_FORBIDDEN to a non-creator, and restores', async () => {
    await call('/__control/tasks', { method: 'POST', body: { switches: { openLimit: 1 } } });
    const made = await create({ title: 'one' });
    const limited = await create({ title: 'two' });
    assert.equal(limited.status, 409);
    assert.equal(limited.json.error.code, 'TASK_LIMIT_CONV');

    const id = made.json.id;
    const refused = await api(`/tasks/${id}`, { method: 'DELETE', as: 'can' });
    assert.equal(refused.json.error.code, 'TASK_FORBIDDEN');
    assert.equal((await api(`/tasks/${id}`, { method: 'DELETE' })).status, 204);
    assert.equal((await api(`/tasks/${id}`)).status, 404);
    assert.equal((await api(`/conversations/${CONV}/tasks?status=open`)).json.items.length, 0);
    const back = await api(`/tasks/${id}/restore`, { method: 'POST' });
    assert.equal(back.json.id, id);
    assert.equal((await api(`/conversations/${CONV}/tasks?status=open`)).json.items.length, 1);
  });

  it('keeps tasks to members of the conversation', async () => {
    const made = await create({ title: 'private' });
    workspace.conversations.seed({ id: CONV, type: 'group', members: ['u-ada'] });
    assert.equal((await api(`/tasks/${made.json.id}`, { as: 'can' })).status, 404);
    assert.equal((await api(`/conversations/${CONV}/tasks`, { as: 'can' })).status, 404);
    assert.equal((await api('/me/tasks?role=creator', { as: 'can' })).json.items.length, 0);
  });

  it('lists my tasks by role and status, and counts those someone else changed since a time', async () => {
    const assigned = await create({ title: 'for can', assigneeUserId: 'u-can' });
    await create({ title: 'by can', assigneeUserId: 'u-ada' }, 'can');
    const since = (await api('/me/tasks/counts', { as: 'can' })).json.serverTime;
    await new Promise((r) => setTimeout(r, 5));
    await api(`/tasks/${assigned.json.id}`, { method: 'PATCH', body: { title: 'for can, renamed' } });
    await api(`/tasks/${assigned.json.id}/status`, { method: 'POST', body: { to: 'done' }, as: 'can' });

    const byRole = async (role, status) =>
      (await api(`/me/tasks?role=${role}&status=${status}`, { as: 'can' })).json.items.map((t) => t.title);
    assert.deepEqual(await byRole('assignee', 'open'), []);
    assert.deepEqual(await byRole('assignee', 'all'), ['for can, renamed']);
    assert.deepEqual(await byRole('creator', 'open'), ['by can']);

    // The rename was Ada's; Can's own completion does not count for Can.
    const counts = await api(`/me/tasks/counts?since=${encodeURIComponent(since)}`, { as: 'ada' });
    assert.equal(counts.json.changedSince, 1);
    assert.equal((await api('/me/tasks/counts', { as: 'ada' })).json.changedSince, 0);
  });

  it('announces each change to the members as a system message and a sync hint', async () => {
    const socket = io(ORIGIN, {
      auth: { token: tokens.can, protocol: 1 },
      transports: ['websocket'],
      forceNew: true,
    });
    const seen = [];
    const params = [];
    socket.on('msg:new', (m) => {
      seen.push(['msg:new', m.extraData?.system?.kind, m.convId]);
      params.push(m.extraData?.system?.params);
    });
    socket.on('sync:hint', (h) => seen.push(['sync:hint', h.reason, h.convId]));
    try {
      await new Promise((resolve, reject) => {
        socket.once('conn:ready', resolve);
        socket.once('connect_error', reject);
      });
      const made = await create({ title: 'announce', assigneeUserId: 'u-can' });
      await api(`/tasks/${made.json.id}/status`, { method: 'POST', body: { to: 'done' } });
      await api(`/tasks/${made.json.id}`, { method: 'PATCH', body: { dueDate: '2026-05-01' } });
      const policy = new Promise((resolve) => socket.once('sys:policies_updated', resolve));
      await control('/policy', { tenant: 'acme', tasksEnabled: false });
      await policy;
      assert.deepEqual(seen, [
        ['msg:new', 'task_created_assigned', CONV],
        ['sync:hint', 'tasks-updated', CONV],
        ['msg:new', 'task_completed', CONV],
        ['sync:hint', 'tasks-updated', CONV],
        ['sync:hint', 'tasks-updated', CONV],
      ]);
      // Every client words the event and raises the assignment notice from these fields alone.
      assert.deepEqual(params[0], {
        taskId: made.json.id,
        title: 'announce',
        actorUserId: 'u-ada',
        actorName: 'Ada Yılmaz',
        targetUserId: 'u-can',
        targetName: 'Can Demir',
      });
      assert.equal(params[1].targetUserId, 'u-can');
      const me = await api('/me', { as: 'can' });
      assert.equal(me.json.tenant.policies.tasksEnabled, false);
    } finally {
      socket.close();
    }
  });
});
