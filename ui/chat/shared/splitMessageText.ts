// A message's text as display segments: plain text, links, mentions and the marks of a query.
import { foldTr } from '../../resources/text';
import type { Mention } from '../../resources/presenters';
import { findLinks } from './links';

export type TextSegment =
  | { kind: 'text'; text: string }
  | { kind: 'mark'; text: string }
  | { kind: 'link'; text: string; href: string }
  | { kind: 'mention'; text: string; userId: string };

export interface SplitOptions {
  query?: string | null;
  mentions?: readonly Mention[] | null;
  /** Search hits show links as plain text. */
  noLinks?: boolean;
}

interface Range {
  userId: string;
  offset: number;
  length: number;
}

function validRanges(text: string, mentions: readonly Mention[] | null | undefined): Range[] {
  const out: Range[] = [];
  for (const m of mentions ?? []) {
    const offset = Number(m.offset);
    const length = Number(m.length);
    if (!Number.isInteger(offset) || !Number.isInteger(length)) continue;
    if (offset < 0 || length <= 0 || offset + length > text.length) continue;
    out.push({ userId: String(m.userId ?? ''), offset, length });
  }
  return out.sort((a, b) => a.offset - b.offset);
}

// For ASCII the Turkish fold (I → ı → i) is plain lower case; the locale-aware call costs
// microseconds each, and a long message has thousands of pieces.
const ASCII = /^[ -~\s]*$/;
const fold = (text: string) => (ASCII.test(text) ? text.toLowerCase() : foldTr(text));

// Both sides fold the same way (Turkish lower case, ı → i), so "Invoice" is marked by "invoice".
function markStep(piece: string, query: string, out: TextSegment[]): void {
  if (!piece) return;
  if (!query) {
    out.push({ kind: 'text', text: piece });
    return;
  }
  const folded = fold(piece);
  const q = fold(query);
  if (!q || folded.length !== piece.length) {
    out.push({ kind: 'text', text: piece });
    return;
  }
  let at = 0;
  for (let hit = folded.indexOf(q, at); hit >= 0; hit = folded.indexOf(q, at)) {
    if (hit > at) out.push({ kind: 'text', text: piece.slice(at, hit) });
    out.push({ kind: 'mark', text: piece.slice(hit, hit + q.length) });
    at = hit + q.length;
  }
  if (at < piece.length) out.push({ kind: 'text', text: piece.slice(at) });
}

function linkStep(piece: string, query: string, noLinks: boolean, out: TextSegment[]): void {
  if (noLinks) {
    markStep(piece, query, out);
    return;
  }
  let rest = 0;
  for (const link of findLinks(piece)) {
    markStep(piece.slice(rest, link.start), query, out);
    out.push({ kind: 'link', text: link.text, href: link.href });
    rest = link.start + link.text.length;
  }
  markStep(piece.slice(rest), query, out);
}

export function splitMessageText(text: string, options?: SplitOptions): TextSegment[] {
  const query = options?.query ?? '';
  const noLinks = options?.noLinks === true;
  const out: TextSegment[] = [];
  let at = 0;
  for (const r of validRanges(text, options?.mentions)) {
    if (r.offset < at) continue;
    linkStep(text.slice(at, r.offset), query, noLinks, out);
    out.push({ kind: 'mention', text: text.slice(r.offset, r.offset + r.length), userId: r.userId });
    at = r.offset + r.length;
  }
  linkStep(text.slice(at), query, noLinks, out);
  return out;
}
