// The chat list's pure rules: its order, the merge of a refreshed server list with what is
// held locally, and the pictures of direct conversations.
import type { ChatItem } from '../../resources/presenters';

const collator = new Intl.Collator('tr');

const timeOf = (iso: string | undefined) => {
  const t = iso ? Date.parse(iso) : NaN;
  return Number.isFinite(t) ? t : 0;
};

export function orderChats(chats: readonly ChatItem[]): ChatItem[] {
  return [...chats].sort(
    (a, b) =>
      Number(!!b.pinned) - Number(!!a.pinned) ||
      timeOf(b.lastActivityAt) - timeOf(a.lastActivityAt) ||
      (b.lastSeq ?? 0) - (a.lastSeq ?? 0) ||
      collator.compare(a.name, b.name),
  );
}

export interface ChatListMerge {
  chats: ChatItem[];
  releaseIds: string[];
  hydrateIds: string[];
}

export function mergeChatList(input: {
  server: readonly ChatItem[];
  local: readonly ChatItem[];
  selId: string | null;
  keptIds: readonly string[];
}): ChatListMerge {
  const chats = [...input.server];
  const serverIds = new Set(input.server.map((c) => c.id));
  const local = new Map(input.local.map((c) => [c.id, c]));
  const releaseIds: string[] = [];
  const hydrateIds: string[] = [];
  // The open conversation never vanishes by a refresh.
  if (input.selId && !serverIds.has(input.selId) && local.has(input.selId))
    chats.push(local.get(input.selId)!);
  for (const id of input.keptIds) {
    if (chats.some((c) => c.id === id)) {
      if (serverIds.has(id)) releaseIds.push(id);
      continue;
    }
    const held = local.get(id);
    if (held) chats.push(held);
    else hydrateIds.push(id);
  }
  return { chats, releaseIds, hydrateIds };
}

export interface AvatarOwner {
  userId: string;
  avatarUrl?: string | null;
}

export function chatAvatarUrl(
  chat: Pick<ChatItem, 'group' | 'peerUserId' | 'avatarUrl'>,
  avatarByUser: ReadonlyMap<string, string | null | undefined>,
  me: AvatarOwner | null,
): string | null {
  if (chat.group || !chat.peerUserId) return chat.avatarUrl ?? null;
  if (chat.avatarUrl) return chat.avatarUrl;
  const fromDirectory = avatarByUser.get(chat.peerUserId);
  if (fromDirectory) return fromDirectory;
  if (me && chat.peerUserId === me.userId) return me.avatarUrl ?? null;
  return null;
}

export function patchDirectAvatars(
  chats: readonly ChatItem[],
  avatarByUser: ReadonlyMap<string, string | null | undefined>,
  me: AvatarOwner | null,
): ChatItem[] | null {
  let changed = false;
  const next = chats.map((c) => {
    if (c.group || !c.peerUserId) return c;
    let url: string | null | undefined;
    if (me && c.peerUserId === me.userId) url = me.avatarUrl ?? null;
    else if (avatarByUser.has(c.peerUserId)) url = avatarByUser.get(c.peerUserId) ?? null;
    else return c;
    if ((c.avatarUrl ?? null) === url) return c;
    changed = true;
    const out = { ...c };
    if (url) out.avatarUrl = url;
    else delete out.avatarUrl;
    return out;
  });
  return changed ? next : null;
}
