// Conversations I create or manage: a direct chat with a person (kept visible until the server
// lists it), the notebook with myself, groups with their members, administrators, name and leaving.
import { translate } from '../../resources/i18n';
import { initials, type ChatItem, type ConversationRecord } from '../../resources/presenters';
import { deps } from '../deps';
import { emitQuietly, without } from '../helpers';
import { hiddenChats, keptNewChats } from '../localKeys';
import { msgdbPurgeConv } from '../msgdb';
import type { GroupMember, Tenant } from '../state';
import type { AppState, GroupActions, SetState, Slice } from '../types';
import { localizedChatItem } from './chatTexts';
import { scheduleRemovedSync } from './membership';

export type GroupHistory = 'none' | 'days30' | 'all';
export const GROUP_HISTORY_OPTIONS: readonly GroupHistory[] = ['none', 'days30', 'all'];
const HISTORY_LABELS: Record<GroupHistory, string> = {
  none: 'common:addMembers.histNone',
  days30: 'common:addMembers.histDays30',
  all: 'common:addMembers.histAll',
};

export const CHAT_OPEN_FAILED = 'Sohbet açılamadı — ';
export const CHAT_OPEN_OFFLINE = 'Sohbet açılamadı — bağlantınızı denetleyip yeniden deneyin';
export const SELF_OPEN_FAILED = 'Açılamadı — ';
export const SELF_OPEN_OFFLINE = 'Açılamadı — bağlantınızı denetleyin';
export const LAST_ADMIN_TEXT = 'Grup yöneticisiz kalamaz — önce başka bir yönetici atayın';
export const LEAVE_FAILED = 'Gruptan ayrılınamadı — ';
export const LEAVE_OFFLINE = 'Gruptan ayrılınamadı — bağlantınızı denetleyin';

// Failure toasts of the member actions: a REST error gets the prefix and the server's message.
export const MEMBER_TOASTS = {
  remove: { prefix: 'Üye çıkarılamadı — ', offline: 'Üye çıkarılamadı — bağlantınızı denetleyin' },
  grant: { prefix: 'Yönetici yapılamadı — ', offline: 'Yönetici yapılamadı — bağlantınızı denetleyin' },
  revoke: { prefix: 'Yöneticilik alınamadı — ', offline: 'Yöneticilik alınamadı — bağlantınızı denetleyin' },
} as const;

export function groupHistoryDefault(policies: Tenant['policies'] | null | undefined): GroupHistory {
  const v = policies?.groupHistoryDefault;
  return GROUP_HISTORY_OPTIONS.includes(v as GroupHistory) ? (v as GroupHistory) : 'all';
}

export function groupHistoryLabel(option: GroupHistory): string {
  return translate(HISTORY_LABELS[option]);
}

export function isMissedCallEntry(entry: { dir?: unknown; direction?: unknown; outcome?: unknown }): boolean {
  const dir = entry.direction ?? entry.dir;
  return dir === 'missed' || (dir === 'out' && entry.outcome === 'no_answer');
}

/** The toast for a failed request: the prefix and the server's message, or the fixed offline text. */
export function failureText(err: unknown, prefix: string, offline: string): string {
  return deps.isApiError(err) && err.status > 0 ? prefix + err.message : offline;
}

type State = AppState;

function asMembers(v: unknown): GroupMember[] {
  if (!Array.isArray(v)) return [];
  return v.filter((m): m is GroupMember => !!m && typeof (m as GroupMember).userId === 'string');
}

function membersOf(answer: unknown): GroupMember[] | null {
  const list = (answer as { members?: unknown } | null)?.members;
  return Array.isArray(list) ? asMembers(list) : null;
}

function withPresence(s: State, item: ChatItem): ChatItem {
  const p = item.peerUserId ? s.presence[item.peerUserId] : undefined;
  return p ? { ...item, online: p.online, status: p.status ?? null } : item;
}

// A new direct chat stays listed (kept) until the server's list carries it.
function keepNewChat(set: SetState, item: ChatItem): void {
  hiddenChats.remove(item.id);
  keptNewChats.add(item.id);
  set((s) => (s.chats.some((c) => c.id === item.id) ? {} : { chats: [item, ...s.chats] }));
}

function storeMembers(set: SetState, convId: string, members: GroupMember[]): void {
  set((s) => ({
    groupMembers: { ...s.groupMembers, [convId]: members },
    chats: s.chats.map((c) => (c.id === convId ? { ...c, members: members.length } : c)),
  }));
}

