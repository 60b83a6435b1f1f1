import { describe, expect, it } from 'vitest';
import type { ChatItem } from '../../resources/presenters';
import { isConversationMuted, totalUnread } from './derived';

const chat = (id: string, unread: number) => ({ id, unread }) as ChatItem;

describe('derived values', () => {
  it('caches the unread sum for the identity of the list', () => {
    const list = [chat('a', 2), chat('b', 3)];
    expect(totalUnread(list)).toBe(5);
    list[0].unread = 40; // in place, as no action does: the cached value shows the cache is used
    expect(totalUnread(list)).toBe(5);
    expect(totalUnread([...list])).toBe(43);
  });

  it.each([
    [{ muted: true }, true],
    [{ mutedUntil: '2026-01-01T00:00:00Z' }, false],
    [{ mutedUntil: '2026-01-03T00:00:00Z' }, true],
    [{ mutedUntil: 'soon' }, false],
  ])('isConversationMuted(%j) at 2026-01-02 is %s', (c, muted) => {
    expect(isConversationMuted(c as ChatItem, Date.parse('2026-01-02T00:00:00Z'))).toBe(muted);
  });
});
