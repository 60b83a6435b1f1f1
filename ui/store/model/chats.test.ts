import { describe, expect, it } from 'vitest';
import type { ChatItem } from '../../resources/presenters';
import { chatAvatarUrl, mergeChatList, orderChats, patchDirectAvatars } from './chats';

const chat = (id: string, over: Partial<ChatItem> = {}): ChatItem =>
  ({ id, type: 'direct', name: id, initials: '', group: false, last: '', time: '', ...over }) as ChatItem;

describe('orderChats', () => {
  it('puts pinned first, then newest activity, then highest seq, then names in Turkish order', () => {
    const same = { lastActivityAt: '2026-01-01T10:00:00Z', lastSeq: 5 };
    const list = [
      chat('d', { ...same, name: 'Deniz' }),
      chat('ç', { ...same, name: 'Çağla' }),
      chat('c', { ...same, name: 'Cem' }),
      chat('old', { lastActivityAt: '2025-01-01T00:00:00Z' }),
      chat('seq', { lastActivityAt: '2026-01-01T10:00:00Z', lastSeq: 9 }),
      chat('pin', { pinned: true, lastActivityAt: 'not a time' }),
    ];
    expect(orderChats(list).map((c) => c.id)).toEqual(['pin', 'seq', 'c', 'ç', 'd', 'old']);
  });
});

describe('mergeChatList', () => {
  it('keeps the open conversation and held kept chats, releases listed ones and hydrates the rest', () => {
    const out = mergeChatList({
      server: [chat('a'), chat('k1')],
      local: [chat('a'), chat('open'), chat('k2')],
      selId: 'open',
      keptIds: ['k1', 'k2', 'k3', 'open'],
    });
    expect(out.chats.map((c) => c.id)).toEqual(['a', 'k1', 'open', 'k2']);
    expect(out.releaseIds).toEqual(['k1']);
    expect(out.hydrateIds).toEqual(['k3']);
  });
});

describe('avatars of direct conversations', () => {
  const me = { userId: 'u-me', avatarUrl: 'me.png' };
  const dir = new Map([['u-ada', 'ada.png']]);
  it.each([
    [chat('g', { group: true, avatarUrl: 'g.png' }), 'g.png'],
    [chat('x', { peerUserId: 'u-ada' }), 'ada.png'],
    [chat('x', { peerUserId: 'u-ada', avatarUrl: 'own.png' }), 'own.png'],
    [chat('self', { peerUserId: 'u-me' }), 'me.png'],
    [chat('x', { peerUserId: 'u-nobody' }), null],
  ])('chatAvatarUrl of %j', (c, url) => {
    expect(chatAvatarUrl(c, dir, me)).toBe(url);
  });

  it('patches only changed direct chats and answers null when nothing changed', () => {
    const list = [chat('a', { peerUserId: 'u-ada' }), chat('z', { peerUserId: 'u-zed', avatarUrl: 'z.png' })];
    const next = patchDirectAvatars(list, dir, me)!;
    expect(next[0].avatarUrl).toBe('ada.png');
    expect(next[1]).toBe(list[1]);
    expect(patchDirectAvatars(next, dir, me)).toBeNull();
  });
});
