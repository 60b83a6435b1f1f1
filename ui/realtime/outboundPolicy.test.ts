import { describe, expect, it } from 'vitest';
import { coalescingKey } from './outboundPolicy';

describe('offline coalescing', () => {
  it.each([
    ['msg:read', { convId: 'c9', upToSeq: 1 }, 'msg:read:c9'],
    ['presence:sub', { userIds: ['a'] }, 'presence:sub:'],
    ['call:report', 'text', 'call:report:'],
    ['call:report', { callId: 'k1', convId: 'c1' }, 'call:report:k1'],
    ['msg:delivered', { convId: 42 }, 'msg:delivered:42'],
  ])('coalescing key of %s', (event, payload, key) => expect(coalescingKey(event, payload)).toBe(key));
});
