// The changes catch-up: edits, deletions and reactions that happened to listed conversations
// while this client was away, read from each conversation's change log after its update cursor.
import type { ConversationRecord, MessageRecord, ServerMessage } from '../resources/presenters';
import { deps } from './deps';
import { applyReactionCue, newReactionEmoji, othersReactionCount } from './model/messageView';
import { toMessageRecord } from './model/records';
import type { GetState, SetState } from './types';

const CHANGES_PAGE = 200;
const MAX_PAGES = 20;

export async function catchUpConversationChanges(
  records: readonly ConversationRecord[],
  set: SetState,
  get: GetState,
): Promise<void> {
  for (const conv of records) {
    try {
      await catchUpOne(conv, set, get);
    } catch {
      // This conversation goes on from its stored cursor at the next refresh.
    }
  }
}

async function catchUpOne(conv: ConversationRecord, set: SetState, get: GetState): Promise<void> {
  const target = conv.lastUpdateSeq ?? 0;
  let cursor = await deps.realtime.getUpdateCursor(conv.id);
  // A conversation seen for the first time replays nothing.
  if (cursor === null) {
    await deps.realtime.setUpdateCursor(conv.id, target);
    return;
  }
  if (target <= cursor) return;
  for (let i = 0; i < MAX_PAGES; i++) {
    const answer = await deps.api.conversationChanges(conv.id, cursor, CHANGES_PAGE);
    const items = (answer.items ?? []) as unknown as ServerMessage[];
    applyConversationChanges(conv.id, items, set, get);
    if (typeof answer.lastUpdateSeq === 'number' && answer.lastUpdateSeq > cursor) {
      cursor = answer.lastUpdateSeq;
      await deps.realtime.setUpdateCursor(conv.id, cursor);
    }
    if (items.length < CHANGES_PAGE || cursor >= target) return;
  }
}

export function applyConversationChanges(
  convId: string,
  items: readonly ServerMessage[],
  set: SetState,
  get: GetState,
): void {
  let grown = 0;
  let emoji: string | undefined;
  for (const item of items) {
    const rec: MessageRecord = toMessageRecord({ ...item, conversationId: item.conversationId ?? convId });
    if (!rec.reactions) rec.reactions = [];
    const state = get();
    const loaded = state.msgs[convId]?.find((m) => m.id === rec.id);
    if (convId !== state.sel && loaded && !loaded.in) {
      const growth = othersReactionCount(rec.reactions) - othersReactionCount(loaded.reactions);
      if (growth > 0) {
        grown += growth;
        emoji = newReactionEmoji(loaded.reactions, rec.reactions) ?? emoji;
      }
    }
    deps.pipelines.applyMessageUpdate(rec, set, get);
  }
  if (grown > 0) {
    const cues = applyReactionCue(get(), {
      convId,
      isMine: true,
      op: 'add',
      emoji: emoji ?? '',
      count: grown,
    });
    if (cues) set({ reactionCues: cues });
  }
}
