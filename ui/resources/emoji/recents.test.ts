import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EMOJI_RECENTS_KEY, bumpRecent, pushEmojiRecent, readEmojiRecents } from './recents';

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('emoji recents', () => {
  it('puts a pick first without a duplicate', () => {
    expect(bumpRecent(['a', 'b', 'c'], 'b')).toEqual(['b', 'a', 'c']);
    expect(bumpRecent(['a', 'b', 'c'], 'd', 3)).toEqual(['d', 'a', 'b']);
  });

  it('drops the oldest on the 33rd distinct pick', () => {
    for (let i = 1; i <= 32; i++) pushEmojiRecent(`e${i}`);
    expect(readEmojiRecents()).toHaveLength(32);
    expect(readEmojiRecents().at(-1)).toBe('e1');
    const after = pushEmojiRecent('e33');
    expect(after).toHaveLength(32);
    expect(after[0]).toBe('e33');
    expect(after).not.toContain('e1');
    expect(JSON.parse(localStorage.getItem(EMOJI_RECENTS_KEY)!)).toEqual(after);
  });

  it.each([
    ['{}', []],
    ['not json', []],
    ['"😀"', []],
    ['null', []],
    ['["😀", 3, null, "🎉"]', ['😀', '🎉']],
    [
      JSON.stringify(Array.from({ length: 40 }, (_, i) => `x${i}`)),
      Array.from({ length: 32 }, (_, i) => `x${i}`),
    ],
  ])('reads %s as %j', (stored, want) => {
    localStorage.setItem(EMOJI_RECENTS_KEY, stored);
    expect(readEmojiRecents()).toEqual(want);
  });

  it('still answers the new list when storing fails', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(pushEmojiRecent('😀')).toEqual(['😀']);
  });
});
