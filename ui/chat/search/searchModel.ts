// The search bar's rules apart from its view: limits, the hits a user may see and the count label.
import type { SearchHitOut, SearchOut } from '../../store/msgdb';
import { lowerTr } from '../../resources/text';

export const SEARCH_MIN_CHARS = 2;
export const SEARCH_LIMIT = 80;
export const SEARCH_DEBOUNCE_MS = 200;

/** Hits of conversations no longer in my list, or of messages I deleted here, stay hidden. */
export function visibleHits(
  items: readonly SearchHitOut[],
  chatIds: ReadonlySet<string>,
  deletedForMe: (msgId: string) => boolean,
): SearchHitOut[] {
  return items.filter((h) => chatIds.has(h.convId) && !deletedForMe(h.id));
}

/**
 * The sender shown beside a hit's conversation name: `you` for my own messages; nobody else in a
 * direct conversation, whose name already names the other sender; the sender's name in a group.
 */
export function hitSender(
  hit: Pick<SearchHitOut, 'senderId' | 'senderName'>,
  group: boolean,
  myId: string | null | undefined,
  you: string,
): string | null {
  if (myId && hit.senderId === myId) return you;
  return group && hit.senderName ? hit.senderName : null;
}

export function countLabel(
  result: SearchOut | null,
  shown: number,
): { key: string; values?: Record<string, number> } | null {
  if (!result) return null;
  if (result.total === 0) return { key: 'chat:search.zero' };
  if (result.total > shown)
    return { key: 'chat:search.countCapped', values: { toplam: result.total, gosterilen: shown } };
  return { key: 'chat:search.count', values: { count: result.total } };
}

/**
 * The word a hit marks: the first non-empty part of the query split at everything that is not a
 * letter, digit or "_" (a leading punctuation mark would otherwise leave nothing to mark).
 */
export function markWord(query: string): string {
  return (
    lowerTr(query)
      .split(/[^\p{L}\p{N}_]+/u)
      .find((w) => w !== '') ?? ''
  );
}
