// The quick switcher's entries: the chat list's conversations in list order, then the directory's
// people who have no direct conversation yet, filtered by name.
import type { ChatItem, DirectoryPerson } from '../../resources/presenters';
import { foldTr } from '../../resources/text';
import { chatAvatarUrl, orderChats, type AvatarOwner } from '../../store/model/chats';

export interface SwitcherEntry {
  key: string;
  convId?: string;
  personId?: string;
  userId: string;
  name: string;
  subtitle: string;
  initials: string;
  group: boolean;
  online?: boolean;
  status?: string | null;
  avatarUrl: string | null;
}

export function switcherEntries(input: {
  chats: readonly ChatItem[];
  directory: readonly DirectoryPerson[];
  me: AvatarOwner | null;
  avatarByUser: ReadonlyMap<string, string | null | undefined>;
}): SwitcherEntry[] {
  const out: SwitcherEntry[] = [];
  const withConversation = new Set<string>();
  for (const c of orderChats(input.chats)) {
    if (!c.group && c.peerUserId) withConversation.add(c.peerUserId);
    out.push({
      key: `c${c.id}`,
      convId: c.id,
      userId: c.group ? '' : (c.peerUserId ?? ''),
      name: c.name,
      subtitle: c.group ? 'chat:switcher.group' : (c.title ?? ''),
      initials: c.initials,
      group: c.group,
      online: c.online,
      status: c.status,
      avatarUrl: chatAvatarUrl(c, input.avatarByUser, input.me),
    });
  }
  for (const p of input.directory) {
    if (withConversation.has(p.userId)) continue;
    out.push({
      key: `p${p.userId}`,
      personId: p.userId,
      userId: p.userId,
      name: p.name,
      subtitle: p.title,
      initials: p.initials,
      group: false,
      online: p.online,
      status: p.status,
      avatarUrl: p.avatarUrl ?? null,
    });
  }
  return out;
}

/**
 * Entries whose name contains the text. Both sides are folded (Turkish lower case, then ı → i):
 * by the Turkish rules alone "Ivan" becomes "ıvan" and the typed "ivan" would find nobody.
 */
export function filterEntries(entries: readonly SwitcherEntry[], text: string): SwitcherEntry[] {
  const q = foldTr(text);
  if (!q) return [...entries];
  return entries.filter((e) => foldTr(e.name).includes(q));
}

/** The next highlight for an arrow key, held at both ends. */
export function moveHighlight(index: number, step: 1 | -1, count: number): number {
  if (count === 0) return 0;
  return Math.min(count - 1, Math.max(0, index + step));
}
