// Conversations of the local workspace server: members with their own flags and read positions,
// messages (in the realtime half's message store, so sent messages page over REST too), a change
// log behind `lastUpdateSeq`, and the lists the main window's bootstrap loads (directory, activity,
// call history, task counts). Also the test switches: seeding, faults on any route (status, code,
// delay, hold until released, a number of times) and the request log.
//
// Test control, on the HTTPS port of any test host:
//   POST /__control/conversations/seed     {id, type, members, name, count, senderId, historyFromSeq}
//   POST /__control/conversations/fault    {method, path, status, code, delayMs, hold, times}
//   POST /__control/conversations/release  releases every held request
//   GET  /__control/conversations/log      the requests served so far
import { randomUUID } from 'node:crypto';

import { realtime } from '../realtime/index.mjs';
import { API, HttpError, authorise, jsonBody, route, sendEmpty, sendError, sendJson } from './envelope.mjs';

const MAX_PAGE = 100;
const FLAG_KEYS = ['pinned', 'favorite', 'muted', 'markedUnread', 'archived'];

function int(url, name, fallback) {
  const raw = url.searchParams.get(name);
  if (raw === null || raw === '') return fallback;
  const n = Number(raw);
  if (!Number.isInteger(n) || n < 0)
    throw new HttpError(400, 'VALIDATION_FAILED', `${name} must be a non-negative integer`);
  return n;
}

// The steady clock's start; its seeded message n is dated n minutes after it.
const STEADY_EPOCH = Date.UTC(2026, 0, 1);

