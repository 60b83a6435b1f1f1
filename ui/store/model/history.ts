// Message history's pure rules: which cached records show, how a fresh server page merges with
// what is loaded, when history is exhausted, and the jump record.
import type { MessageRecord, MessageView } from '../../resources/presenters';
import type { JumpTarget } from '../state';

const hasSeq = (m: MessageView) => typeof m.seq === 'number';

/** Ascending by seq; messages without one (not yet acknowledged) last, in their order. */
export function sortMessages(list: readonly MessageView[]): MessageView[] {
  const sent = list.filter(hasSeq).sort((a, b) => (a.seq as number) - (b.seq as number));
  return [...sent, ...list.filter((m) => !hasSeq(m))];
}

export function lowestSeq(list: readonly MessageView[] | undefined): number {
  let low = 0;
  for (const m of list ?? [])
    if (typeof m.seq === 'number' && m.seq > 0 && (low === 0 || m.seq < low)) low = m.seq;
  return low;
}

export function filterCachedPage(
  records: readonly MessageRecord[],
  historyFromSeq: number | undefined,
  deleted: (id: string) => boolean,
): MessageRecord[] {
  const limit = historyFromSeq ?? 0;
  return records.filter((r) => !deleted(r.id ?? '') && (limit <= 0 || (r.seq ?? 0) >= limit));
}

export function mergeFreshPage(fresh: readonly MessageView[], local: readonly MessageView[]): MessageView[] {
  const ids = new Set(fresh.map((m) => m.id));
  const pageLow = lowestSeq(fresh);
  const others = local.filter((m) => !ids.has(m.id));
  if (pageLow === 0) return sortMessages([...fresh, ...others]);
  let highestOlder = 0;
  for (const m of others)
    if (hasSeq(m) && (m.seq as number) < pageLow) highestOlder = Math.max(highestOlder, m.seq as number);
  // Older local messages stay only when they run up to the page without a hole.
  const olderStay = highestOlder === pageLow - 1;
  const kept = others.filter((m) => !hasSeq(m) || (m.seq as number) >= pageLow || olderStay);
  return sortMessages([...fresh, ...kept]);
}

export function historyExhausted(oldest: number | undefined, historyFromSeq: number | undefined): boolean {
  if (!oldest || oldest <= 1) return true;
  const limit = historyFromSeq ?? 0;
  return limit > 0 && oldest <= limit + 1;
}

export function showsHistoryLimit(
  done: boolean,
  hasMessages: boolean,
  historyFromSeq: number | undefined,
): boolean {
  return done && hasMessages && (historyFromSeq ?? 0) > 0;
}

export function replyJumpTarget(
  quotedId: string,
  loaded: readonly MessageView[] | undefined,
): { msgId: string; seq: number } | null {
  const hit = loaded?.find((m) => m.id === quotedId);
  return hit && typeof hit.seq === 'number' ? { msgId: hit.id, seq: hit.seq } : null;
}

export function jumpRecord(convId: string, msgId: string, query: string, nonce: number): JumpTarget {
  return { convId, msgId, query, nonce, flashNonce: nonce };
}

/** The loaded message that carries a file (as an attachment or a picture), or nothing. */
export function messageWithFile(
  list: readonly MessageView[] | undefined,
  fileId: string,
): MessageView | undefined {
  if (!fileId) return undefined;
  return list?.find((m) => !m.deletedAt && (m.file?.fileId === fileId || m.img?.fileId === fileId));
}

/**
 * Whether older pages may still hold the message of a file shared at `sharedAt`: a message is sent
 * once its file is stored, so nothing older than the file can carry it.
 */
export function olderMayHoldFile(list: readonly MessageView[] | undefined, sharedAt: string): boolean {
  const shared = Date.parse(sharedAt);
  if (!Number.isFinite(shared)) return true;
  let oldest = Infinity;
  for (const m of list ?? []) {
    const at = Date.parse(m.sentAt ?? '');
    if (typeof m.seq === 'number' && Number.isFinite(at) && at < oldest) oldest = at;
  }
  return oldest >= shared;
}
