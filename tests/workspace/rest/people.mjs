// People, groups and the activity feed of the local workspace server: creating direct chats and
// groups, members and administrators, leaving and renaming, the paged directory (with seedable
// extra people), my status and status text, removing pictures, and the activity feed with rows
// made when a message mentions someone, someone reacts to my message or adds me to a group
// (pushed as activity:update).
//
// Test control, on the HTTPS port of any test host:
//   POST /__control/people/directory  {count}   adds that many people to every workspace's directory
//   POST /__control/people/directory  {people}  adds these people ({name, title, department, extension,
//                                               location, email}; userId made when missing)
//   POST /__control/people/switches   {selfDm}  false: a conversation with oneself is refused (SELF_DM)
//   POST /__control/people/directory-changed    sends sys:directory_changed to every client
//   POST /__control/people/activity   {userId, verb, convId, actorIds}  adds a feed row and pushes it
// A failing leave (or any route) comes from POST /__control/conversations/fault.
import { randomUUID } from 'node:crypto';

import { API, HttpError, authorise, jsonBody, route, sendEmpty, sendError, sendJson } from './envelope.mjs';

const MAX_DIRECTORY_PAGE = 200;
const MAX_ACTIVITY_PAGE = 50;
const STATUSES = new Set(['available', 'busy', 'dnd', 'away']);
const FILTERS = new Set(['all', 'unread', 'mentions']);

function limitOf(url, fallback, max) {
  const raw = url.searchParams.get('limit');
  if (raw === null || raw === '') return fallback;
  const n = Number(raw);
  if (!Number.isInteger(n) || n < 1) throw new HttpError(400, 'VALIDATION_FAILED', 'limit');
  return Math.min(n, max);
}

function offsetOf(url) {
  const raw = url.searchParams.get('cursor');
  if (raw === null || raw === '') return 0;
  const n = Number(raw);
  if (!Number.isInteger(n) || n < 0) throw new HttpError(400, 'VALIDATION_FAILED', 'cursor');
  return n;
}

const idList = (v, name) => {
  if (!Array.isArray(v) || !v.every((x) => typeof x === 'string' && x !== ''))
    throw new HttpError(400, 'VALIDATION_FAILED', `${name} must be a list of user ids`);
  return [...new Set(v)];
};

