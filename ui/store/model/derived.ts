// Values derived from the store's state that several views and modules read.
import type { ChatItem } from '../../resources/presenters';

let lastList: readonly ChatItem[] | null = null;
let lastSum = 0;

// Read on every store change by the rail, the tray summary and the main shell: cached for the
// identity of the last list, so an unchanged list costs nothing.
export function totalUnread(chats: readonly ChatItem[]): number {
  if (chats === lastList) return lastSum;
  let sum = 0;
  for (const c of chats) sum += c.unread ?? 0;
  lastList = chats;
  lastSum = sum;
  return sum;
}

export function unreadTotal(state: { chats: readonly ChatItem[] }): number {
  return totalUnread(state.chats);
}

export function isTasksEnabled(policies: { tasksEnabled?: unknown } | null | undefined): boolean {
  return policies?.tasksEnabled === true;
}

export function tasksOn(state: { tenant: { policies?: { tasksEnabled?: unknown } } | null }): boolean {
  return isTasksEnabled(state.tenant?.policies);
}

export function isConversationMuted(chat: Pick<ChatItem, 'muted' | 'mutedUntil'>, now = Date.now()): boolean {
  if (chat.muted) return true;
  if (!chat.mutedUntil) return false;
  const until = Date.parse(chat.mutedUntil);
  return Number.isFinite(until) && until > now;
}
