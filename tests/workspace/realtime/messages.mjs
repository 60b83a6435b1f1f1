// Changes to sent messages and live presence for the realtime half: msg:edit, msg:react and
// msg:delete with their refusal codes (each change raises the conversation's lastUpdateSeq and
// goes to the members as msg:update or msg:reaction), presence:sub with the users' live state,
// presence:update when a user's first socket opens or last one closes, the status changes, or the
// heartbeats' activity turns every socket of theirs idle (away) or one of them active again.

export const EDIT_WINDOW_MS = 15 * 60_000;
export const DELETE_WINDOW_MS = 120 * 60_000;

const refuse = (code) => ({ ok: false, code, retryable: false });

/** A message's reactions as one user sees them. */
export function reactionsFor(message, userId) {
  const out = [];
  for (const [emoji, users] of Object.entries(message.reactionUsers ?? {})) {
    if (users.length > 0) out.push({ emoji, count: users.length, mine: users.includes(userId) });
  }
  return out;
}

export function createMessageOps({
  store,
  convOf,
  convStore,
  socketsOf,
  recordOf,
  onReaction = () => {},
  clock = () => Date.now(),
}) {
  // userId -> the user ids whose presence it asked for
  const subscribers = new Map();
  // userId -> { status, statusMessage }; a user without an entry is "available"
  const statuses = new Map();

  function find(socket, payload) {
    const conv = convOf(payload?.convId);
    if (!conv || !conv.members.has(socket.data.userId)) return { error: refuse('NOT_MEMBER') };
    const message = store.conversations.get(conv.id)?.messages.find((m) => m.id === payload.messageId);
    if (!message) return { error: refuse('MESSAGE_NOT_FOUND') };
    return { conv, message };
  }

  function recordChange(conv, message) {
    const convs = convStore();
    const log = convs?.convs.get(conv.id);
    if (!log) return 0;
    log.lastUpdateSeq += 1;
    log.changes.push({ updateSeq: log.lastUpdateSeq, messageId: message.id });
    return log.lastUpdateSeq;
  }

  function toMembers(conv, event, payloadFor) {
    for (const userId of conv.members.keys()) {
      for (const s of socketsOf(userId)) s.emit(event, payloadFor(userId));
    }
  }

  function broadcastUpdate(conv, message, updatedSeq) {
    toMembers(conv, 'msg:update', (userId) => ({
      ...recordOf(message),
      reactions: reactionsFor(message, userId),
      updatedSeq,
    }));
  }

  function edit(socket, payload) {
    const { error, conv, message } = find(socket, payload);
    if (error) return error;
    if (typeof payload.body !== 'string' || payload.body.trim() === '') return refuse('BAD_REQUEST');
    if (message.senderId !== socket.data.userId) return refuse('NOT_OWN_MESSAGE');
    if (message.deletedAt || message.type === 'system') return refuse('NOT_EDITABLE');
    if (clock() - Date.parse(message.createdAt) > EDIT_WINDOW_MS) return refuse('EDIT_WINDOW_EXPIRED');
    message.body = payload.body;
    if (Array.isArray(payload.mentions)) message.mentions = payload.mentions;
    else delete message.mentions;
    message.editedAt = new Date(clock()).toISOString();
    broadcastUpdate(conv, message, recordChange(conv, message));
    return { ok: true, data: { editedAt: message.editedAt } };
  }

  function remove(socket, payload) {
    const { error, conv, message } = find(socket, payload);
    if (error) return error;
    if (message.senderId !== socket.data.userId) return refuse('NOT_OWN_MESSAGE');
    if (message.deletedAt) return refuse('ALREADY_DELETED');
    if (clock() - Date.parse(message.createdAt) >= DELETE_WINDOW_MS) return refuse('DELETE_WINDOW_EXPIRED');
    message.deletedAt = new Date(clock()).toISOString();
    message.body = '';
    delete message.mentions;
    message.reactionUsers = {};
    broadcastUpdate(conv, message, recordChange(conv, message));
    return { ok: true, data: { deletedAt: message.deletedAt } };
  }

  function react(socket, payload) {
    const { error, conv, message } = find(socket, payload);
    if (error) return error;
    const { emoji, op } = payload;
    if (typeof emoji !== 'string' || emoji === '' || (op !== 'add' && op !== 'remove'))
      return refuse('BAD_REQUEST');
    if (message.deletedAt || message.type === 'system') return refuse('NOT_REACTABLE');
    const userId = socket.data.userId;
    message.reactionUsers ??= {};
    const users = message.reactionUsers[emoji] ?? [];
    const has = users.includes(userId);
    if ((op === 'add') === has) return { ok: true };
    message.reactionUsers[emoji] = op === 'add' ? [...users, userId] : users.filter((u) => u !== userId);
    const updateSeq = recordChange(conv, message);
    const event = { convId: conv.id, messageId: message.id, userId, emoji, op, updateSeq };
    toMembers(conv, 'msg:reaction', () => event);
    if (op === 'add' && message.senderId !== userId) onReaction(conv, message, userId, emoji);
    return { ok: true };
  }

  const online = (userId) => socketsOf(userId).length > 0;
  // A user is away while every open socket of theirs last reported "idle" in its heartbeat.
  const away = (userId) => {
    const sockets = socketsOf(userId);
    return sockets.length > 0 && sockets.every((s) => s.data.activity === 'idle');
  };
  const presenceOf = (userId) => {
    const s = statuses.get(userId) ?? { status: 'available', statusMessage: null };
    const status = s.status === 'available' && away(userId) ? 'away' : s.status;
    return { userId, online: online(userId), status, statusMessage: s.statusMessage };
  };

  function notifyPresence(userId) {
    const update = presenceOf(userId);
    for (const [subscriber, wanted] of subscribers) {
      if (subscriber === userId || !wanted.has(userId)) continue;
      for (const s of socketsOf(subscriber)) s.emit('presence:update', update);
    }
  }

  function subscribe(socket, payload) {
    const ids = Array.isArray(payload?.userIds) ? payload.userIds.filter((x) => typeof x === 'string') : [];
    const wanted = subscribers.get(socket.data.userId) ?? new Set();
    for (const id of ids) wanted.add(id);
    subscribers.set(socket.data.userId, wanted);
    return { ok: true, data: { presence: ids.map(presenceOf) } };
  }

  const handlers = { 'msg:edit': edit, 'msg:delete': remove, 'msg:react': react, 'presence:sub': subscribe };

  return {
    handles: (event) => Object.hasOwn(handlers, event),
    // Conversations the REST side does not hold keep the plain acknowledgement of old.
    handle: (socket, event, payload) =>
      event !== 'presence:sub' && !convOf(payload?.convId) ? { ok: true } : handlers[event](socket, payload),
    /** After a socket opened: a user's first socket makes them online for their subscribers. */
    connected(socket) {
      if (socketsOf(socket.data.userId).length === 1) notifyPresence(socket.data.userId);
    },
    disconnected(socket) {
      if (!online(socket.data.userId)) notifyPresence(socket.data.userId);
    },
    /** The activity a heartbeat carries ("active" or "idle"); a change may change the presence. */
    activity(socket, act) {
      if ((act !== 'active' && act !== 'idle') || socket.data.activity === act) return;
      const userId = socket.data.userId;
      const before = away(userId);
      socket.data.activity = act;
      if (away(userId) !== before) notifyPresence(userId);
    },
    /** A status or status text set over REST. */
    setStatus(userId, patch) {
      const prev = statuses.get(userId) ?? { status: 'available', statusMessage: null };
      statuses.set(userId, { ...prev, ...patch });
      notifyPresence(userId);
    },
    reset() {
      subscribers.clear();
      statuses.clear();
    },
  };
}
