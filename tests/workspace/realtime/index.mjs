// Realtime half of the local workspace server: Socket.IO with the handshake, acknowledgements,
// msg:send with per-conversation sequence numbers, heartbeats and fault switches, plus the REST
// routes that read the same message store.
import { randomBytes, randomUUID } from 'node:crypto';
import { Server } from 'socket.io';

import { HttpError, jsonBody, route, sendEmpty, sendJson as sendEnvelope } from '../rest/envelope.mjs';
import { createMessageOps } from './messages.mjs';
import { attachCalls, createCallState } from './calls.mjs';

/** Call state of the workspace server, shared with the call-history routes. */
export const calls = createCallState();

export const PROTOCOL_VERSION = 1;

// Events a client may send; all but these three are answered with an acknowledgement.
const CLIENT_EVENTS = [
  'hb',
  'msg:send',
  'msg:read',
  'msg:delivered',
  'msg:react',
  'msg:edit',
  'msg:delete',
  'conv:join',
  'conv:leave',
  'typing:start',
  'typing:stop',
  'presence:sub',
  'call:invite',
  'rtc:offer',
  'rtc:answer',
  'call:ringing',
  'call:accept',
  'call:decline',
  'call:cancel',
  'call:end',
  'call:upgrade',
  'call:media',
  'call:hb',
  'call:sync',
  'call:report',
  'call:dial',
  'call:dtmf',
  'call:hold',
  'call:transfer',
  'rtc:ice',
];
const UNACKED = new Set(['hb', 'typing:start', 'typing:stop']);
const MESSAGE_TYPES = new Set(['text', 'file']);
// Set by the upload routes: the record a file message carries (fileRef, convId, senderId), or null.
export const messageFiles = { lookup: null };
const MAX_PAGE = 100;

/** Message store shared by the realtime and REST halves: per-conversation seqs and messages. */
export function createMessageStore() {
  const conversations = new Map();
  const byClientId = new Map();
  const conv = (convId) => {
    let c = conversations.get(convId);
    if (!c) {
      c = { seq: 0, messages: [] };
      conversations.set(convId, c);
    }
    return c;
  };
  return {
    conversations,
    /** Appends a message with the next seq; fields other than the server's own are copied. */
    append(convId, fields = {}) {
      const c = conv(convId);
      const message = {
        type: 'text',
        body: '',
        ...fields,
        id: randomUUID(),
        convId,
        seq: ++c.seq,
        createdAt: new Date().toISOString(),
      };
      c.messages.push(message);
      if (typeof message.clientMessageId === 'string')
        byClientId.set(`${convId}\u0000${message.clientMessageId}`, message);
      return message;
    },
    findByClientId(convId, clientMessageId) {
      return byClientId.get(`${convId}\u0000${clientMessageId}`) ?? null;
    },
    page(convId, afterSeq, limit) {
      const list = conversations.get(convId)?.messages ?? [];
      const after = list.filter((m) => m.seq > afterSeq);
      return { items: after.slice(0, limit), hasMore: after.length > limit };
    },
    lastSeq(convId) {
      return conversations.get(convId)?.seq ?? 0;
    },
  };
}

/** In-memory access tokens; the main server may pass its own verifier instead. */
export function createTokenRegistry() {
  const tokens = new Map();
  return {
    issue(userId, ttlSec = 3600) {
      const token = randomBytes(24).toString('base64url');
      tokens.set(token, { userId, expiresAt: Date.now() + ttlSec * 1000 });
      return token;
    },
    revoke(token) {
      tokens.delete(token);
    },
    verify(token) {
      const t = typeof token === 'string' ? tokens.get(token) : undefined;
      if (!t || t.expiresAt <= Date.now()) return null;
      return { userId: t.userId, tokenTtl: Math.max(1, Math.floor((t.expiresAt - Date.now()) / 1000)) };
    },
  };
}

function bearer(req) {
  const h = req.headers.authorization;
  return typeof h === 'string' && h.startsWith('Bearer ') ? h.slice(7) : null;
}