/** The conversations store; its messages live in `messages` (the realtime half's store). */
export function createConversationStore(workspace, messages = realtime.store) {
  const realClock = () => workspace.switches?.realClock === true;
  const convs = new Map();
  const faults = [];
  const held = new Set();
  // Members taken out of conversations, numbered by the sync position that follows each one.
  const removals = [];
  let syncSeq = 1;

  const listOf = (id) => messages.conversations.get(id)?.messages ?? [];
  const lastSeq = (id) => messages.lastSeq(id);

  const store = {
    convs,
    faults,

    /** A conversation with members (user ids) and `count` messages sent by `senderId`. */
    seed({
      id = `c-${randomUUID()}`,
      type = 'direct',
      members,
      name = null,
      count = 0,
      senderId,
      historyFromSeq = {},
    }) {
      const conv = {
        id,
        type,
        name,
        members: new Map(),
        lastUpdateSeq: 0,
        // updateSeq -> message id, in order
        changes: [],
        createdAt: new Date(realClock() ? Date.now() : STEADY_EPOCH).toISOString(),
      };
      for (const userId of members) {
        conv.members.set(userId, {
          userId,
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
          historyFromSeq: historyFromSeq[userId] ?? 0,
        });
      }
      convs.set(id, conv);
      messages.conversations.delete(id);
      for (let i = 1; i <= count; i++) store.send(id, senderId ?? members[0], `message ${i}`);
      return conv;
    },

    send(convId, senderId, text, extra = {}) {
      const sender = workspace.users.get(senderId);
      const message = messages.append(convId, {
        type: 'text',
        body: text,
        senderId,
        senderName: sender?.name ?? null,
        ...extra,
      });
      // A steady clock, so seeded pages sort and read the same on every run (`switches.realClock`).
      message.createdAt = new Date(
        realClock() ? Date.now() : STEADY_EPOCH + message.seq * 60_000,
      ).toISOString();
      return message;
    },

    /** Changes a message (text, deletion, reactions) and records it in the change log. */
    change(convId, seq, patch) {
      const conv = convs.get(convId);
      const message = listOf(convId).find((m) => m.seq === seq);
      if (!conv || !message) throw new Error(`no message ${convId}#${seq}`);
      if ('text' in patch) {
        message.body = patch.text;
        message.editedAt = new Date().toISOString();
      }
      if (patch.deleted) message.deletedAt = new Date().toISOString();
      if (patch.reactions) message.reactions = patch.reactions;
      // Who reacted with what ({emoji, userId}), for the names pop-up.
      if (patch.reactors) message.reactors = patch.reactors;
      conv.lastUpdateSeq += 1;
      conv.changes.push({ updateSeq: conv.lastUpdateSeq, messageId: message.id });
      return message;
    },

    messagesOf: listOf,
    lastSeq,

    removeMember(convId, userId) {
      const conv = convs.get(convId);
      if (!conv?.members.delete(userId)) return false;
      syncSeq += 1;
      removals.push({ n: syncSeq, convId, userId });
      return true;
    },

    /** What GET /sync answers a user: conversations left since a position, and the next one. */
    syncFor(userId, since) {
      const ids = removals.filter((r) => r.n > since && r.userId === userId).map((r) => r.convId);
      return { removedConversationIds: [...new Set(ids)], syncCursor: syncSeq };
    },

    membersOf(conv) {
      return [...conv.members.values()].map((m) => {
        const user = workspace.users.get(m.userId);
        return { userId: m.userId, name: user?.name ?? null, title: user?.title ?? '', role: m.role };
      });
    },

    member(conv, userId) {
      const m = conv?.members.get(userId);
      if (!m) throw new HttpError(404, 'NOT_FOUND', 'no such conversation');
      return m;
    },

    toServerMessage(m) {
      const out = {
        id: m.id,
        conversationId: m.convId,
        seq: m.seq,
        senderId: m.senderId ?? null,
        senderName: m.senderName ?? null,
        type: m.type,
        text: m.body,
        sentAt: m.createdAt,
        clientMessageId: m.clientMessageId ?? null,
        editedAt: m.editedAt ?? null,
        deletedAt: m.deletedAt ?? null,
        reactions: m.reactions ?? [],
      };
      for (const key of ['file', 'replyTo', 'system', 'mentions', 'forwardOf', 'forwardedFrom']) {
        if (m[key] !== undefined) out[key] = m[key];
      }
      // A sent reply keeps the quoted message's id beside its preview; the interface gives the
      // quote object, and a file by its fileId.
      if (typeof m.replyTo === 'string') out.replyTo = m.replyPreview ?? { messageId: m.replyTo };
      if (m.file && m.file.fileId === undefined) {
        const { id, ...fields } = m.file;
        out.file = { fileId: id, ...fields };
      }
      return out;
    },

    // The conversation as one member sees it.
    recordFor(conv, userId) {
      const me = store.member(conv, userId);
      const list = listOf(conv.id).filter((m) => m.seq >= me.historyFromSeq);
      const last = list.at(-1);
      const others = [...conv.members.values()].filter((m) => m.userId !== userId);
      const unreadOnes = list.filter((m) => m.seq > me.myLastReadSeq && m.senderId !== userId);
      const unread = unreadOnes.length;
      const record = {
        id: conv.id,
        type: conv.type,
        pinned: me.pinned,
        favorite: me.favorite,
        muted: me.muted,
        mutedUntil: me.mutedUntil,
        markedUnread: me.markedUnread,
        archived: me.archived,
        unreadMention: unreadOnes.some((m) => m.mentions?.some((x) => x.userId === userId) ?? false),
        unreadCount: unread,
        lastMessage: last
          ? { senderId: last.senderId, senderName: last.senderName, type: last.type, preview: last.body }
          : null,
        lastActivityAt: last?.createdAt ?? conv.createdAt,
        lastSeq: lastSeq(conv.id),
        myLastReadSeq: me.myLastReadSeq,
        minDeliveredSeq: Math.min(
          ...others.map((o) => Math.max(o.myLastDeliveredSeq ?? 0, o.myLastReadSeq)),
          lastSeq(conv.id),
        ),
        minReadSeq: Math.min(...others.map((o) => o.myLastReadSeq), lastSeq(conv.id)),
        lastUpdateSeq: conv.lastUpdateSeq,
      };
      if (me.historyFromSeq > 0) record.historyFromSeq = me.historyFromSeq;
      if (conv.type === 'direct') {
        const peer = workspace.users.get(others[0]?.userId ?? userId);
        record.peer = peer
          ? { userId: peer.id, name: peer.name, title: peer.title, avatarUrl: peer.avatarUrl }
          : null;
      } else {
        record.group = { name: conv.name, memberCount: conv.members.size, myRole: me.role, avatarUrl: conv.avatarUrl ?? null };
      }
      return record;
    },

    // Listed for a member: not deleted for them, or with messages after their deletion.
    listedFor(userId) {
      return [...convs.values()]
        .filter((c) => c.members.has(userId))
        .filter((c) => {
          const d = c.members.get(userId).deletedUpTo;
          return d === null || lastSeq(c.id) > d;
        })
        .map((c) => store.recordFor(c, userId))
        .sort((a, b) => (a.lastActivityAt < b.lastActivityAt ? 1 : -1));
    },

    page(conv, userId, url) {
      const me = store.member(conv, userId);
      const limit = Math.min(Math.max(int(url, 'limit', 50), 1), MAX_PAGE);
      const afterSeq = int(url, 'afterSeq', null);
      const beforeSeq = int(url, 'beforeSeq', null);
      const visible = listOf(conv.id).filter((m) => m.seq >= me.historyFromSeq);
      if (afterSeq !== null) {
        const after = visible.filter((m) => m.seq > afterSeq);
        return { items: after.slice(0, limit).map(store.toServerMessage), hasMore: after.length > limit };
      }
      const below = beforeSeq === null ? visible : visible.filter((m) => m.seq < beforeSeq);
      const items = below.slice(Math.max(0, below.length - limit));
      return { items: items.map(store.toServerMessage), hasMore: below.length > limit };
    },

    // fault: {method, path (prefix), status, code, delayMs, hold, times}
    addFault(fault) {
      faults.push({ method: '*', times: 1, ...fault });
    },
    /** Ends every fault; requests already held stay held until releaseHeld. */
    clearFaults() {
      faults.length = 0;
    },
    releaseHeld() {
      for (const release of [...held]) release();
      held.clear();
    },

    async applyFault(c) {
      const i = faults.findIndex(
        (f) => (f.method === '*' || f.method === c.req.method) && c.url.pathname.startsWith(f.path),
      );
      if (i < 0) return false;
      const f = faults[i];
      if (--f.times <= 0) faults.splice(i, 1);
      if (f.hold) await new Promise((resolve) => held.add(resolve));
      if (f.delayMs) await new Promise((resolve) => setTimeout(resolve, f.delayMs));
      if (f.status) {
        sendError(c.res, f.status, f.code ?? 'FAULT', 'injected fault', { retryable: f.status >= 500 });
        return true;
      }
      return false;
    },

    reset() {
      for (const id of convs.keys()) messages.conversations.delete(id);
      convs.clear();
      removals.length = 0;
      syncSeq = 1;
      faults.length = 0;
      store.releaseHeld();
    },
  };
  return store;
}

