// Tasks of the local workspace server: per conversation, with assignee, due day, completion and a
// restorable deletion; the lists of a conversation and of "my tasks", the counts behind the
// client's badge, and for every change a task system message (`msg:new`) and a `sync:hint`
// {reason "tasks-updated", convId} to the conversation's members over the realtime half.
//
// Conversations and their members are those of the conversations module (workspace.conversations),
// which registers first; the system messages join its message history.
//
// Test control, on the HTTPS port of any test host:
//   GET  /__control/tasks                 switches and every stored task
//   POST /__control/tasks                 {switches: {...}} merged into the switches
//   POST /__control/tasks/policy          {tenant, tasksEnabled}: sets the policy, sends sys:policies_updated
//   POST /__control/tasks/reset           no tasks, default switches
import { randomUUID } from 'node:crypto';

import { API, HttpError, authorise, jsonBody, route, sendEmpty, sendError, sendJson } from './envelope.mjs';

const PAGE = 50;
const DATE_KEY = /^\d{4}-\d{2}-\d{2}$/;
const PATCH_FIELDS = new Set(['title', 'description', 'dueDate', 'assigneeUserId']);

export function defaultTaskSwitches() {
  return {
    // Open tasks a conversation may hold; one more is refused with TASK_LIMIT_CONV.
    openLimit: 500,
    // The list routes (a conversation's tasks, my tasks) answer this much later, in ms.
    listDelayMs: 0,
  };
}

function int(url, name, fallback) {
  const raw = url.searchParams.get(name);
  if (raw === null || raw === '') return fallback;
  const n = Number(raw);
  if (!Number.isInteger(n) || n < 0)
    throw new HttpError(400, 'VALIDATION_FAILED', `${name} must be a non-negative integer`);
  return n;
}

function decoded(segment, what) {
  try {
    return decodeURIComponent(segment);
  } catch {
    throw new HttpError(400, 'VALIDATION_FAILED', `bad ${what} id`);
  }
}

// Offset cursors over an ordered list.
function page(list, url) {
  const offset = int(url, 'cursor', 0);
  const limit = Math.min(Math.max(int(url, 'limit', PAGE), 1), PAGE);
  const items = list.slice(offset, offset + limit);
  return { items, nextCursor: offset + limit < list.length ? String(offset + limit) : null };
}

const newestFirst = (key) => (a, b) => (b[key] ?? '').localeCompare(a[key] ?? '') || b.id.localeCompare(a.id);

export function createTaskStore(workspace) {
  const store = {
    tasks: new Map(),
    switches: defaultTaskSwitches(),

    membersOf(convId) {
      const conv = workspace.conversations?.convs.get(convId);
      return new Set(conv ? conv.members.keys() : []);
    },

    // The conversation when the user belongs to it; others learn nothing, not even that it exists.
    memberConv(convId, userId) {
      if (!store.membersOf(convId).has(userId)) throw new HttpError(404, 'NOT_FOUND', 'no such conversation');
      return convId;
    },

    visibleTask(id, userId) {
      const task = store.tasks.get(id);
      if (!task || !store.membersOf(task.conversationId).has(userId))
        throw new HttpError(404, 'NOT_FOUND', 'no such task');
      return task;
    },

    live: () => [...store.tasks.values()].filter((t) => !t.deletedAt),

    // The client's view: without the server's own bookkeeping, and a copy it cannot change.
    publicTask(t) {
      const { deletedAt: _deleted, clientTaskId: _client, ...rest } = t;
      return JSON.parse(JSON.stringify(rest));
    },

    stamp(task, event, actorId) {
      const at = new Date().toISOString();
      task.updatedAt = at;
      task.lastEvent = { event, actorUserId: actorId, at };
    },

    reset() {
      store.tasks.clear();
      store.switches = defaultTaskSwitches();
    },
  };
  return store;
}

function validDueDate(value) {
  if (value === null || value === undefined) return null;
  if (typeof value !== 'string' || !DATE_KEY.test(value))
    throw new HttpError(400, 'VALIDATION_FAILED', 'dueDate must be YYYY-MM-DD or null');
  return value;
}

function validTitle(value) {
  if (typeof value !== 'string' || value.trim() === '')
    throw new HttpError(400, 'VALIDATION_FAILED', 'title is required');
  return value.trim();
}