export const groupsSlice: Slice<GroupActions> = (set, get) => {
  const toast = (text: string) => get().showToast(text);

  async function memberChange(
    convId: string,
    call: () => Promise<unknown>,
    texts: { prefix: string; offline: string },
    lastAdmin = false,
  ): Promise<void> {
    try {
      const members = membersOf(await call());
      if (members) storeMembers(set, convId, members);
    } catch (err) {
      if (lastAdmin && deps.isApiError(err) && err.code === 'LAST_ADMIN') toast(LAST_ADMIN_TEXT);
      else toast(failureText(err, texts.prefix, texts.offline));
    }
  }

  return {
    async createGroup(name, memberIds) {
      const answer = (await deps.api.createGroup(name, memberIds)) as unknown as ConversationRecord;
      const item = localizedChatItem(answer, get().me?.userId ?? '');
      const members = membersOf(answer);
      set((s) => ({
        dialog: null,
        tab: 'chats',
        sel: item.id,
        chats: [item, ...s.chats.filter((c) => c.id !== item.id)],
        groupMembers: members ? { ...s.groupMembers, [item.id]: members } : s.groupMembers,
      }));
      void get().loadMessages(item.id);
      emitQuietly('conv:join', { convId: item.id });
    },

    async ensureChatWithPerson(userId) {
      const existing = get().chats.find((c) => c.peerUserId === userId);
      if (existing) return existing.id;
      try {
        const answer = (await deps.api.createDirect(userId)) as unknown as ConversationRecord;
        const item = withPresence(get(), localizedChatItem(answer, get().me?.userId ?? ''));
        keepNewChat(set, item);
        return item.id;
      } catch (err) {
        toast(failureText(err, CHAT_OPEN_FAILED, CHAT_OPEN_OFFLINE));
        return null;
      }
    },

    async openChatWithPerson(userId) {
      const id = await get().ensureChatWithPerson(userId);
      if (!id) return;
      get().selectChat(id);
      set({ dialog: null });
    },

    async openSelfChat() {
      const me = get().me;
      if (!me) return;
      const own = get().chats.find((c) => c.peerUserId === me.userId);
      if (own) {
        set({ dialog: null });
        get().selectChat(own.id);
        return;
      }
      try {
        const answer = (await deps.api.createDirect(me.userId)) as unknown as ConversationRecord;
        keepNewChat(set, localizedChatItem(answer, me.userId));
        set({ dialog: null });
        get().selectChat(answer.id);
      } catch (err) {
        if (deps.isApiError(err) && err.code === 'SELF_DM') set({ selfDmUnavailable: true });
        else toast(failureText(err, SELF_OPEN_FAILED, SELF_OPEN_OFFLINE));
      }
    },

    async addGroupMembers(convId, memberIds, history) {
      const answer = await deps.api.addMembers(convId, memberIds, history);
      set({ dialog: null });
      storeMembers(set, convId, membersOf(answer) ?? []);
    },

    removeGroupMember: (convId, userId) =>
      memberChange(convId, () => deps.api.removeMember(convId, userId), MEMBER_TOASTS.remove),

    makeGroupAdmin: (convId, userId) =>
      memberChange(convId, () => deps.api.grantAdmin(convId, userId), MEMBER_TOASTS.grant),

    demoteGroupAdmin: (convId, userId) =>
      memberChange(convId, () => deps.api.revokeAdmin(convId, userId), MEMBER_TOASTS.revoke, true),

    async leaveGroup(convId) {
      try {
        await deps.api.leaveConversation(convId);
      } catch (err) {
        // Only a conversation the server no longer has may go locally: anything else would come
        // back with the next refresh while I am still a member there.
        if (!(deps.isApiError(err) && err.status === 404)) {
          toast(failureText(err, LEAVE_FAILED, LEAVE_OFFLINE));
          return;
        }
      }
      set((s) => ({
        chats: s.chats.filter((c) => c.id !== convId),
        msgs: without(s.msgs, convId),
        groupMembers: without(s.groupMembers, convId),
        detailOpen: false,
        ...(s.sel === convId ? { sel: null } : {}),
      }));
      await msgdbPurgeConv(convId).catch(() => {});
      scheduleRemovedSync(set, get);
    },

    async renameGroup(convId, name) {
      const answer = (await deps.api.patchConversation(convId, { name })) as {
        group?: { name?: unknown };
      } | null;
      const given = answer?.group?.name;
      const finalName = typeof given === 'string' && given ? given : name;
      set((s) => ({
        chats: s.chats.map((c) =>
          c.id === convId ? { ...c, name: finalName, initials: initials(finalName) } : c,
        ),
      }));
    },

    async fetchMembers(convId) {
      let answer: Record<string, unknown>;
      try {
        answer = (await deps.api.conversation(convId)) as Record<string, unknown>;
      } catch {
        return;
      }
      const members = membersOf(answer) ?? [];
      const group = (answer.group ?? {}) as Record<string, unknown>;
      const role = typeof group.myRole === 'string' ? group.myRole : undefined;
      const seqOf = (k: string) => (typeof answer[k] === 'number' ? (answer[k] as number) : undefined);
      set((s) => {
        let changed: ChatItem | undefined;
        const chats = s.chats.map((c) => {
          if (c.id !== convId) return c;
          const next: ChatItem = { ...c, members: members.length, myRole: role ?? c.myRole };
          const delivered = seqOf('minDeliveredSeq');
          const read = seqOf('minReadSeq');
          if (delivered !== undefined) next.minDeliveredSeq = delivered;
          if (read !== undefined) next.minReadSeq = read;
          changed = next;
          return next;
        });
        const out: Partial<State> = { groupMembers: { ...s.groupMembers, [convId]: members }, chats };
        const list = s.msgs[convId];
        if (changed && list) {
          const ticked = deps.pipelines.recomputeTicks(list, changed);
          if (ticked) out.msgs = { ...s.msgs, [convId]: ticked };
        }
        return out;
      });
    },
  };
};
