// Sorting a refused handshake: refresh the token and retry, stop for good, or back off and retry.
import { asRecord } from './wire';

export interface TerminalErrorInfo {
  code: string;
  reason: string | null;
  message: string;
}

export type ConnectErrorClass =
  | { kind: 'refresh'; code: string }
  | { kind: 'terminal'; code: string }
  | { kind: 'transient'; code: string | null; counted: boolean };

const REFRESH_CODES = new Set(['UNAUTHORIZED']);
const TERMINAL_CODES = new Set([
  'ACCOUNT_DISABLED',
  'TENANT_NOT_FOUND',
  'TENANT_SUSPENDED',
  'PROTOCOL_UNSUPPORTED',
]);
// A server going down on purpose says nothing about this client's connection.
const UNCOUNTED_CODES = new Set(['SERVER_SHUTTING_DOWN']);
// Without a code, only the message tells a refused token apart.
const REFRESH_MESSAGES = ['jwt expired', 'invalid token', 'token expired', 'unauthorized'];

/** Sorts a `connect_error` into refresh-and-retry, terminal or transient. */
export function classifyConnectError(err: { message?: string; data?: unknown }): ConnectErrorClass {
  const data = err.data && typeof err.data === 'object' ? (err.data as Record<string, unknown>) : null;
  const code = data && typeof data.code === 'string' && data.code !== '' ? data.code : null;
  if (code !== null) {
    if (REFRESH_CODES.has(code)) return { kind: 'refresh', code };
    if (TERMINAL_CODES.has(code)) return { kind: 'terminal', code };
    return { kind: 'transient', code, counted: !UNCOUNTED_CODES.has(code) };
  }
  const msg = String(err.message ?? '').toLowerCase();
  if (REFRESH_MESSAGES.some((m) => msg.includes(m))) return { kind: 'refresh', code: 'UNAUTHORIZED' };
  return { kind: 'transient', code: null, counted: true };
}

/** What the application is told about a terminal refusal. */
export function terminalErrorInfo(code: string, err: Error & { data?: unknown }): TerminalErrorInfo {
  const data = asRecord(err.data);
  return { code, reason: typeof data.reason === 'string' ? data.reason : null, message: err.message };
}
