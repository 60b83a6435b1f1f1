// The main store's task actions (ui/store, run in Node as the `main` page) against the workspace
// server's task routes inside the private test network:
//   tests/netns/run node --test tests/workspace/tasks-store.test.mjs
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { io } from 'socket.io-client';

import { tokenOf, until, useWorkspaceServer } from './mainPages.mjs';
import { createDesktop, openPage } from './rest/page.mjs';
import { SEED, workspace } from './rest/index.mjs';

const ws = useWorkspaceServer({ port: 10043, controlPort: 9799 });
const { host: HOST, origin: ORIGIN } = ws;
const CONV = 'c-team';
let page;
let store;
let socket;

async function as(email) {
  const token = await tokenOf(ORIGIN, email, { platform: 'windows' });
  return async (path, { method = 'GET', body } = {}) => {
    const r = await globalThis.fetch(`${ORIGIN}/api/v1${path}`, {
      method,
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return r.status === 204 ? null : r.json();
  };
}

const listLoads = () =>
  ws.server.stats.requests.filter((r) => r.path.startsWith(`/api/v1/conversations/${CONV}/tasks?status=open`))
    .length;
const state = () => store.appStore.getState();

beforeEach(async () => {
  workspace.reset();
  workspace.conversations.seed({ id: CONV, type: 'group', members: ['u-ada', 'u-can'] });
  workspace.tenants.get('acme').policies.tasksEnabled = true;
  ws.server.stats.requests.length = 0;
  globalThis.localStorage.clear();
  page = await openPage(createDesktop());
  const reply = await page.api.login(HOST, 'ada@acme.test', SEED.password);
  await page.session.storeSession(HOST, reply);
  await page.load('/ui/windows/store.ts'); // the window's store, composed and installed
  store = await page.load('/ui/store/index.ts');
  store.appStore.setState({ authed: true, me: { userId: reply.user.id }, tenant: reply.tenant, sel: CONV });
});
afterEach(async () => {
  socket?.close();
  socket = null;
  await page?.close();
});

describe('tasks in the main store against the workspace server', () => {
  it('three invalidations during a slow list load reach the server twice and end loaded', async () => {
    const can = await as('can@acme.test');
    for (const title of ['one', 'two', 'three'])
      await can(`/conversations/${CONV}/tasks`, { method: 'POST', body: { title } });
    workspace.tasks.switches.listDelayMs = 300;
    for (let i = 0; i < 3; i++) state().invalidateConvTasks(CONV);
    await until(() => state().tasksOpen[CONV] && state().tasksState[CONV] === 'idle', 'the list');
    await new Promise((r) => setTimeout(r, 400));
    assert.equal(listLoads(), 2);
    assert.deepEqual(
      state()
        .tasksOpen[CONV].map((t) => t.title)
        .sort(),
      ['one', 'three', 'two'],
    );
  });

  it('completing, a refused deletion and a creation at the limit show as the server decides', async () => {
    const can = await as('can@acme.test');
    const theirs = await can(`/conversations/${CONV}/tasks`, { method: 'POST', body: { title: 'theirs' } });
    await state().fetchConvTasks(CONV, { force: true });
    await state().fetchDoneTasks(CONV);

    assert.equal(await state().setTaskStatus(CONV, theirs.id, 'done'), true);
    assert.deepEqual(
      state().tasksDone[CONV].map((t) => t.id),
      [theirs.id],
    );
    assert.equal(state().tasksDone[CONV][0].completedBy, 'u-ada');

    assert.equal(await state().deleteTask(CONV, theirs.id), false);
    assert.deepEqual(
      state().tasksDone[CONV].map((t) => t.id),
      [theirs.id],
    );
    assert.equal(state().toast, 'Only the creator can delete this task');

    workspace.tasks.switches.openLimit = 0;
    assert.equal(await state().createTask({ clientTaskId: 'x1', title: 'mine' }), null);
    assert.equal(state().toast, 'This chat has reached its open task limit');
  });

  it('the other user’s change arrives as a system message and a sync hint and refreshes the lists', async () => {
    const can = await as('can@acme.test');
    const task = await can(`/conversations/${CONV}/tasks`, {
      method: 'POST',
      body: { title: 'for Ada', assigneeUserId: 'u-ada' },
    });
    store.appStore.setState({ detailOpen: true });
    await state().fetchConvTasks(CONV, { force: true });
    await state().fetchTaskCounts();
    assert.equal(typeof state().tasksSeenAt, 'string');

    // The realtime glue's part: hints go to the store's callbacks.
    const wiring = await page.load('/ui/store/realtimeWiring.ts');
    const callbacks = wiring.realtimeCallbacks(store.appStore.setState, store.appStore.getState);
    const token = (await page.session.readSession()).accessToken;
    socket = io(ORIGIN, { auth: { token, protocol: 1 }, transports: ['websocket'], forceNew: true });
    const kinds = [];
    socket.on('msg:new', (m) => kinds.push(m.extraData?.system?.kind));
    socket.on('sync:hint', (hint) => callbacks.onSyncHint(hint));
    await new Promise((resolve, reject) => {
      socket.once('conn:ready', resolve);
      socket.once('connect_error', reject);
    });

    await can(`/tasks/${task.id}/status`, { method: 'POST', body: { to: 'done' } });
    await until(() => state().tasksDone[CONV]?.some((t) => t.id === task.id), 'the done list');
    assert.deepEqual(kinds, ['task_completed']);
    assert.deepEqual(state().tasksOpen[CONV], []);
    await until(() => state().taskCounts?.changedSince === 1, 'the counts');
  });
});
