// Server messages of a seeded conversation, as GET /conversations/<id>/messages pages them.
import type { ServerMessage } from '../../resources/presenters';

export function serverMessages(convId: string, count: number, senderId = 'u-peer'): ServerMessage[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `${convId}-m${i + 1}`,
    conversationId: convId,
    seq: i + 1,
    senderId,
    senderName: 'Peer Person',
    type: 'text',
    text: `message ${i + 1}`,
    sentAt: new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString(),
  }));
}

/** The paging of the messages route: newest page, or the page before a seq, oldest first. */
export function pageOf(
  all: readonly ServerMessage[],
  query: { beforeSeq?: number; afterSeq?: number; limit?: number } = {},
): { items: ServerMessage[]; hasMore: boolean } {
  const limit = query.limit ?? 50;
  if (query.afterSeq !== undefined) {
    const after = all.filter((m) => (m.seq ?? 0) > query.afterSeq!);
    return { items: after.slice(0, limit), hasMore: after.length > limit };
  }
  const below = query.beforeSeq === undefined ? all : all.filter((m) => (m.seq ?? 0) < query.beforeSeq!);
  const items = below.slice(Math.max(0, below.length - limit));
  return { items, hasMore: below.length > limit };
}
