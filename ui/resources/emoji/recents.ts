// Recently picked emoji in local storage: newest first, no duplicates, at most 32.

export const EMOJI_RECENTS_KEY = 'velmora.emojiRecents';
export const EMOJI_RECENTS_MAX = 32;

export function bumpRecent(list: readonly string[], emoji: string, max = EMOJI_RECENTS_MAX): string[] {
  return [emoji, ...list.filter((e) => e !== emoji)].slice(0, max);
}

export function readEmojiRecents(): string[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(EMOJI_RECENTS_KEY) ?? '[]');
    if (!Array.isArray(parsed)) return [];
    return parsed.filter((e): e is string => typeof e === 'string').slice(0, EMOJI_RECENTS_MAX);
  } catch {
    return [];
  }
}

export function pushEmojiRecent(emoji: string): string[] {
  const next = bumpRecent(readEmojiRecents(), emoji);
  try {
    localStorage.setItem(EMOJI_RECENTS_KEY, JSON.stringify(next));
  } catch {
    // A full or unavailable storage only loses the history; the picker still shows the new list.
  }
  return next;
}
