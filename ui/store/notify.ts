// The store's small notification bookkeeping: the first chat list seeds the notified watermark,
// and new-message counts of caught-up conversations are batched for 2 s.
import type { ChatItem } from '../resources/presenters';
import { deps } from './deps';
import { notifiedUpTo } from './localKeys';
import { moduleState } from './module';

export const UNREAD_BATCH_MS = 2000;

export function seedNotifiedUpTo(chats: readonly ChatItem[]): void {
  if (moduleState.notifSeeded || chats.length === 0) return;
  notifiedUpTo.seedMissing(chats);
  moduleState.notifSeeded = true;
}

export function scheduleUnreadBatch(convId: string): void {
  moduleState.unreadBatchConvs.add(convId);
  if (moduleState.unreadBatchTimer) return;
  moduleState.unreadBatchTimer = setTimeout(flushUnreadBatches, UNREAD_BATCH_MS);
}

export function flushUnreadBatches(): void {
  if (moduleState.unreadBatchTimer) clearTimeout(moduleState.unreadBatchTimer);
  moduleState.unreadBatchTimer = null;
  const convs = [...moduleState.unreadBatchConvs];
  moduleState.unreadBatchConvs = new Set();
  for (const id of convs) void deps.notifications.notifyUnreadBatch(id).catch(() => {});
}
