// Call signalling of the workspace server: invitations with busy, offline and glare answers,
// relay of call and rtc:* events between the two users' sockets (and the callee's other
// devices), the ring time-out that sends call:missed, heartbeats and call:sync against the
// per-user call lock, telephone dialling and transfers by switch, and the stored call reports.
// Ended calls become call-history entries (see rest/calls.mjs).
import { randomUUID } from 'node:crypto';

const RELAYED = new Set(['rtc:offer', 'rtc:answer', 'rtc:ice', 'call:media']);

export function defaultCallSwitches() {
  return {
    ringMs: 45000,
    // A code answered to call:dial (LINES_BUSY, TRUNK_UNAVAILABLE, ...), or null to accept it.
    dialCode: null,
    // Numbers that belong to colleagues: call:dial answers USE_INTERNAL with the user id.
    internalNumbers: {},
    transferCode: null,
  };
}

export function createCallState() {
  return {
    calls: new Map(),
    lock: new Map(),
    reports: [],
    history: [],
    switches: defaultCallSwitches(),
    reset() {
      for (const c of this.calls.values()) clearTimeout(c.ringTimer);
      this.calls.clear();
      this.lock.clear();
      this.reports.length = 0;
      this.history.length = 0;
      this.switches = defaultCallSwitches();
    },
  };
}

/**
 * Adds the call handlers to a realtime server. `peerOf(convId, userId)` gives the other member
 * of a direct conversation; `userName(id)` a display name.
 */
