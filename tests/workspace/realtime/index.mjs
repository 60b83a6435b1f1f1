// Realtime half of the local workspace server: Socket.IO with the handshake, acknowledgements,
// msg:send with per-conversation sequence numbers, heartbeats and fault switches, plus the REST
// routes that read the same message store.
import { randomBytes, randomUUID } from 'node:crypto';
import { Server } from 'socket.io';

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
 * Attaches Socket.IO to an http(s) server. Returns the server object with its switches:
 * refuseHandshake, injectSys, emitToAll, dropAcks, delayAcks, ackWithCode, clearAckRules,
 * killTransport, pollingOnly, holdReady, silenceHeartbeat, received, close.
 */
export function attachRealtime(httpServer, options = {}) {
  const store = options.store ?? createMessageStore();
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
  };
  const received = [];
  const handshakes = [];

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
    const existing = store.findByClientId(convId, clientMessageId);
    if (existing) return { ok: true, data: { message: existing, status: 'duplicate' } };
    const fields = { clientMessageId, type, body, senderId: socket.data.userId };
    for (const k of ['replyTo', 'fileRef', 'forwardOf', 'mentions'])
      if (payload[k] !== undefined) fields[k] = payload[k];
    const message = store.append(convId, fields);
    socket.broadcast.emit('msg:new', message);
    return { ok: true, data: { message, status: 'delivered' } };
  }

  io.on('connection', (socket) => {
    const sessionId = randomUUID();
    socket.data.sessionId = sessionId;
    socket.data.transports = [socket.conn.transport.name];
    socket.conn.on('upgrade', (t) => socket.data.transports.push(t.name));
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
          if (!switches.silenceHeartbeat) socket.emit('hb:ack', { ts: payload?.ts });
          return;
        }
        if (UNACKED.has(event)) return;
        answer(socket, event, ack, () => {
          if (event === 'msg:send') return handleSend(socket, payload);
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
    close() {
      return new Promise((resolve) => io.close(() => resolve()));
    },
  };
  return server;
}

// Feature-module entry of the HTTPS workspace server: the message page and health routes, and
// Socket.IO on the main port, both trusting the access tokens of the REST side.
export const realtime = { store: createMessageStore(), server: null };

export function register(router, ctx) {
  // ctx.workspace is set by the REST module, which registers after this one; read it per request.
  const verifyToken = (token) => ctx.workspace?.verifyToken(token) ?? null;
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
  realtime.server = attachRealtime(ctx.servers[0], { store: realtime.store, verifyToken });
}
