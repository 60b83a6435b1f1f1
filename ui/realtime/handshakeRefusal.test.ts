import { describe, expect, it } from 'vitest';
import { classifyConnectError } from './handshakeRefusal';

describe('handshake refusal classification', () => {
  it.each([
    [
      { message: 'x', data: { code: 'UNAUTHORIZED' } },
      { kind: 'refresh', code: 'UNAUTHORIZED' },
    ],
    [
      { message: 'x', data: { code: 'ACCOUNT_DISABLED' } },
      { kind: 'terminal', code: 'ACCOUNT_DISABLED' },
    ],
    [
      { message: 'x', data: { code: 'TENANT_NOT_FOUND' } },
      { kind: 'terminal', code: 'TENANT_NOT_FOUND' },
    ],
    [
      { message: 'x', data: { code: 'TENANT_SUSPENDED' } },
      { kind: 'terminal', code: 'TENANT_SUSPENDED' },
    ],
    [
      { message: 'x', data: { code: 'PROTOCOL_UNSUPPORTED' } },
      { kind: 'terminal', code: 'PROTOCOL_UNSUPPORTED' },
    ],
    [
      { message: 'x', data: { code: 'SERVER_SHUTTING_DOWN' } },
      { kind: 'transient', code: 'SERVER_SHUTTING_DOWN', counted: false },
    ],
    [
      { message: 'x', data: { code: 'BUSY' } },
      { kind: 'transient', code: 'BUSY', counted: true },
    ],
    [{ message: 'JWT Expired' }, { kind: 'refresh', code: 'UNAUTHORIZED' }],
    [{ message: 'Invalid token supplied' }, { kind: 'refresh', code: 'UNAUTHORIZED' }],
    [
      { message: 'xhr poll error', data: { code: '' } },
      { kind: 'transient', code: null, counted: true },
    ],
    [{ message: 'timeout' }, { kind: 'transient', code: null, counted: true }],
  ])('connect_error %j is %j', (err, expected) => expect(classifyConnectError(err)).toEqual(expected));
});
