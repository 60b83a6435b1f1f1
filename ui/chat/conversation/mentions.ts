// @-mentions in the composer: the open query at the caret, the candidates, and the ranges sent.
import { foldTr } from '../../resources/text';
import type { GroupMember } from '../../store';

export const MAX_MENTION_QUERY = 32;
export const MAX_CANDIDATES = 6;

export interface MentionQuery {
  start: number;
  query: string;
}

export type MentionRange = {
  userId: string;
  offset: number;
  length: number;
};

export function mentionQueryAt(text: string, caret: number): MentionQuery | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf('@');
  if (at < 0) return null;
  if (at > 0 && !/\s/.test(before[at - 1])) return null;
  const query = before.slice(at + 1);
  if (/[\r\n]/.test(query) || query.length > MAX_MENTION_QUERY) return null;
  return { start: at, query };
}

export interface MentionCandidate {
  userId: string;
  name: string;
  title?: string;
  avatarUrl?: string;
}

export function memberName(m: GroupMember): string {
  return typeof m.name === 'string' ? m.name : '';
}

/** Members other than me whose folded name contains the folded query, first six in member order. */
export function mentionCandidates(
  members: readonly GroupMember[],
  query: string,
  myUserId: string | undefined,
): MentionCandidate[] {
  const q = foldTr(query);
  const out: MentionCandidate[] = [];
  for (const m of members) {
    if (m.userId === myUserId) continue;
    const name = memberName(m);
    if (!name || !foldTr(name).includes(q)) continue;
    const c: MentionCandidate = { userId: m.userId, name };
    if (typeof m.title === 'string' && m.title) c.title = m.title;
    out.push(c);
    if (out.length === MAX_CANDIDATES) break;
  }
  return out;
}

const WORD_CHAR = /[\p{L}\p{N}_]/u;

export function extractMentions(text: string, mentionMap: ReadonlyMap<string, string>): MentionRange[] {
  const names = [...mentionMap.keys()].filter(Boolean).sort((a, b) => b.length - a.length);
  const taken: MentionRange[] = [];
  const overlaps = (o: number, l: number) => taken.some((t) => o < t.offset + t.length && t.offset < o + l);
  for (const name of names) {
    const needle = `@${name}`;
    for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
      const end = at + needle.length;
      if (overlaps(at, needle.length)) continue;
      const next = String.fromCodePoint(text.codePointAt(end) ?? 32);
      if (end < text.length && WORD_CHAR.test(next)) continue;
      taken.push({ userId: mentionMap.get(name) ?? '', offset: at, length: needle.length });
    }
  }
  return taken.sort((a, b) => a.offset - b.offset);
}
