import { describe, expect, it } from 'vitest';
import { ApiError } from '../net/api';
import { HostPinError } from '../net/pins';
import { inviteCompleteFailure, signInErrorLine } from './errors';
import { passedRuleCount, passwordAcceptable, passwordChecks } from './password';

describe('password rules', () => {
  it.each([
    ['', { min8: false, case: false, digit: false }, 0],
    ['abcdefgh', { min8: true, case: false, digit: false }, 1],
    ['Abcdefg1', { min8: true, case: true, digit: true }, 3],
    ['çalışkanĞ1', { min8: true, case: true, digit: true }, 3],
    ['İSTANBULı', { min8: true, case: true, digit: false }, 2],
    ['ŞŞŞŞŞŞŞ1', { min8: true, case: false, digit: true }, 2],
    ['Ab1', { min8: false, case: true, digit: true }, 2],
  ])('%j', (pw, checks, n) => {
    expect(passwordChecks(pw)).toEqual(checks);
    expect(passedRuleCount(pw)).toBe(n);
    expect(passwordAcceptable(pw)).toBe(n === 3);
  });
});

const api = (code: string, status = 400, message = '', details?: unknown) =>
  new ApiError(status, code, message, false, details);

describe('sign-in error lines, in table order', () => {
  it.each([
    [
      'RATE_LIMITED retryAfter 61',
      api('RATE_LIMITED', 429, '', { retryAfter: 61 }),
      'auth:login.err.rateLimited',
      { dakika: 2 },
    ],
    [
      'RATE_LIMITED retryAfter 60',
      api('RATE_LIMITED', 429, '', { retryAfter: 60 }),
      'auth:login.err.rateLimited',
      { dakika: 1 },
    ],
    ['RATE_LIMITED without details', api('RATE_LIMITED', 429), 'auth:login.err.rateLimited', { dakika: 1 }],
    [
      'RATE_LIMITED with a text retryAfter',
      api('RATE_LIMITED', 429, '', { retryAfter: 'x' }),
      'auth:login.err.rateLimited',
      { dakika: 1 },
    ],
    ['TENANT_NOT_FOUND', api('TENANT_NOT_FOUND', 404), 'auth:login.err.tenantNotFound', undefined],
    ['TENANT_SUSPENDED', api('TENANT_SUSPENDED', 403), 'auth:login.err.tenantSuspended', undefined],
    ['ACCOUNT_DISABLED', api('ACCOUNT_DISABLED', 403), 'auth:login.err.accountDisabled', undefined],
    ['another ApiError', api('INVALID_CREDENTIALS', 401), 'auth:login.err.badCredentials', undefined],
    ['a 500 ApiError', api('UNKNOWN', 500), 'auth:login.err.badCredentials', undefined],
    ['HostPinError', new HostPinError('127.0.0.1', 'IP'), 'auth:login.err.hostUnsupported', undefined],
    ['anything else', new TypeError('fetch'), 'auth:err.network', undefined],
  ])('%s', (_n, error, key, values) => {
    expect(signInErrorLine(error)).toEqual(values ? { key, values } : { key });
  });
});

describe('invitation completion failures, in table order', () => {
  const line = (l: object) => ({ kind: 'line', line: l });
  const fatal = (kind: string, login: boolean) => ({
    kind: 'fatal',
    outcome: {
      title: `auth:invite.fatal.${kind}.title`,
      body: `auth:invite.fatal.${kind}.body`,
      cta: `auth:invite.fatal.${kind}.cta`,
      login,
    },
  });
  it.each([
    ['PASSWORD_POLICY with a message', api('PASSWORD_POLICY', 400, 'En az 8'), line({ text: 'En az 8' })],
    ['PASSWORD_POLICY without one', api('PASSWORD_POLICY'), line({ key: 'auth:invite.err.passwordPolicy' })],
    [
      'KVKK_VERSION_STALE',
      api('KVKK_VERSION_STALE', 409),
      { kind: 'stale', line: { key: 'auth:invite.err.kvkkStale' } },
    ],
    // A code wins over the status: a stale version answered as 410 still reloads the texts.
    [
      'KVKK_VERSION_STALE as 410',
      api('KVKK_VERSION_STALE', 410),
      { kind: 'stale', line: { key: 'auth:invite.err.kvkkStale' } },
    ],
    ['410 INVITE_USED', api('INVITE_USED', 410), fatal('used', true)],
    ['410 INVITE_EXPIRED', api('INVITE_EXPIRED', 410), fatal('expired', false)],
    ['404 without a known code', api('INVITE_INVALID', 404), fatal('invalid', false)],
    ['429 with RATE_LIMITED as a 404', api('RATE_LIMITED', 404), fatal('invalid', false)],
    ['RATE_LIMITED', api('RATE_LIMITED', 400), line({ key: 'auth:invite.err.rateLimited' })],
    ['a bare 429', api('UNKNOWN', 429), line({ key: 'auth:invite.err.rateLimited' })],
    [
      'another ApiError with a message',
      api('KVKK_REQUIRED', 400, 'Eksik onay'),
      line({ text: 'Eksik onay' }),
    ],
    ['another ApiError without one', api('X', 500), line({ key: 'auth:invite.err.generic' })],
    ['anything else', new Error('offline'), line({ key: 'auth:err.network' })],
  ])('%s', (_n, error, want) => {
    expect(inviteCompleteFailure(error)).toEqual(want);
  });
});