export function registerTasks(router, workspace, ctx = {}) {
  const store = workspace.tasks ?? createTaskStore(workspace);
  workspace.tasks = store;
  if (Array.isArray(workspace.resetHooks) && !workspace.resetHooks.includes(store.reset))
    workspace.resetHooks.push(store.reset);

  const toMembers = (convId, event, payload) => {
    const server = ctx.realtime?.server;
    if (!server) return;
    const members = store.membersOf(convId);
    for (const socket of server.sockets()) if (members.has(socket.data.userId)) socket.emit(event, payload);
  };

  // The change as a system message in the conversation, then the hint that its tasks changed.
  const announce = (task, kind, actor) => {
    const conversations = workspace.conversations;
    if (kind && conversations) {
      const system = {
        kind,
        // The names let every member's client word the event; the ids drive the assignment notice.
        params: {
          taskId: task.id,
          title: task.title,
          actorUserId: actor.id,
          actorName: actor.name,
          ...(task.assignee
            ? {
                targetUserId: task.assignee.userId,
                targetName: workspace.users.get(task.assignee.userId)?.name ?? '',
              }
            : {}),
        },
      };
      const m = conversations.send(task.conversationId, actor.id, '', { type: 'system', system });
      toMembers(task.conversationId, 'msg:new', {
        id: m.id,
        convId: m.convId,
        seq: m.seq,
        senderId: actor.id,
        type: 'system',
        body: '',
        createdAt: m.createdAt,
        extraData: { senderName: actor.name, system },
      });
    }
    toMembers(task.conversationId, 'sync:hint', { reason: 'tasks-updated', convId: task.conversationId });
  };

  const slowList = () => {
    const ms = store.switches.listDelayMs;
    return ms > 0 ? new Promise((r) => setTimeout(r, ms)) : null;
  };

  const assigneeFor = (convId, userId, actor) => {
    if (userId === null || userId === undefined) return null;
    if (typeof userId !== 'string' || !store.membersOf(convId).has(userId))
      throw new HttpError(400, 'VALIDATION_FAILED', 'the assignee must be a member of the conversation');
    return { userId, assignedBy: actor.id };
  };

  const convTasks = route(async (c) => {
    const { user } = authorise(workspace, c);
    const convId = store.memberConv(decoded(c.params[0], 'conversation'), user.id);
    if (c.req.method === 'POST') {
      const body = jsonBody(c);
      const clientTaskId =
        typeof body.clientTaskId === 'string' && body.clientTaskId ? body.clientTaskId : null;
      // A retried creation answers the task the first one made.
      const known =
        clientTaskId &&
        store.live().find((t) => t.conversationId === convId && t.clientTaskId === clientTaskId);
      if (known) return sendJson(c.res, 200, store.publicTask(known));
      const title = validTitle(body.title);
      const dueDate = validDueDate(body.dueDate);
      const assignee = assigneeFor(convId, body.assigneeUserId, user);
      if (body.originSeq !== undefined && (!Number.isInteger(body.originSeq) || body.originSeq < 1))
        throw new HttpError(400, 'VALIDATION_FAILED', 'originSeq must be a positive integer');
      const open = store.live().filter((t) => t.conversationId === convId && t.status === 'open').length;
      if (open >= store.switches.openLimit)
        throw new HttpError(409, 'TASK_LIMIT_CONV', 'this conversation has reached its open task limit');
      const now = new Date().toISOString();
      const task = {
        id: `t-${randomUUID()}`,
        conversationId: convId,
        title,
        description: typeof body.description === 'string' ? body.description : null,
        status: 'open',
        dueDate,
        assignee,
        createdBy: user.id,
        createdAt: now,
        updatedAt: now,
        completedAt: null,
        completedBy: null,
        lastEvent: { event: 'created', actorUserId: user.id, at: now },
        ...(body.originSeq !== undefined ? { originSeq: body.originSeq } : {}),
        clientTaskId,
        deletedAt: null,
      };
      store.tasks.set(task.id, task);
      announce(task, assignee ? 'task_created_assigned' : 'task_created', user);
      return sendJson(c.res, 201, store.publicTask(task));
    }
    const status = c.url.searchParams.get('status');
    if (status !== null && status !== 'open' && status !== 'done')
      throw new HttpError(400, 'VALIDATION_FAILED', 'status must be open or done');
    const list = store
      .live()
      .filter((t) => t.conversationId === convId && (status === null || t.status === status))
      .sort(newestFirst(status === 'done' ? 'completedAt' : 'createdAt'));
    const answer = page(list, c.url);
    await slowList();
    sendJson(c.res, 200, { items: answer.items.map(store.publicTask), nextCursor: answer.nextCursor });
  });

  const oneTask = route((c) => {
    const { user } = authorise(workspace, c);
    const task = store.visibleTask(decoded(c.params[0], 'task'), user.id);
    if (c.req.method === 'DELETE') {
      if (task.deletedAt) throw new HttpError(404, 'NOT_FOUND', 'no such task');
      if (task.createdBy !== user.id)
        throw new HttpError(403, 'TASK_FORBIDDEN', 'only the creator can delete this task');
      task.deletedAt = new Date().toISOString();
      store.stamp(task, 'deleted', user.id);
      announce(task, null, user);
      return sendEmpty(c.res);
    }
    if (task.deletedAt) throw new HttpError(404, 'NOT_FOUND', 'no such task');
    if (c.req.method === 'GET') return sendJson(c.res, 200, store.publicTask(task));
    // PATCH
    const body = jsonBody(c);
    for (const key of Object.keys(body))
      if (!PATCH_FIELDS.has(key)) throw new HttpError(400, 'VALIDATION_FAILED', `unknown field ${key}`);
    // Everything is checked before anything changes, so a refused patch changes nothing.
    const next = {};
    if ('title' in body) next.title = validTitle(body.title);
    if ('description' in body) {
      if (body.description !== null && typeof body.description !== 'string')
        throw new HttpError(400, 'VALIDATION_FAILED', 'description must be text or null');
      next.description = body.description;
    }
    if ('dueDate' in body) next.dueDate = validDueDate(body.dueDate);
    if ('assigneeUserId' in body) next.assignee = assigneeFor(task.conversationId, body.assigneeUserId, user);
    const events = [];
    if ('title' in next && next.title !== task.title) events.push('title_changed');
    if ('description' in next && next.description !== task.description) events.push('description_changed');
    if ('dueDate' in next && next.dueDate !== task.dueDate) events.push('due_changed');
    let kind = null;
    if ('assignee' in next && next.assignee?.userId !== task.assignee?.userId) {
      events.push(next.assignee ? 'assigned' : 'unassigned');
      kind = next.assignee ? 'task_assigned' : 'task_unassigned';
    } else delete next.assignee;
    Object.assign(task, next);
    if (events.length) {
      store.stamp(task, events.at(-1), user.id);
      announce(task, kind, user);
    }
    sendJson(c.res, 200, store.publicTask(task));
  });

  const status = route((c) => {
    const { user } = authorise(workspace, c);
    const task = store.visibleTask(decoded(c.params[0], 'task'), user.id);
    if (task.deletedAt) throw new HttpError(404, 'NOT_FOUND', 'no such task');
    const { to } = jsonBody(c);
    if (to !== 'open' && to !== 'done')
      throw new HttpError(400, 'VALIDATION_FAILED', 'to must be open or done');
    if (task.status !== to) {
      task.status = to;
      task.completedAt = to === 'done' ? new Date().toISOString() : null;
      task.completedBy = to === 'done' ? user.id : null;
      store.stamp(task, 'status_changed', user.id);
      announce(task, to === 'done' ? 'task_completed' : 'task_reopened', user);
    }
    sendJson(c.res, 200, store.publicTask(task));
  });

  const restore = route((c) => {
    const { user } = authorise(workspace, c);
    const task = store.visibleTask(decoded(c.params[0], 'task'), user.id);
    if (task.createdBy !== user.id)
      throw new HttpError(403, 'TASK_FORBIDDEN', 'only the creator can restore this task');
    if (task.deletedAt) {
      task.deletedAt = null;
      store.stamp(task, 'restored', user.id);
      announce(task, null, user);
    }
    sendJson(c.res, 200, store.publicTask(task));
  });

  const mine = (userId, role) => (t) =>
    store.membersOf(t.conversationId).has(userId) &&
    (role === 'creator' ? t.createdBy === userId : t.assignee?.userId === userId);

  const myTasks = route(async (c) => {
    const { user } = authorise(workspace, c);
    const role = c.url.searchParams.get('role') ?? 'assignee';
    const status = c.url.searchParams.get('status') ?? 'open';
    if (role !== 'assignee' && role !== 'creator')
      throw new HttpError(400, 'VALIDATION_FAILED', 'role must be assignee or creator');
    if (status !== 'open' && status !== 'all')
      throw new HttpError(400, 'VALIDATION_FAILED', 'status must be open or all');
    const list = store
      .live()
      .filter(mine(user.id, role))
      .filter((t) => status === 'all' || t.status === 'open')
      .sort(newestFirst('updatedAt'));
    const answer = page(list, c.url);
    await slowList();
    sendJson(c.res, 200, { items: answer.items.map(store.publicTask), nextCursor: answer.nextCursor });
  });

  // My tasks changed by someone else since `since`; without it nothing counts as changed.
  const counts = route((c) => {
    const { user } = authorise(workspace, c);
    const raw = c.url.searchParams.get('since');
    const since = raw === null || raw === '' ? null : Date.parse(raw);
    if (Number.isNaN(since)) throw new HttpError(400, 'VALIDATION_FAILED', 'since must be an ISO time');
    const all = [...store.tasks.values()];
    const assigned = all.filter(mine(user.id, 'assignee'));
    const created = all.filter(mine(user.id, 'creator'));
    const touched = new Set(
      [...assigned, ...created]
        .filter(
          (t) => since !== null && Date.parse(t.updatedAt) > since && t.lastEvent?.actorUserId !== user.id,
        )
        .map((t) => t.id),
    );
    const open = (list) => list.filter((t) => !t.deletedAt && t.status === 'open').length;
    sendJson(c.res, 200, {
      serverTime: new Date().toISOString(),
      changedSince: touched.size,
      assignedOpen: open(assigned),
      createdOpen: open(created),
    });
  });

  const control = route((c) => {
    const sub = c.url.pathname.slice('/__control/tasks'.length);
    if (c.req.method === 'GET' && sub === '')
      return sendJson(c.res, 200, { switches: store.switches, tasks: [...store.tasks.values()] });
    if (c.req.method === 'POST' && sub === '') {
      const { switches = {} } = jsonBody(c);
      for (const [key, value] of Object.entries(switches)) {
        if (!(key in defaultTaskSwitches())) throw new HttpError(400, 'UNKNOWN_SWITCH', key);
        if (!Number.isInteger(value) || value < 0)
          throw new HttpError(400, 'VALIDATION_FAILED', `${key} must be a non-negative integer`);
      }
      Object.assign(store.switches, switches);
      return sendJson(c.res, 200, { switches: store.switches });
    }
    if (c.req.method === 'POST' && sub === '/policy') {
      const { tenant: slug, tasksEnabled } = jsonBody(c);
      const tenant = workspace.tenants.get(slug);
      if (!tenant) throw new HttpError(404, 'TENANT_NOT_FOUND', 'no such workspace');
      if (typeof tasksEnabled !== 'boolean')
        throw new HttpError(400, 'VALIDATION_FAILED', 'tasksEnabled must be a boolean');
      tenant.policies = { ...tenant.policies, tasksEnabled };
      const server = ctx.realtime?.server;
      for (const socket of server?.sockets() ?? [])
        if (workspace.users.get(socket.data.userId)?.tenant === slug) socket.emit('sys:policies_updated', {});
      return sendJson(c.res, 200, { policies: tenant.policies });
    }
    if (c.req.method === 'POST' && sub === '/reset') {
      store.reset();
      return sendEmpty(c.res);
    }
    sendError(c.res, 404, 'NOT_FOUND', 'no such control');
  });

  // First in the table, so these answer before any stand-in an earlier module registered.
  router.routes.unshift(
    {
      method: '*',
      pattern: /^\/api\/v1\/conversations\/([^/]+)\/tasks$/,
      handler: methods(['GET', 'POST'], convTasks),
    },
    {
      method: '*',
      pattern: /^\/api\/v1\/tasks\/([^/]+)$/,
      handler: methods(['GET', 'PATCH', 'DELETE'], oneTask),
    },
    { method: 'POST', pattern: /^\/api\/v1\/tasks\/([^/]+)\/status$/, handler: status },
    { method: 'POST', pattern: /^\/api\/v1\/tasks\/([^/]+)\/restore$/, handler: restore },
    { method: 'GET', pattern: `${API}/me/tasks`, handler: myTasks },
    { method: 'GET', pattern: `${API}/me/tasks/counts`, handler: counts },
    { method: '*', pattern: /^\/__control\/tasks(?:\/.*)?$/, handler: control },
  );
  return store;
}

function methods(allowed, handler) {
  return (c) => {
    if (allowed.includes(c.req.method)) return handler(c);
    sendError(c.res, 405, 'METHOD_NOT_ALLOWED', `${c.req.method} not allowed`);
  };
}