export function registerPeople(router, workspace, ctx = {}) {
  const convs = () => workspace.conversations;
  const state = {
    extraPeople: [],
    selfDm: true,
    // userId -> activity rows, newest first
    activity: new Map(),
  };
  const reset = () => {
    state.extraPeople = [];
    state.selfDm = true;
    state.activity.clear();
    ctx.realtime?.server?.ops.reset();
  };
  if (!workspace.resetHooks.includes(reset)) workspace.resetHooks.push(reset);

  const realtime = () => ctx.realtime?.server ?? null;
  const push = (userId, event, payload) => realtime()?.emitToUser(userId, event, payload);
  const userIn = (tenant, id) => {
    const u = workspace.users.get(id);
    return u && u.tenant === tenant && !u.disabled ? u : null;
  };

  const convFor = (c) => {
    const { user } = authorise(workspace, c);
    const conv = convs().convs.get(decodeURIComponent(c.params[0]));
    convs().member(conv, user.id);
    return { user, conv };
  };
  const groupFor = (c) => {
    const found = convFor(c);
    if (found.conv.type !== 'group') throw new HttpError(400, 'NOT_A_GROUP', 'not a group');
    return found;
  };
  const requireAdmin = (conv, userId) => {
    if (conv.members.get(userId)?.role !== 'admin')
      throw new HttpError(403, 'FORBIDDEN', 'only an administrator may do that');
  };
  // The group of the route, its asker an administrator of it.
  const adminGroupFor = (c) => {
    const found = groupFor(c);
    requireAdmin(found.conv, found.user.id);
    return found;
  };
  const memberOf = (conv, userId) => {
    const m = conv.members.get(userId);
    if (!m) throw new HttpError(404, 'NOT_FOUND', 'not a member');
    return m;
  };
  const adminsOf = (conv) => [...conv.members.values()].filter((x) => x.role === 'admin');
  // Through the realtime side when it runs, so the members get the system message as well.
  const removeMember = (conv, userId, by) => {
    const server = realtime();
    if (server) server.removeMember(conv.id, userId, by);
    else convs().removeMember(conv.id, userId);
  };
  const membersAnswer = (conv) => ({ members: convs().membersOf(conv) });
  const record = (conv, userId) => ({ ...convs().recordFor(conv, userId), members: convs().membersOf(conv) });

  function addRow(userId, row) {
    const full = {
      id: `a-${randomUUID()}`,
      verb: 'mention',
      actorIds: [],
      actorCount: row.actorIds?.length ?? 0,
      eventAt: new Date().toISOString(),
      readAt: null,
      seen: false,
      ...row,
    };
    const rows = state.activity.get(userId) ?? [];
    rows.unshift(full);
    state.activity.set(userId, rows);
    push(userId, 'activity:update', { op: 'upsert', row: publicRow(full) });
    return full;
  }
  const publicRow = ({ seen: _seen, ...row }) => row;
  const rowsOf = (userId) => state.activity.get(userId) ?? [];
  const memberAdded = (conv, by, id) =>
    addRow(id, { verb: 'member_added', convId: conv.id, messageId: '', actorIds: [by], actorCount: 1 });

  ctx.onReaction = (conv, message, userId, emoji) => {
    if (!conv.members.has(message.senderId)) return;
    addRow(message.senderId, {
      verb: 'reaction',
      emoji,
      convId: conv.id,
      messageId: message.id,
      messageSeq: message.seq,
      actorIds: [userId],
      actorCount: 1,
    });
  };

  // A message that mentions members makes a feed row for each of them.
  ctx.onMessageSent = (conv, message) => {
    if (!Array.isArray(message.mentions)) return;
    const ids = new Set(message.mentions.map((m) => m?.userId).filter((id) => typeof id === 'string'));
    for (const id of ids) {
      if (id === message.senderId || !conv.members.has(id)) continue;
      addRow(id, {
        verb: 'mention',
        convId: conv.id,
        messageId: message.id,
        messageSeq: message.seq,
        actorIds: [message.senderId],
        actorCount: 1,
      });
    }
  };

  const routes = [
    [
      'POST',
      `${API}/conversations`,
      (c) => {
        const { user } = authorise(workspace, c);
        const body = jsonBody(c);
        if (body.type === 'direct') {
          if (typeof body.peerUserId !== 'string' || !userIn(user.tenant, body.peerUserId))
            throw new HttpError(404, 'NOT_FOUND', 'no such person');
          const self = body.peerUserId === user.id;
          if (self && !state.selfDm)
            throw new HttpError(403, 'SELF_DM', 'this workspace offers no conversation with oneself');
          const wanted = self ? [user.id] : [user.id, body.peerUserId];
          const existing = [...convs().convs.values()].find(
            (x) =>
              x.type === 'direct' &&
              x.members.size === wanted.length &&
              wanted.every((id) => x.members.has(id)),
          );
          const conv = existing ?? convs().seed({ type: 'direct', members: wanted });
          return sendJson(c.res, existing ? 200 : 201, record(conv, user.id));
        }
        if (body.type === 'group') {
          const name = typeof body.name === 'string' ? body.name.trim() : '';
          if (!name) throw new HttpError(400, 'VALIDATION_FAILED', 'a group needs a name');
          const others = idList(body.memberIds ?? [], 'memberIds').filter((id) => id !== user.id);
          for (const id of others)
            if (!userIn(user.tenant, id)) throw new HttpError(404, 'NOT_FOUND', `no such person ${id}`);
          const conv = convs().seed({ type: 'group', name, members: [user.id, ...others] });
          conv.members.get(user.id).role = 'admin';
          for (const id of others) {
            push(id, 'sys:sync_hint', { reason: 'member_added', convId: conv.id });
            memberAdded(conv, user.id, id);
          }
          return sendJson(c.res, 201, record(conv, user.id));
        }
        throw new HttpError(400, 'VALIDATION_FAILED', 'type must be direct or group');
      },
    ],
    [
      'POST',
      /^\/api\/v1\/conversations\/([^/]+)\/members$/,
      (c) => {
        const { user, conv } = adminGroupFor(c);
        const body = jsonBody(c);
        const ids = idList(body.memberIds, 'memberIds');
        if (body.history !== undefined && !['none', 'days30', 'all'].includes(body.history))
          throw new HttpError(400, 'VALIDATION_FAILED', 'history');
        const from = body.history === 'none' ? convs().lastSeq(conv.id) + 1 : 0;
        for (const id of ids) {
          if (!userIn(user.tenant, id)) throw new HttpError(404, 'NOT_FOUND', `no such person ${id}`);
        }
        for (const id of ids) {
          if (conv.members.has(id)) continue;
          conv.members.set(id, {
            userId: id,
            role: 'member',
            pinned: false,
            favorite: false,
            muted: false,
            mutedUntil: null,
            markedUnread: false,
            archived: false,
            myLastReadSeq: 0,
            myLastDeliveredSeq: 0,
            deletedUpTo: null,
            historyFromSeq: from,
          });
          push(id, 'sys:sync_hint', { reason: 'member_added', convId: conv.id });
          memberAdded(conv, user.id, id);
        }
        sendJson(c.res, 200, membersAnswer(conv));
      },
    ],
    [
      'DELETE',
      /^\/api\/v1\/conversations\/([^/]+)\/members\/([^/]+)$/,
      (c) => {
        const { user, conv } = adminGroupFor(c);
        const target = decodeURIComponent(c.params[1]);
        memberOf(conv, target);
        removeMember(conv, target, user.id);
        sendJson(c.res, 200, membersAnswer(conv));
      },
    ],
    [
      'POST',
      /^\/api\/v1\/conversations\/([^/]+)\/admins\/([^/]+)$/,
      (c) => {
        const { conv } = adminGroupFor(c);
        memberOf(conv, decodeURIComponent(c.params[1])).role = 'admin';
        sendJson(c.res, 200, membersAnswer(conv));
      },
    ],
    [
      'DELETE',
      /^\/api\/v1\/conversations\/([^/]+)\/admins\/([^/]+)$/,
      (c) => {
        const { conv } = adminGroupFor(c);
        const m = memberOf(conv, decodeURIComponent(c.params[1]));
        if (m.role === 'admin' && adminsOf(conv).length === 1)
          throw new HttpError(409, 'LAST_ADMIN', 'a group needs an administrator');
        m.role = 'member';
        sendJson(c.res, 200, membersAnswer(conv));
      },
    ],
    [
      'POST',
      /^\/api\/v1\/conversations\/([^/]+)\/leave$/,
      (c) => {
        const { user, conv } = groupFor(c);
        const admins = adminsOf(conv);
        const me = conv.members.get(user.id);
        removeMember(conv, user.id, user.id);
        // The group keeps an administrator: the longest member takes over.
        if (me.role === 'admin' && admins.length === 1) {
          const next = conv.members.values().next().value;
          if (next) next.role = 'admin';
        }
        sendEmpty(c.res);
      },
    ],
    [
      'DELETE',
      /^\/api\/v1\/conversations\/([^/]+)\/avatar$/,
      (c) => {
        const { conv } = adminGroupFor(c);
        conv.avatarUrl = null;
        sendJson(c.res, 200, { avatarUrl: null });
      },
    ],
    [
      'GET',
      `${API}/directory`,
      (c) => {
        const { user } = authorise(workspace, c);
        const limit = limitOf(c.url, MAX_DIRECTORY_PAGE, MAX_DIRECTORY_PAGE);
        const offset = offsetOf(c.url);
        const q = (c.url.searchParams.get('q') ?? '').toLowerCase();
        const users = [...workspace.users.values()]
          .filter((u) => u.tenant === user.tenant && u.id !== user.id && !u.disabled)
          .map((u) => ({
            userId: u.id,
            name: u.name,
            title: u.title,
            email: u.email,
            avatarUrl: u.avatarUrl,
            statusMessage: u.statusMessage ?? undefined,
          }));
        const all = [...users, ...state.extraPeople].filter((p) => !q || p.name.toLowerCase().includes(q));
        const items = all.slice(offset, offset + limit);
        sendJson(c.res, 200, {
          items,
          nextCursor: offset + limit < all.length ? String(offset + limit) : null,
        });
      },
    ],
    [
      'PATCH',
      `${API}/me/status`,
      (c) => {
        const { user } = authorise(workspace, c);
        const { status } = jsonBody(c);
        if (!STATUSES.has(status)) throw new HttpError(400, 'VALIDATION_FAILED', 'unknown status');
        user.status = status;
        realtime()?.ops.setStatus(user.id, { status });
        sendJson(c.res, 200, { status });
      },
    ],
    [
      'PATCH',
      `${API}/me/status-message`,
      (c) => {
        const { user } = authorise(workspace, c);
        const { statusMessage } = jsonBody(c);
        if (statusMessage !== null && typeof statusMessage !== 'string')
          throw new HttpError(400, 'VALIDATION_FAILED', 'statusMessage');
        if (typeof statusMessage === 'string' && statusMessage.length > 140)
          throw new HttpError(400, 'VALIDATION_FAILED', 'statusMessage too long');
        user.statusMessage = statusMessage || null;
        realtime()?.ops.setStatus(user.id, { statusMessage: user.statusMessage });
        sendJson(c.res, 200, { statusMessage: user.statusMessage });
      },
    ],
    [
      'DELETE',
      `${API}/me/avatar`,
      (c) => {
        const { user } = authorise(workspace, c);
        user.avatarUrl = null;
        user.avatarFileId = null;
        sendJson(c.res, 200, { avatarUrl: null, avatarFileId: null });
      },
    ],
    [
      'GET',
      `${API}/me/activity`,
      (c) => {
        const { user } = authorise(workspace, c);
        const filter = c.url.searchParams.get('filter') ?? 'all';
        if (!FILTERS.has(filter)) throw new HttpError(400, 'VALIDATION_FAILED', 'filter');
        const limit = limitOf(c.url, 30, MAX_ACTIVITY_PAGE);
        const offset = offsetOf(c.url);
        const all = rowsOf(user.id).filter(
          (r) => filter === 'all' || (filter === 'unread' ? !r.readAt : r.verb === 'mention'),
        );
        sendJson(c.res, 200, {
          items: all.slice(offset, offset + limit).map(publicRow),
          nextCursor: offset + limit < all.length ? String(offset + limit) : null,
        });
      },
    ],
    [
      'GET',
      `${API}/me/activity/unread-count`,
      (c) => {
        const { user } = authorise(workspace, c);
        sendJson(c.res, 200, { count: rowsOf(user.id).filter((r) => !r.readAt && !r.seen).length });
      },
    ],
    [
      'POST',
      `${API}/me/activity/read`,
      (c) => {
        const { user } = authorise(workspace, c);
        const body = jsonBody(c);
        const ids = body.all === true ? null : idList(body.ids, 'ids');
        const at = new Date().toISOString();
        for (const r of rowsOf(user.id)) if (!r.readAt && (!ids || ids.includes(r.id))) r.readAt = at;
        push(user.id, 'activity:update', ids ? { op: 'read', ids, at } : { op: 'read', at });
        sendEmpty(c.res);
      },
    ],
    [
      'POST',
      `${API}/me/activity/seen`,
      (c) => {
        const { user } = authorise(workspace, c);
        for (const r of rowsOf(user.id)) r.seen = true;
        push(user.id, 'activity:update', { op: 'seen' });
        sendEmpty(c.res);
      },
    ],
  ];

  const control = route((c) => {
    const sub = c.url.pathname.slice('/__control/people'.length);
    if (c.req.method !== 'POST') return sendError(c.res, 404, 'NOT_FOUND', 'no such control');
    const body = jsonBody(c);
    if (sub === '/directory') {
      const count = Number.isInteger(body.count) && body.count > 0 ? body.count : 0;
      const start = state.extraPeople.length;
      for (let i = 1; i <= count; i++) {
        const n = String(start + i).padStart(4, '0');
        state.extraPeople.push({ userId: `u-dir-${n}`, name: `Kişi ${n}`, title: 'Personel' });
      }
      const text = (v) => (typeof v === 'string' ? v : undefined);
      for (const p of Array.isArray(body.people) ? body.people : []) {
        if (!p || typeof p.name !== 'string' || !p.name)
          throw new HttpError(400, 'VALIDATION_FAILED', 'people');
        const n = String(state.extraPeople.length + 1).padStart(4, '0');
        state.extraPeople.push({
          userId: text(p.userId) ?? `u-dir-${n}`,
          name: p.name,
          title: text(p.title) ?? '',
          department: text(p.department),
          extension: text(p.extension),
          location: text(p.location),
          email: text(p.email),
        });
      }
      return sendJson(c.res, 200, { count: state.extraPeople.length });
    }
    if (sub === '/switches') {
      if ('selfDm' in body) state.selfDm = body.selfDm !== false;
      return sendEmpty(c.res);
    }
    if (sub === '/directory-changed') {
      realtime()?.injectSys('sys:directory_changed', {});
      return sendEmpty(c.res);
    }
    if (sub === '/activity') {
      if (typeof body.userId !== 'string') throw new HttpError(400, 'VALIDATION_FAILED', 'userId');
      const { userId, ...row } = body;
      return sendJson(c.res, 200, publicRow(addRow(userId, row)));
    }
    sendError(c.res, 404, 'NOT_FOUND', 'no such control');
  });

  // In front of the conversation module's routes (its stand-in directory and feed among them).
  router.routes.unshift(
    ...routes.map(([method, pattern, handler]) => ({ method, pattern, handler: route(handler) })),
    { method: '*', pattern: /^\/__control\/people(?:\/.*)?$/, handler: control },
  );
}
