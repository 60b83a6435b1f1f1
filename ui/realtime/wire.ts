// Reading what the server sends: payloads and acknowledgements arrive untyped.
import type { SocketAck } from './protocol';

export function asRecord(v: unknown): Record<string, unknown> {
  return v !== null && typeof v === 'object' ? (v as Record<string, unknown>) : {};
}

/** A missing or malformed acknowledgement counts as a failure without a code. */
export function normaliseAck(raw: unknown): SocketAck {
  if (raw === null || typeof raw !== 'object') return { ok: false, code: undefined };
  return raw as SocketAck;
}
