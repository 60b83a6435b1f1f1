// Prefix matches first, then substring matches, each in catalog order.
import { lowerTr } from '../text';
import type { EmojiCatalog, EmojiEntry } from './types';

export const EMOJI_SEARCH_LIMIT = 120;

export function searchEmoji(catalog: EmojiCatalog, query: string, limit = EMOJI_SEARCH_LIMIT): EmojiEntry[] {
  const q = lowerTr(query.trim());
  if (!q) return [];
  const spaced = ` ${q}`;
  const prefix: EmojiEntry[] = [];
  const substring: EmojiEntry[] = [];
  for (const group of catalog.groups) {
    for (const entry of group.emojis) {
      const name = lowerTr(entry.n);
      // k is stored in lower case already.
      if (name.startsWith(q) || entry.k.startsWith(q) || entry.k.includes(spaced)) {
        prefix.push(entry);
        if (prefix.length >= limit) return prefix;
      } else if (name.includes(q) || entry.k.includes(q)) {
        substring.push(entry);
      }
    }
  }
  return prefix.concat(substring).slice(0, limit);
}