export function attachCalls(server, state, { peerOf, userName }) {
  const socketsOf = (userId) => server.sockets().filter((s) => s.data.userId === userId);
  const toUser = (userId, event, payload, except = null) => {
    for (const s of socketsOf(userId)) if (s !== except) s.emit(event, payload);
  };
  const other = (call, userId) => (call.callerId === userId ? call.calleeId : call.callerId);
  const memberOf = (call, userId) => call && (call.callerId === userId || call.calleeId === userId);

  function finish(call, outcome) {
    clearTimeout(call.ringTimer);
    state.calls.delete(call.callId);
    for (const id of [call.callerId, call.calleeId])
      if (state.lock.get(id) === call.callId) state.lock.delete(id);
    const endedAt = Date.now();
    const durationSeconds = call.activeAt ? Math.round((endedAt - call.activeAt) / 1000) : undefined;
    for (const [me, peer, direction] of [
      [call.callerId, call.calleeId, 'out'],
      [call.calleeId, call.callerId, 'in'],
    ]) {
      if (!me || !peer) continue;
      state.history.unshift({
        id: randomUUID(),
        ownerId: me,
        callId: call.callId,
        direction,
        media: call.media,
        outcome,
        startedAt: new Date(call.startedAt).toISOString(),
        ...(durationSeconds !== undefined ? { durationSeconds } : {}),
        peer: { userId: peer, name: userName(peer) ?? '', title: '' },
      });
    }
  }

  function invite(socket, p) {
    const me = socket.data.userId;
    const { callId, convId } = p ?? {};
    if (typeof callId !== 'string' || !callId || typeof convId !== 'string')
      return { ok: false, code: 'BAD_REQUEST' };
    const peer = peerOf(convId, me);
    if (!peer) return { ok: false, code: 'NOT_FOUND' };
    const peerLock = state.calls.get(state.lock.get(peer));
    // Crossing invitations of one pair: the one that arrives second loses.
    if (peerLock && peerLock.callerId === peer && peerLock.calleeId === me && peerLock.state === 'ringing') {
      return { ok: false, code: 'GLARE_LOST' };
    }
    if (peerLock || state.lock.has(me)) return { ok: false, code: 'BUSY' };
    if (socketsOf(peer).length === 0) return { ok: false, code: 'CALLEE_OFFLINE' };
    const media = p.media === 'video' ? 'video' : 'audio';
    const call = {
      callId,
      convId,
      media,
      callerId: me,
      calleeId: peer,
      state: 'ringing',
      startedAt: Date.now(),
      upgradePendingFrom: null,
    };
    state.calls.set(callId, call);
    state.lock.set(me, callId);
    state.lock.set(peer, callId);
    call.ringTimer = setTimeout(() => {
      if (state.calls.get(callId)?.state !== 'ringing') return;
      toUser(call.callerId, 'call:missed', { callId });
      toUser(call.calleeId, 'call:missed', { callId });
      finish(call, 'missed');
    }, state.switches.ringMs);
    toUser(peer, 'call:invite', { callId, convId, media, fromUserId: me, fromName: userName(me) ?? '' });
    return { ok: true };
  }

  function dial(socket, p) {
    const number = typeof p?.toNumber === 'string' ? p.toNumber : '';
    const internal = state.switches.internalNumbers[number];
    if (internal) return { ok: false, code: 'USE_INTERNAL', targetUserId: internal };
    if (state.switches.dialCode) return { ok: false, code: state.switches.dialCode };
    if (state.lock.has(socket.data.userId)) return { ok: false, code: 'ALREADY_IN_CALL' };
    const call = {
      callId: p.callId,
      media: 'audio',
      callerId: socket.data.userId,
      calleeId: null,
      state: 'ringing',
      pstn: true,
      startedAt: Date.now(),
      upgradePendingFrom: null,
    };
    state.calls.set(call.callId, call);
    state.lock.set(call.callerId, call.callId);
    return { ok: true };
  }

  function handle(socket, event, p) {
    const me = socket.data.userId;
    if (event === 'call:invite') return invite(socket, p);
    if (event === 'call:dial') return dial(socket, p);
    if (event === 'call:report') {
      state.reports.push({ userId: me, report: p });
      return { ok: true };
    }
    if (event === 'call:sync') {
      const call = state.calls.get(state.lock.get(me));
      if (!call) return { ok: true, data: { active: false } };
      return {
        ok: true,
        data: {
          active: true,
          call: { callId: call.callId, media: call.media, upgradePendingFrom: call.upgradePendingFrom },
        },
      };
    }
    const call = state.calls.get(p?.callId);
    if (event === 'call:hb') return memberOf(call, me) ? { ok: true } : { ok: false, code: 'CALL_NOT_FOUND' };
    if (!memberOf(call, me)) return { ok: false, code: 'CALL_NOT_FOUND' };
    const peer = other(call, me);
    if (RELAYED.has(event)) {
      if (peer) toUser(peer, event, { ...p, callId: call.callId });
      return { ok: true };
    }
    switch (event) {
      case 'call:ringing':
        toUser(call.callerId, 'call:ringing', { callId: call.callId });
        return { ok: true };
      case 'call:accept':
        if (me !== call.calleeId || call.state !== 'ringing') return { ok: false, code: 'CALL_NOT_FOUND' };
        call.state = 'active';
        call.activeAt = Date.now();
        clearTimeout(call.ringTimer);
        toUser(call.callerId, 'call:accept', { callId: call.callId, userId: me });
        toUser(me, 'call:accept', { callId: call.callId, userId: me }, socket);
        return { ok: true };
      case 'call:decline':
        toUser(call.callerId, 'call:decline', { callId: call.callId, userId: me });
        toUser(me, 'call:decline', { callId: call.callId, userId: me }, socket);
        finish(call, 'declined');
        return { ok: true };
      case 'call:cancel':
        if (peer) toUser(peer, 'call:cancel', { callId: call.callId });
        finish(call, call.pstn ? 'cancelled' : 'missed');
        return { ok: true };
      case 'call:end':
        if (peer) toUser(peer, 'call:end', { callId: call.callId, reason: 'ended' });
        finish(call, 'completed');
        return { ok: true };
      case 'call:upgrade':
        if (p.accept === true || p.accept === false) {
          const phase = p.accept ? 'confirmed' : 'rejected';
          if (p.accept) call.media = 'video';
          call.upgradePendingFrom = null;
          for (const id of [me, peer])
            if (id) toUser(id, 'call:upgrade', { callId: call.callId, phase, fromUserId: me });
        } else {
          call.upgradePendingFrom = me;
          if (peer)
            toUser(peer, 'call:upgrade', {
              callId: call.callId,
              phase: 'request',
              source: p.source,
              fromUserId: me,
            });
        }
        return { ok: true };
      case 'call:transfer':
        return state.switches.transferCode ? { ok: false, code: state.switches.transferCode } : { ok: true };
      default:
        return { ok: true };
    }
  }

  for (const event of [
    'call:invite',
    'call:dial',
    'call:report',
    'call:sync',
    'call:hb',
    'call:ringing',
    'call:accept',
    'call:decline',
    'call:cancel',
    'call:end',
    'call:upgrade',
    'call:media',
    'call:dtmf',
    'call:hold',
    'call:transfer',
    'rtc:offer',
    'rtc:answer',
    'rtc:ice',
  ]) {
    server.handle(event, (socket, payload) => handle(socket, event, payload));
  }
}