function directoryItem(user) {
  return {
    userId: user.id,
    name: user.name,
    title: user.title,
    email: user.email,
    avatarUrl: user.avatarUrl,
  };
}

export function registerConversations(router, workspace, ctx = {}) {
  const store =
    workspace.conversations ?? createConversationStore(workspace, ctx.realtime?.store ?? realtime.store);
  workspace.conversations = store;
  if (!workspace.resetHooks.includes(store.reset)) workspace.resetHooks.push(store.reset);

  const convFor = (c) => {
    const { user } = authorise(workspace, c);
    let id;
    try {
      id = decodeURIComponent(c.params[0]);
    } catch {
      throw new HttpError(400, 'VALIDATION_FAILED', 'bad conversation id');
    }
    const conv = store.convs.get(id);
    store.member(conv, user.id);
    return { user, conv };
  };

  const routes = [
    [
      'GET',
      /^\/api\/v1\/conversations\/([^/]+)\/messages\/([^/]+)\/reactions$/,
      (c) => {
        const { conv } = convFor(c);
        const msgId = decodeURIComponent(c.params[1]);
        const message = store.messagesOf(conv.id).find((m) => m.id === msgId);
        if (!message) throw new HttpError(404, 'NOT_FOUND', 'no such message');
        const items = (message.reactors ?? []).map((r) => ({
          emoji: r.emoji,
          userId: r.userId,
          name: workspace.users.get(r.userId)?.name ?? null,
        }));
        sendJson(c.res, 200, { items, nextCursor: null });
      },
    ],
    [
      'GET',
      `${API}/conversations`,
      (c) => {
        const { user } = authorise(workspace, c);
        const limit = Math.min(Math.max(int(c.url, 'limit', 50), 1), MAX_PAGE);
        const offset = int(c.url, 'cursor', 0);
        const all = store.listedFor(user.id);
        const items = all.slice(offset, offset + limit);
        sendJson(c.res, 200, {
          items,
          nextCursor: offset + limit < all.length ? String(offset + limit) : null,
        });
      },
    ],
    [
      'GET',
      /^\/api\/v1\/conversations\/([^/]+)$/,
      (c) => {
        const { user, conv } = convFor(c);
        sendJson(c.res, 200, {
          ...store.recordFor(conv, user.id),
          members: store.membersOf(conv),
          myRole: store.member(conv, user.id).role,
        });
      },
    ],
    [
      'GET',
      `${API}/sync`,
      (c) => {
        const { user } = authorise(workspace, c);
        sendJson(c.res, 200, store.syncFor(user.id, int(c.url, 'since', 1)));
      },
    ],
    [
      'PATCH',
      /^\/api\/v1\/conversations\/([^/]+)$/,
      (c) => {
        const { user, conv } = convFor(c);
        const body = jsonBody(c);
        const me = store.member(conv, user.id);
        const next = {};
        for (const [key, value] of Object.entries(body)) {
          if (FLAG_KEYS.includes(key)) {
            if (typeof value !== 'boolean')
              throw new HttpError(400, 'VALIDATION_FAILED', `${key} must be a boolean`);
            next[key] = value;
          } else if (key === 'mutedUntil') {
            if (value !== null && (typeof value !== 'string' || Number.isNaN(Date.parse(value))))
              throw new HttpError(400, 'VALIDATION_FAILED', 'mutedUntil must be an ISO time or null');
            next.mutedUntil = value;
          } else if (key === 'name' && conv.type === 'group' && typeof value === 'string' && value.trim()) {
            conv.name = value.trim();
          } else {
            throw new HttpError(400, 'VALIDATION_FAILED', `unknown field ${key}`);
          }
        }
        // A timed mute is not a lasting one, and the other way round.
        if (typeof next.mutedUntil === 'string' && !('muted' in next)) next.muted = false;
        if (next.muted === true && !('mutedUntil' in next)) next.mutedUntil = null;
        Object.assign(me, next);
        sendJson(c.res, 200, store.recordFor(conv, user.id));
      },
    ],
    [
      'POST',
      /^\/api\/v1\/conversations\/([^/]+)\/delete$/,
      (c) => {
        const { user, conv } = convFor(c);
        store.member(conv, user.id).deletedUpTo = store.lastSeq(conv.id);
        sendEmpty(c.res);
      },
    ],
    [
      'GET',
      /^\/api\/v1\/conversations\/([^/]+)\/messages$/,
      (c, next) => {
        // Conversations this store does not know stay with the realtime half's own page.
        let id = c.params[0];
        try {
          id = decodeURIComponent(id);
        } catch {
          // convFor answers the 400.
        }
        if (!store.convs.has(id)) return next();
        const { user, conv } = convFor(c);
        sendJson(c.res, 200, store.page(conv, user.id, c.url));
      },
    ],
    [
      'GET',
      /^\/api\/v1\/conversations\/([^/]+)\/changes$/,
      (c) => {
        const { conv } = convFor(c);
        const after = int(c.url, 'afterUpdateSeq', 0);
        const limit = Math.min(Math.max(int(c.url, 'limit', 200), 1), 200);
        const entries = conv.changes.filter((e) => e.updateSeq > after).slice(0, limit);
        const ids = [...new Set(entries.map((e) => e.messageId))];
        const list = store.messagesOf(conv.id);
        const items = ids
          .map((id) => list.find((m) => m.id === id))
          .filter(Boolean)
          .map(store.toServerMessage);
        sendJson(c.res, 200, { items, lastUpdateSeq: entries.at(-1)?.updateSeq ?? Math.max(after, 0) });
      },
    ],
    [
      'GET',
      `${API}/directory`,
      (c) => {
        const { user } = authorise(workspace, c);
        const items = [...workspace.users.values()]
          .filter((u) => u.tenant === user.tenant && u.id !== user.id && !u.disabled)
          .map(directoryItem);
        sendJson(c.res, 200, { items, nextCursor: null });
      },
    ],
    [
      'GET',
      `${API}/me/activity`,
      (c) => {
        authorise(workspace, c);
        sendJson(c.res, 200, { items: [], nextCursor: null });
      },
    ],
    [
      'GET',
      `${API}/me/activity/unread-count`,
      (c) => {
        authorise(workspace, c);
        sendJson(c.res, 200, { count: 0 });
      },
    ],
    [
      'GET',
      `${API}/calls/history`,
      (c) => {
        authorise(workspace, c);
        sendJson(c.res, 200, { items: [], nextCursor: null });
      },
    ],
    [
      'GET',
      `${API}/me/tasks/counts`,
      (c) => {
        authorise(workspace, c);
        sendJson(c.res, 200, {
          assignedOpen: 0,
          createdOpen: 0,
          changedSince: 0,
          serverTime: new Date().toISOString(),
        });
      },
    ],
    // PUT /devices/me/push-tokens is the update module's (it records the version and locale).
  ];

  const control = route((c) => {
    const sub = c.url.pathname.slice('/__control/conversations'.length);
    if (c.req.method === 'POST' && sub === '/seed') {
      const conv = store.seed(jsonBody(c));
      return sendJson(c.res, 200, { id: conv.id, count: store.messagesOf(conv.id).length });
    }
    if (c.req.method === 'POST' && sub === '/fault') {
      const f = jsonBody(c);
      if (typeof f.path !== 'string' || !f.path.startsWith('/'))
        throw new HttpError(400, 'VALIDATION_FAILED', 'path');
      store.addFault(f);
      return sendEmpty(c.res);
    }
    if (c.req.method === 'POST' && sub === '/release') {
      store.releaseHeld();
      return sendEmpty(c.res);
    }
    if (c.req.method === 'GET' && sub === '/log') {
      return sendJson(c.res, 200, {
        requests: (ctx.stats?.requests ?? []).map(({ method, path }) => ({ method, path })),
      });
    }
    sendError(c.res, 404, 'NOT_FOUND', 'no such control');
  });

  // These routes answer before those registered earlier (the realtime half's message page), and
  // hand back to them through `next` for what they do not own.
  const own = routes.map(([method, pattern, handler]) => ({
    method,
    pattern,
    handler: wrap(handler, pattern),
  }));
  function wrap(handler, pattern) {
    const fallBack = (c) => {
      const later = router.routes.slice(router.routes.indexOf(ownEntry(pattern)) + 1);
      for (const r of later) {
        if (r.method !== '*' && r.method !== c.req.method) continue;
        const m =
          typeof r.pattern === 'string' ? r.pattern === c.url.pathname : r.pattern.exec(c.url.pathname);
        if (m) return r.handler(c);
      }
      sendError(c.res, 404, 'NOT_FOUND', 'no route');
    };
    return route((c) => handler(c, () => fallBack(c)));
  }
  const ownEntry = (pattern) => own.find((r) => r.pattern === pattern);
  router.routes.unshift(...own, {
    method: '*',
    pattern: /^\/__control\/conversations(?:\/.*)?$/,
    handler: control,
  });

  // Faults apply to every route of the server, the auth routes included.
  const match = router.match.bind(router);
  router.match = (method, pathname) => {
    const m = match(method, pathname);
    if (!m || pathname.startsWith('/__control/')) return m;
    return {
      ...m,
      handler: async (c) => {
        if (await store.applyFault(c)) return;
        await m.handler(c);
      },
    };
  };
  return store;
}
