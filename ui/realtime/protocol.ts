// Wire constants, the client-to-server policy table and the error classes of the socket core.
export const SOCKET_PROTOCOL_VERSION = 1;
export const SOCKET_CORE_VERSION = '1.11.0';
export const REPORT_MAX_BYTES = 8192;
export const ACK_SESSION_EXPIRED = 'SESSION_EXPIRED';
export const ACK_RATE_LIMITED = 'RATE_LIMITED';

export type EmitPolicy = 'fail-fast' | 'latest-wins' | 'queue';

export const EVENT_POLICIES: Readonly<Record<string, EmitPolicy>> = Object.freeze({
  hb: 'fail-fast',
  'msg:send': 'queue',
  'msg:read': 'latest-wins',
  'msg:delivered': 'latest-wins',
  'msg:react': 'fail-fast',
  'msg:edit': 'fail-fast',
  'msg:delete': 'fail-fast',
  'conv:join': 'fail-fast',
  'conv:leave': 'fail-fast',
  'typing:start': 'latest-wins',
  'typing:stop': 'latest-wins',
  'presence:sub': 'latest-wins',
  'call:invite': 'fail-fast',
  'rtc:offer': 'fail-fast',
  'rtc:answer': 'fail-fast',
  'call:ringing': 'fail-fast',
  'call:accept': 'fail-fast',
  'call:decline': 'fail-fast',
  'call:cancel': 'fail-fast',
  'call:end': 'fail-fast',
  'call:upgrade': 'fail-fast',
  'call:media': 'fail-fast',
  'call:hb': 'fail-fast',
  'call:sync': 'fail-fast',
  'call:report': 'latest-wins',
  'call:dial': 'fail-fast',
  'call:dtmf': 'fail-fast',
  'call:hold': 'fail-fast',
  'call:transfer': 'fail-fast',
  'rtc:ice': 'fail-fast',
});

/** Events sent without asking for an acknowledgement. */
export const UNACKED_EVENTS: ReadonlySet<string> = new Set(['hb', 'typing:start', 'typing:stop']);

export function policyOf(event: string): EmitPolicy | undefined {
  return Object.prototype.hasOwnProperty.call(EVENT_POLICIES, event) ? EVENT_POLICIES[event] : undefined;
}

export interface SocketAck {
  ok: boolean;
  code?: string;
  data?: Record<string, unknown>;
  retryable?: boolean;
  deferred?: boolean;
  unsupported?: boolean;
  event?: string;
}

export const DEFERRED_ACK: Readonly<SocketAck> = Object.freeze({ ok: true, deferred: true });

export class NotConnectedError extends Error {
  constructor(event: string) {
    super(`Cannot emit '${event}': not connected (fail-fast policy)`);
    this.name = 'NotConnectedError';
  }
}

export class UnsupportedEventError extends Error {
  constructor(event: string) {
    super(
      `Cannot emit '${event}': not a supported C2S event (capability gate). Use client.supports('${event}') / emitIfSupported() to gate a forward-compatible emit.`,
    );
    this.name = 'UnsupportedEventError';
  }
}

export const ERR_DESTROYED = 'SocketClient is destroyed';
export const ERR_SEND_VIA_QUEUE = "Use sendMessage() for 'msg:send' (queue policy), not emit()";
export const ackTimeoutText = (event: string): string => `ACK_TIMEOUT:${event}`;