function sendJson(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

/**
 * REST routes over the store: GET /api/v1/conversations/{id}/messages?afterSeq&limit and
 * HEAD /api/v1/health. Returns true when it answered the request.
 */
export function createRestHandler({ store, verifyToken }) {
  return (req, res) => {
    const url = new URL(req.url ?? '/', 'http://workspace.invalid');
    if (url.pathname === '/api/v1/health') {
      if (req.method !== 'HEAD' && req.method !== 'GET') {
        res.writeHead(405, { allow: 'HEAD, GET' });
        res.end();
        return true;
      }
      // Probed directly by the page from its own origin, without credentials.
      res.writeHead(200, { 'access-control-allow-origin': '*', 'cache-control': 'no-store' });
      res.end();
      return true;
    }
    const m = /^\/api\/v1\/conversations\/([^/]+)\/messages$/.exec(url.pathname);
    if (!m) return false;
    if (req.method !== 'GET') {
      sendJson(res, 405, { error: 'METHOD_NOT_ALLOWED' });
      return true;
    }
    if (!verifyToken(bearer(req))) {
      sendJson(res, 401, { error: 'UNAUTHORIZED' });
      return true;
    }
    let convId;
    try {
      convId = decodeURIComponent(m[1]);
    } catch {
      sendJson(res, 400, { error: 'BAD_REQUEST', message: 'bad conversation id' });
      return true;
    }
    const afterRaw = url.searchParams.get('afterSeq') ?? '0';
    const limitRaw = url.searchParams.get('limit') ?? String(MAX_PAGE);
    const afterSeq = Number(afterRaw);
    const limit = Number(limitRaw);
    if (!Number.isInteger(afterSeq) || afterSeq < 0 || !Number.isInteger(limit) || limit < 1) {
      sendJson(res, 400, {
        error: 'BAD_REQUEST',
        message: 'afterSeq and limit must be non-negative integers',
      });
      return true;
    }
    sendJson(res, 200, store.page(convId, afterSeq, Math.min(limit, MAX_PAGE)));
    return true;
  };
}

/**
 * A stored message as the client keeps it: the sender's name, the file, the mentions and the
 * quoted message move into extraData; replyTo and fileRef stay bare ids. The demo stores a reply
 * as its quote object, sent messages as the id beside a replyPreview.
 */
export function recordOf(message) {
  const { senderName, file, mentions, replyPreview, ...rest } = message;
  const extraData = { ...(message.extraData ?? {}) };
  if (senderName) extraData.senderName = senderName;
  if (file) {
    const { id, ...fields } = file;
    extraData.file = { fileId: file.fileId ?? id, ...fields };
    rest.fileRef ??= extraData.file.fileId;
  }
  if (mentions) extraData.mentions = mentions;
  const quote = typeof rest.replyTo === 'object' && rest.replyTo ? rest.replyTo : replyPreview;
  if (quote) extraData.replyPreview = quote;
  if (quote?.messageId) rest.replyTo = quote.messageId;
  return { ...rest, extraData };
}

/** What a reply shows of the message it quotes, taken when the reply is sent. */
function replyPreviewOf(target, userName) {
  const out = { messageId: target.id, type: target.type };
  const name = target.senderName ?? userName?.(target.senderId);
  if (name) out.senderName = name;
  out.preview = target.deletedAt ? '' : target.body || target.file?.name || '';
  return out;
}

/**
 * Attaches Socket.IO to an http(s) server. Returns the server object with its switches:
 * refuseHandshake, injectSys, emitToAll, emitToUser, withholdNew, removeMember, dropAcks,
 * delayAcks, ackWithCode, clearAckRules, killTransport, pollingOnly, holdReady, silenceHeartbeat,
 * received, close. With `conversations` (a function giving the REST side's conversation store),
 * messages of its conversations go to their members and receipts move the members' positions.
 */
export function attachRealtime(httpServer, options = {}) {
  const store = options.store ?? createMessageStore();
  const convStore = () => options.conversations?.() ?? null;
  const convOf = (convId) => (typeof convId === 'string' ? (convStore()?.convs.get(convId) ?? null) : null);
  const tokens = options.tokens ?? createTokenRegistry();
  const verifyToken = options.verifyToken ?? ((t) => tokens.verify(t));
  const io = new Server(httpServer, {
    transports: ['polling', 'websocket'],
    cors: { origin: options.corsOrigin ?? 'velmora-app://localhost' },
    serveClient: false,
  });
  const allTransports = ['polling', 'websocket'];

  const switches = {
    refusal: null, // { code, reason, message, times }
    ackRules: [], // { events, action, code, retryable, delayMs, times }
    readyDelayMs: 0,
    holdReady: false,
    silenceHeartbeat: false,
    heartbeatMs: options.heartbeatMs ?? 25000,
    // The sender's own copy of msg:new goes out before its acknowledgement instead of after.
    echoBeforeAck: false,
    // convId -> how many of its next msg:new the other members do not get.
    withheld: new Map(),
  };
  const socketsOf = (userId) => [...io.of('/').sockets.values()].filter((s) => s.data.userId === userId);
  const received = [];
  const handshakes = [];
  const ops = createMessageOps({
    store,
    convOf,
    convStore,
    socketsOf,
    recordOf,
    onReaction: (...args) => options.onReaction?.(...args),
  });

  io.use((socket, next) => {
    const auth = socket.handshake.auth ?? {};
    handshakes.push({
      auth: { ...auth, token: auth.token ? '<present>' : auth.token },
      transport: socket.conn.transport.name,
    });
    const refuse = (code, message, reason) => {
      const err = new Error(message);
      err.data = reason ? { code, reason } : { code };
      next(err);
    };
    const r = switches.refusal;
    if (r) {
      if (r.times !== undefined && --r.times <= 0) switches.refusal = null;
      return refuse(r.code, r.message ?? `refused: ${r.code}`, r.reason);
    }
    if (auth.protocol !== PROTOCOL_VERSION) return refuse('PROTOCOL_UNSUPPORTED', 'unsupported protocol');
    const who = verifyToken(auth.token);
    if (!who) return refuse('UNAUTHORIZED', 'unauthorized');
    const device = auth.device && typeof auth.device === 'object' ? auth.device : {};
    socket.data.userId = who.userId;
    socket.data.tokenTtl = who.tokenTtl;
    socket.data.deviceId = typeof device.id === 'string' ? device.id : null;
    next();
  });

  function takeAckRule(event) {
    const i = switches.ackRules.findIndex((r) => !r.events || r.events.includes(event));
    if (i < 0) return null;
    const rule = switches.ackRules[i];
    if (rule.times !== undefined && --rule.times <= 0) switches.ackRules.splice(i, 1);
    return rule;
  }

  function answer(socket, event, ack, compute) {
    if (typeof ack !== 'function') return;
    const rule = takeAckRule(event);
    if (rule?.action === 'code') {
      ack(
        rule.retryable === undefined
          ? { ok: false, code: rule.code }
          : { ok: false, code: rule.code, retryable: rule.retryable },
      );
      return;
    }
    const result = compute();
    if (rule?.action === 'drop') return;
    if (rule?.action === 'delay') setTimeout(() => socket.connected && ack(result), rule.delayMs);
    else ack(result);
  }

  function handleSend(socket, payload) {
    if (!payload || typeof payload !== 'object') return { ok: false, code: 'BAD_REQUEST', retryable: false };
    const { convId, clientMessageId, type = 'text', body = '' } = payload;
    if (
      typeof convId !== 'string' ||
      convId === '' ||
      typeof clientMessageId !== 'string' ||
      clientMessageId === ''
    ) {
      return { ok: false, code: 'BAD_REQUEST', retryable: false };
    }
    if (!MESSAGE_TYPES.has(type) || typeof body !== 'string')
      return { ok: false, code: 'BAD_REQUEST', retryable: false };
    const conv = convOf(convId);
    const sender = conv?.members.get(socket.data.userId);
    if (conv && !sender) return { ok: false, code: 'NOT_MEMBER', retryable: false };
    const existing = store.findByClientId(convId, clientMessageId);
    if (existing) return { ok: true, data: { message: existing, status: 'duplicate' } };
    const fields = { clientMessageId, type, body, senderId: socket.data.userId };
    for (const k of ['replyTo', 'fileRef', 'forwardOf', 'mentions'])
      if (payload[k] !== undefined) fields[k] = payload[k];
    if (typeof payload.replyTo === 'string') {
      const target = store.conversations.get(convId)?.messages.find((m) => m.id === payload.replyTo);
      if (target) fields.replyPreview = replyPreviewOf(target, options.userName);
    }
    if (type === 'file' && messageFiles.lookup) {
      const file = messageFiles.lookup(payload.fileRef, convId, socket.data.userId);
      if (!file) return { ok: false, code: 'FILE_NOT_FOUND', retryable: false };
      fields.file = file;
    }
    const name = options.userName?.(socket.data.userId);
    if (conv && name) fields.senderName = name;
    const message = store.append(convId, fields);
    if (!conv) {
      socket.broadcast.emit('msg:new', message);
      return { ok: true, data: { message, status: 'delivered' } };
    }
    // The sender has read what she wrote.
    sender.myLastReadSeq = Math.max(sender.myLastReadSeq, message.seq);
    deliverNew(conv, message, socket);
    options.onMessageSent?.(conv, message);
    return { ok: true, data: { message, status: 'delivered' } };
  }

  function deliverNew(conv, message, from = null) {
    const rec = recordOf(message);
    const held = switches.withheld.get(conv.id) ?? 0;
    if (held > 0) switches.withheld.set(conv.id, held - 1);
    for (const s of io.of('/').sockets.values()) {
      if (!conv.members.has(s.data.userId) || s === from) continue;
      if (held > 0 && s.data.userId !== from?.data.userId) continue;
      s.emit('msg:new', rec);
    }
    if (!from) return;
    if (switches.echoBeforeAck) from.emit('msg:new', rec);
    else setTimeout(() => from.connected && from.emit('msg:new', rec), 0);
  }

  // The positions a viewer of a group sees: how far every other member received and read.
  function groupSummary(conv, viewerId) {
    const others = [...conv.members.values()].filter((m) => m.userId !== viewerId);
    if (others.length === 0) return null;
    return {
      convId: conv.id,
      groupMin: true,
      minDeliveredSeq: Math.min(...others.map((m) => Math.max(m.myLastDeliveredSeq ?? 0, m.myLastReadSeq))),
      minReadSeq: Math.min(...others.map((m) => m.myLastReadSeq)),
    };
  }

  function handleReceipt(socket, event, payload) {
    const conv = convOf(payload?.convId);
    if (!conv) return { ok: true };
    const me = conv.members.get(socket.data.userId);
    if (!me) return { ok: false, code: 'NOT_MEMBER', retryable: false };
    const upTo = payload.upToSeq;
    if (!Number.isInteger(upTo) || upTo < 0) return { ok: false, code: 'BAD_REQUEST', retryable: false };
    const seq = Math.min(upTo, store.lastSeq(conv.id));
    const kind = event === 'msg:read' ? 'read' : 'delivered';
    me.myLastDeliveredSeq = Math.max(me.myLastDeliveredSeq ?? 0, seq);
    if (kind === 'read') me.myLastReadSeq = Math.max(me.myLastReadSeq, seq);
    const at = new Date().toISOString();
    for (const other of conv.members.values()) {
      if (other.userId === me.userId) continue;
      const receipt =
        conv.type === 'group'
          ? groupSummary(conv, other.userId)
          : { convId: conv.id, userId: me.userId, upToSeq: seq, at, kind };
      if (receipt) for (const s of socketsOf(other.userId)) s.emit('msg:receipt', receipt);
    }
    if (kind === 'read') {
      for (const s of socketsOf(me.userId))
        if (s !== socket) s.emit('msg:read_sync', { convId: conv.id, upToSeq: seq });
    }
    return { ok: true };
  }

  function relayTyping(socket, event, payload) {
    const conv = convOf(payload?.convId);
    if (!conv || !conv.members.has(socket.data.userId)) return;
    const update = { convId: conv.id, userId: socket.data.userId, isTyping: event === 'typing:start' };
    for (const m of conv.members.keys()) {
      if (m === socket.data.userId) continue;
      for (const s of socketsOf(m)) s.emit('typing:update', update);
    }
  }

  // Event handlers that feature modules add (calls).
  const handlers = new Map();

  io.on('connection', (socket) => {
    const sessionId = randomUUID();
    socket.data.sessionId = sessionId;
    socket.data.transports = [socket.conn.transport.name];
    socket.conn.on('upgrade', (t) => socket.data.transports.push(t.name));
    ops.connected(socket);
    socket.on('disconnect', () => ops.disconnected(socket));
    const ready = () => {
      if (!socket.connected || switches.holdReady) return;
      socket.emit('conn:ready', {
        sessionId,
        protocol: PROTOCOL_VERSION,
        tokenTtl: socket.data.tokenTtl,
        heartbeatMs: switches.heartbeatMs,
      });
    };
    // conn:ready goes out well within the client's 5 s wait unless a test holds it back.
    if (switches.readyDelayMs > 0) setTimeout(ready, switches.readyDelayMs);
    else setTimeout(ready, 0);

    for (const event of CLIENT_EVENTS) {
      socket.on(event, (payload, ack) => {
        received.push({ event, payload, userId: socket.data.userId, sessionId, at: Date.now() });
        if (event === 'hb') {
          ops.activity(socket, payload?.act);
          if (!switches.silenceHeartbeat) socket.emit('hb:ack', { ts: payload?.ts });
          return;
        }
        if (UNACKED.has(event)) {
          if (event !== 'hb') relayTyping(socket, event, payload);
          return;
        }
        answer(socket, event, ack, () => {
          const extra = handlers.get(event);
          if (extra) return extra(socket, payload);
          if (event === 'msg:send') return handleSend(socket, payload);
          if (event === 'msg:delivered' || event === 'msg:read') return handleReceipt(socket, event, payload);
          if (ops.handles(event)) return ops.handle(socket, event, payload);
          if (event === 'presence:sub') {
            const ids = Array.isArray(payload?.userIds) ? payload.userIds : [];
            return {
              ok: true,
              data: { presence: ids.map((userId) => ({ userId, online: false, status: 'offline' })) },
            };
          }
          return { ok: true };
        });
      });
    }
  });

  const server = {
    io,
    store,
    ops,
    tokens,
    received,
    handshakes,
    switches,
    /** Refuses the next handshakes with this code (all of them unless `times` is given). */
    refuseHandshake(code, { times, reason, message } = {}) {
      switches.refusal = { code, times, reason, message };
    },
    allowHandshake() {
      switches.refusal = null;
    },
    /** Sends a sys:* event to every connected client. */
    injectSys(event, payload = {}) {
      if (!/^sys:[a-z_]+$/.test(event)) throw new Error(`not a sys event: ${event}`);
      io.emit(event, payload);
    },
    emitToAll(event, payload) {
      io.emit(event, payload);
    },
    /** Any server event to every socket of one user. */
    emitToUser(userId, event, payload) {
      for (const s of socketsOf(userId)) s.emit(event, payload);
    },
    /** The other members do not get the next `times` msg:new of this conversation. */
    withholdNew(convId, times = 1) {
      switches.withheld.set(convId, (switches.withheld.get(convId) ?? 0) + times);
    },
    /** Removes a member; the others and the removed one get the system message. */
    removeMember(convId, userId, byUserId) {
      const convs = convStore();
      const conv = convOf(convId);
      if (!convs || !conv?.members.has(userId)) return false;
      const before = new Set(conv.members.keys());
      convs.removeMember(convId, userId);
      const message = store.append(convId, {
        type: 'system',
        body: '',
        senderId: byUserId ?? userId,
        extraData: { system: { kind: 'member_removed', params: { targetUserId: userId } } },
      });
      const rec = recordOf(message);
      for (const s of io.of('/').sockets.values()) if (before.has(s.data.userId)) s.emit('msg:new', rec);
      return true;
    },
    /** A message the server itself adds (another device, a seed), delivered to the members. */
    deliver(convId, message) {
      const conv = convOf(convId);
      if (conv) deliverNew(conv, message);
    },
    dropAcks({ events, times } = {}) {
      switches.ackRules.push({ action: 'drop', events, times });
    },
    delayAcks(delayMs, { events, times } = {}) {
      switches.ackRules.push({ action: 'delay', delayMs, events, times });
    },
    ackWithCode(code, { events, times, retryable } = {}) {
      switches.ackRules.push({ action: 'code', code, events, times, retryable });
    },
    clearAckRules() {
      switches.ackRules.length = 0;
    },
    /** Closes every client's underlying transport; clients see "transport close". */
    killTransport() {
      for (const s of io.of('/').sockets.values()) s.conn.close();
    },
    pollingOnly(on) {
      io.engine.opts.transports = on ? ['polling'] : [...allTransports];
    },
    holdReady(on) {
      switches.holdReady = on;
    },
    silenceHeartbeat(on) {
      switches.silenceHeartbeat = on;
    },
    sockets() {
      return [...io.of('/').sockets.values()];
    },
    /** Answers a client event with this function's result instead of a bare { ok: true }. */
    handle(event, fn) {
      handlers.set(event, fn);
    },
    close() {
      return new Promise((resolve) => io.close(() => resolve()));
    },
  };
  return server;
}

// Feature-module entry of the HTTPS workspace server: the message page and health routes, and
// Socket.IO on the main port, both trusting the access tokens of the REST side.
export const realtime = { store: createMessageStore(), server: null };

// Test control, on the HTTPS port of any test host:
//   POST /__control/realtime/emit           {userId, event, payload}
//   POST /__control/realtime/withhold       {convId, times}
//   POST /__control/realtime/remove-member  {convId, userId}
//   POST /__control/realtime/switches       {echoBeforeAck}
//   GET  /__control/realtime/received       the client events received so far
const control = route((c) => {
  const server = realtime.server;
  if (!server) throw new HttpError(503, 'NOT_READY', 'realtime not attached');
  const sub = c.url.pathname.slice('/__control/realtime'.length);
  if (c.req.method === 'GET' && sub === '/received')
    return sendEnvelope(c.res, 200, { received: server.received });
  if (c.req.method !== 'POST') throw new HttpError(404, 'NOT_FOUND', 'no such control');
  const body = jsonBody(c);
  if (sub === '/emit') {
    if (typeof body.userId !== 'string' || typeof body.event !== 'string')
      throw new HttpError(400, 'VALIDATION_FAILED', 'userId and event');
    server.emitToUser(body.userId, body.event, body.payload ?? {});
    return sendEmpty(c.res);
  }
  if (sub === '/withhold') {
    if (typeof body.convId !== 'string') throw new HttpError(400, 'VALIDATION_FAILED', 'convId');
    server.withholdNew(body.convId, Number.isInteger(body.times) && body.times > 0 ? body.times : 1);
    return sendEmpty(c.res);
  }
  if (sub === '/remove-member') {
    if (!server.removeMember(body.convId, body.userId))
      throw new HttpError(404, 'NOT_FOUND', 'no such member');
    return sendEmpty(c.res);
  }
  if (sub === '/switches') {
    if ('echoBeforeAck' in body) server.switches.echoBeforeAck = body.echoBeforeAck === true;
    return sendEmpty(c.res);
  }
  throw new HttpError(404, 'NOT_FOUND', 'no such control');
});

export function register(router, ctx) {
  // ctx.workspace is set by the REST module, which registers after this one; read it per request.
  const verifyToken = (token) => ctx.workspace?.verifyToken(token) ?? null;
  router.add('*', /^\/__control\/realtime(?:\/.*)?$/, control);
  const rest = createRestHandler({ store: realtime.store, verifyToken });
  router.add('*', /^\/api\/v1\/(?:health|conversations\/[^/]+\/messages)$/, (c) => {
    if (!rest(c.req, c.res)) {
      c.res.writeHead(404, { 'content-type': 'text/plain' });
      c.res.end('no route');
    }
  });
  ctx.realtime = realtime;
}

export function attach(ctx) {
  const verifyToken = (token) => ctx.workspace?.verifyToken(token) ?? null;
  realtime.server = attachRealtime(ctx.servers[0], {
    store: realtime.store,
    verifyToken,
    conversations: () => ctx.workspace?.conversations ?? null,
    userName: (id) => ctx.workspace?.users.get(id)?.name ?? null,
    onMessageSent: (conv, message) => ctx.onMessageSent?.(conv, message),
    onReaction: (...args) => ctx.onReaction?.(...args),
  });
  attachCalls(realtime.server, calls, {
    peerOf: (convId, userId) => {
      const conv = ctx.workspace?.conversations?.convs.get(convId);
      if (!conv || !conv.members.has(userId)) return null;
      return [...conv.members.keys()].find((id) => id !== userId) ?? null;
    },
    userName: (id) => ctx.workspace?.users.get(id)?.name ?? null,
  });
}
