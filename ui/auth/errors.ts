// How failures of the sign-in window's requests become what the person reads.
import { isApiError } from '../net/api';
import { HostPinError } from '../net/pins';

/** A translation key with its values, or a text from the server as it came. */
export type ErrorLine = { key: string; values?: Record<string, unknown> } | { text: string };

export function retryMinutes(details: unknown): number {
  const raw =
    details && typeof details === 'object' ? (details as { retryAfter?: unknown }).retryAfter : undefined;
  const seconds = typeof raw === 'number' && Number.isFinite(raw) && raw >= 0 ? raw : 60;
  return Math.ceil(seconds / 60);
}

export function signInErrorLine(error: unknown): ErrorLine {
  if (isApiError(error)) {
    switch (error.code) {
      case 'RATE_LIMITED':
        return { key: 'auth:login.err.rateLimited', values: { dakika: retryMinutes(error.details) } };
      case 'TENANT_NOT_FOUND':
        return { key: 'auth:login.err.tenantNotFound' };
      case 'TENANT_SUSPENDED':
        return { key: 'auth:login.err.tenantSuspended' };
      case 'ACCOUNT_DISABLED':
        return { key: 'auth:login.err.accountDisabled' };
      default:
        return { key: 'auth:login.err.badCredentials' };
    }
  }
  if (error instanceof HostPinError) return { key: 'auth:login.err.hostUnsupported' };
  return { key: 'auth:err.network' };
}

export interface FatalOutcome {
  title: string;
  body: string;
  cta: string;
  login: boolean;
}

function fatalOf(kind: 'used' | 'expired' | 'invalid', login: boolean): FatalOutcome {
  const base = `auth:invite.fatal.${kind}`;
  return { title: `${base}.title`, body: `${base}.body`, cta: `${base}.cta`, login };
}

export function inviteFatalOutcome(error: unknown): FatalOutcome {
  const code = isApiError(error) ? error.code : '';
  if (code === 'INVITE_USED') return fatalOf('used', true);
  if (code === 'INVITE_EXPIRED') return fatalOf('expired', false);
  return fatalOf('invalid', false);
}

export type InviteCompleteFailure =
  | { kind: 'line'; line: ErrorLine }
  | { kind: 'stale'; line: ErrorLine }
  | { kind: 'fatal'; outcome: FatalOutcome };

export function inviteCompleteFailure(error: unknown): InviteCompleteFailure {
  if (!isApiError(error)) return { kind: 'line', line: { key: 'auth:err.network' } };
  const serverText = (fallback: string): ErrorLine =>
    error.message ? { text: error.message } : { key: fallback };
  if (error.code === 'PASSWORD_POLICY')
    return { kind: 'line', line: serverText('auth:invite.err.passwordPolicy') };
  if (error.code === 'KVKK_VERSION_STALE')
    return { kind: 'stale', line: { key: 'auth:invite.err.kvkkStale' } };
  if (error.status === 410 || error.status === 404)
    return { kind: 'fatal', outcome: inviteFatalOutcome(error) };
  if (error.code === 'RATE_LIMITED' || error.status === 429)
    return { kind: 'line', line: { key: 'auth:invite.err.rateLimited' } };
  return { kind: 'line', line: serverText('auth:invite.err.generic') };
}
