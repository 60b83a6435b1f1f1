// The chat list's pure rules: filter matching, the split into active and archived
// conversations with the chip counts, and the rows a filter shows.
import type { ChatItem } from '../../resources/presenters';
import { clipPreview } from '../../resources/previewText';
import { orderChats } from '../../store/model/chats';

export type ChatFilter = null | 'unread' | 'favorite' | 'group' | 'mention';

export function chatFilterMatches(chat: ChatItem, filter: ChatFilter): boolean {
  if (chat.archived) return false;
  switch (filter) {
    case 'unread':
      return (chat.unread ?? 0) > 0 || !!chat.markedUnread;
    case 'mention':
      return !!chat.unreadMention;
    case 'favorite':
      return !!chat.favorite;
    case 'group':
      return chat.group;
    default:
      return true;
  }
}

export interface ChatListSplit {
  active: ChatItem[];
  archived: ChatItem[];
  unreadCount: number;
  mentionCount: number;
  archivedUnread: number;
}

export function splitChats(chats: readonly ChatItem[]): ChatListSplit {
  const active: ChatItem[] = [];
  const archived: ChatItem[] = [];
  let unreadCount = 0;
  let mentionCount = 0;
  let archivedUnread = 0;
  for (const c of chats) {
    if (c.archived) {
      archived.push(c);
      archivedUnread += c.unread ?? 0;
      continue;
    }
    active.push(c);
    if (chatFilterMatches(c, 'unread')) unreadCount += 1;
    if (c.unreadMention) mentionCount += 1;
  }
  return {
    active: orderChats(active),
    archived: orderChats(archived),
    unreadCount,
    mentionCount,
    archivedUnread,
  };
}

export function shownChats(split: ChatListSplit, filter: ChatFilter): ChatItem[] {
  return filter === null ? split.active : split.active.filter((c) => chatFilterMatches(c, filter));
}

/** A counting filter with nothing left to show gives way to the whole list. */
export function settledFilter(filter: ChatFilter, split: ChatListSplit): ChatFilter {
  if (filter === 'unread' && split.unreadCount === 0) return null;
  if (filter === 'mention' && split.mentionCount === 0) return null;
  return filter;
}

export const FILTER_EMPTY: Record<Exclude<ChatFilter, null>, { title: string; hint?: string }> = {
  unread: { title: 'chat:filter.unreadEmpty' },
  mention: { title: 'chat:filter.mentionEmpty' },
  favorite: { title: 'chat:filter.favoriteEmpty', hint: 'chat:filter.favoriteEmptyHint' },
  group: { title: 'chat:filter.groupEmpty', hint: 'chat:filter.groupEmptyHint' },
};

/**
 * The second line of a row: a reaction cue first, then the draft (never in the open row), else the
 * preview; cut to what one line shows, whoever made the preview.
 */
export function secondLine(input: {
  cueText: string | null;
  draft: string | undefined;
  active: boolean;
  last: string;
}): { kind: 'cue' | 'draft' | 'last'; text: string } {
  if (input.cueText) return { kind: 'cue', text: input.cueText };
  const draft = input.active ? '' : (input.draft ?? '').trim();
  if (draft) return { kind: 'draft', text: clipPreview(draft) };
  return { kind: 'last', text: clipPreview(input.last) };
}
