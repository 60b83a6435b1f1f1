// The outbound side of the socket core: every client-to-server event goes by its policy. Fail-fast
// events need a live connection, latest-wins events are coalesced while offline and sent once
// confirmed, and messages go through the queue.
import type { CoreSocket } from './coreSocket';
import { createLogger } from './log';
import { SEND_ERRORS, type AckRecord, type QueueEntry } from './messageQueue';
import {
  ACK_RATE_LIMITED,
  ACK_SESSION_EXPIRED,
  DEFERRED_ACK,
  ERR_SEND_VIA_QUEUE,
  NotConnectedError,
  UNACKED_EVENTS,
  UnsupportedEventError,
  ackTimeoutText,
  policyOf,
  type SocketAck,
} from './protocol';
import { asRecord, normaliseAck } from './wire';

export interface OutboundHost {
  socket: () => CoreSocket | null;
  /** Confirmed by the server with its socket still open: only then do events go out. */
  isLive: () => boolean;
  ackTimeoutMs: number;
  onSessionExpired: () => void;
  onError: (error: unknown) => void;
  /** While a sticky roster is held it re-sends presence:sub itself, so a timed-out one is not kept. */
  presenceHeld: () => boolean;
  onPresenceAck: (ack: SocketAck) => void;
  /** The queue's handling of a message acknowledgement. */
  handleAck: (record: AckRecord) => void;
}

/** Key under which an offline latest-wins event is coalesced. */
export function coalescingKey(event: string, payload: unknown): string {
  // Each call has its own report: two calls ended while offline must both be sent.
  if (event === 'call:report' && payload !== null && typeof payload === 'object' && 'callId' in payload) {
    return `${event}:${String((payload as { callId: unknown }).callId)}`;
  }
  const conv =
    payload !== null && typeof payload === 'object' && 'convId' in payload
      ? String((payload as { convId: unknown }).convId)
      : '';
  return `${event}:${conv}`;
}

function seqOf(payload: unknown): number | null {
  const v = asRecord(payload).upToSeq;
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

const log = createLogger('SocketClient');

export class OutboundPolicy {
  private latestWinsBuffer = new Map<string, { event: string; payload: unknown }>();

  constructor(private readonly host: OutboundHost) {}

  async emit(event: string, payload?: unknown): Promise<SocketAck> {
    const policy = policyOf(event);
    if (!policy) throw new UnsupportedEventError(event);
    if (policy === 'queue') throw new Error(ERR_SEND_VIA_QUEUE);
    if (!this.host.isLive()) {
      if (policy === 'fail-fast') throw new NotConnectedError(event);
      this.coalesce(event, payload);
      return { ...DEFERRED_ACK };
    }
    return this.send(event, payload);
  }

  /** Sends on the current socket; a latest-wins event whose acknowledgement times out is kept for later. */
  send(event: string, payload: unknown): Promise<SocketAck> {
    const s = this.host.socket();
    if (!s?.connected) return Promise.reject(new NotConnectedError(event));
    if (UNACKED_EVENTS.has(event)) {
      s.emit(event, payload);
      return Promise.resolve({ ok: true });
    }
    return new Promise<SocketAck>((resolve, reject) => {
      s.timeout(this.host.ackTimeoutMs).emit(event, payload, (err, ack) => {
        if (err) {
          if (policyOf(event) === 'latest-wins') {
            if (!(event === 'presence:sub' && this.host.presenceHeld())) this.coalesce(event, payload);
            resolve({ ...DEFERRED_ACK });
          } else {
            reject(new Error(ackTimeoutText(event)));
          }
          return;
        }
        const a = normaliseAck(ack);
        if (!a.ok && a.code === ACK_SESSION_EXPIRED) this.host.onSessionExpired();
        resolve(a);
      });
    });
  }

  /** Sends what was coalesced while offline; called once the connection is confirmed. */
  flush(): void {
    const entries = [...this.latestWinsBuffer.values()];
    this.latestWinsBuffer.clear();
    for (const { event, payload } of entries) {
      this.send(event, payload).then(
        (ack) => {
          if (event === 'presence:sub' && ack.ok && !ack.deferred) this.host.onPresenceAck(ack);
        },
        (err: unknown) => {
          if (err instanceof NotConnectedError) this.coalesce(event, payload);
          else this.host.onError(err);
        },
      );
    }
  }

  clear(): void {
    this.latestWinsBuffer.clear();
  }

  // The queue's send function: one msg:send with its acknowledgement mapped to the queue's outcomes.
  sendQueued(entry: QueueEntry): Promise<{ ackReceived: boolean }> {
    const s = this.host.socket();
    if (!s?.connected) return Promise.reject(new Error(SEND_ERRORS.notConnected));
    const payload: Record<string, unknown> = {
      convId: entry.conversationId,
      clientMessageId: entry.clientMessageId,
      type: entry.type,
      body: entry.body,
    };
    for (const k of ['replyTo', 'fileRef', 'forwardOf', 'mentions'] as const) {
      if (entry[k] !== undefined && entry[k] !== null) payload[k] = entry[k];
    }
    return new Promise((resolve, reject) => {
      s.timeout(this.host.ackTimeoutMs).emit('msg:send', payload, (err, raw) => {
        if (err) {
          reject(new Error(SEND_ERRORS.ackTimeout));
          return;
        }
        const ack = normaliseAck(raw);
        if (ack.ok) {
          if (!ack.data) {
            resolve({ ackReceived: false });
            return;
          }
          const msg = asRecord(ack.data.message);
          const record: AckRecord = {
            clientMessageId: entry.clientMessageId,
            serverMessageId: typeof msg.id === 'string' ? msg.id : undefined,
            serverSeq: typeof msg.seq === 'number' ? msg.seq : undefined,
            status: typeof ack.data.status === 'string' ? ack.data.status : 'delivered',
            timestamp: msg.createdAt as number | string | undefined,
          };
          try {
            this.host.handleAck(record);
          } catch (e) {
            log.error('Handling an acknowledgement threw', e);
          }
          resolve({ ackReceived: true });
          return;
        }
        if (ack.code === ACK_SESSION_EXPIRED) {
          this.host.onSessionExpired();
          reject(new Error(SEND_ERRORS.sessionExpired));
        } else if (ack.code === ACK_RATE_LIMITED) {
          reject(new Error(SEND_ERRORS.rateLimited));
        } else if (ack.retryable === false) {
          reject(new Error(`${SEND_ERRORS.permanentPrefix}${ack.code ?? ''}`));
        } else {
          reject(new Error(ack.code || SEND_ERRORS.unknown));
        }
      });
    });
  }

  private coalesce(event: string, payload: unknown): void {
    const key = coalescingKey(event, payload);
    const older = this.latestWinsBuffer.get(key);
    let stored = payload;
    const oldSeq = older ? seqOf(older.payload) : null;
    const newSeq = seqOf(payload);
    // A read or delivered mark never goes backwards.
    if (oldSeq !== null && newSeq !== null && oldSeq > newSeq) {
      stored = { ...(payload as Record<string, unknown>), upToSeq: oldSeq };
    }
    this.latestWinsBuffer.set(key, { event, payload: stored });
  }
}
