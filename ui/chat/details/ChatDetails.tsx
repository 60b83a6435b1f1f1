// The details panel at the right of a conversation: who or what it is, group administration,
// mute, leave or delete, its tasks, and what was shared in it.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Camera, Check, Pencil, X } from 'lucide-react';
import { Avatar, Toggle, tipProps } from '../../resources/components';
import type { ChatItem } from '../../resources/presenters';
import { FONT_STACK, useTheme, type ThemeTokens } from '../../resources/theme';
import { appStore, isConversationMuted, tasksOn, useAppStore, useAvatarMap } from '../../store';
import type { GroupMember } from '../../store';
import { chatAvatarUrl } from '../../store/model/chats';
import { upperUi } from '../dialogs/parts';
import { PresenceAvatar } from '../shared/PresenceAvatar';
import { MemberRow } from './MemberRow';
import { MediaTab, useGallery, type Segment } from './MediaTab';
import { detailsSlots, type PaneProps } from './slots';

export type DetailTab = 'info' | 'tasks' | 'members' | 'media';
const NO_MEMBERS: GroupMember[] = [];

export function detailTabs(group: boolean, tasksEnabled: boolean): DetailTab[] {
  const tabs: DetailTab[] = ['info'];
  if (tasksEnabled) tabs.push('tasks');
  if (group) tabs.push('members');
  tabs.push('media');
  return tabs;
}

export function initialDetailTab(initial: 'media' | 'tasks' | null, tasksEnabled: boolean): DetailTab {
  if (!initial || (initial === 'tasks' && !tasksEnabled)) return 'info';
  return initial;
}

/** Only a trimmed, non-empty name that differs from the current one is worth a request. */
export function renameTarget(current: string, edited: string): string | null {
  const name = edited.trim();
  return name && name !== current ? name : null;
}

const TAB_LABELS: Record<DetailTab, string> = {
  info: 'common:detail.tabInfo',
  tasks: 'chat:tasks.title',
  members: 'common:detail.tabMembers',
  media: 'common:detail.tabMedia',
};

/** The frame's slot: the panel of the selected conversation. */
export function DetailsPane({ floating }: PaneProps) {
  const chat = useAppStore((s) => s.chats.find((c) => c.id === s.sel));
  if (!chat) return null;
  return (
    <div
      data-qa="details-pane"
      data-floating={floating || undefined}
      style={{ height: '100%', display: 'flex' }}
    >
      <ChatDetails chat={chat} />
    </div>
  );
}

export function ChatDetails({ chat }: { chat: ChatItem }) {
  // The panel reports null once it goes away; its body reports the tab it shows.
  useEffect(() => () => appStore.getState().setDetailActiveTab(null), []);
  // A new conversation or name starts the panel afresh.
  return <DetailsBody key={`${chat.id}\n${chat.name}`} chat={chat} />;
}

function DetailsBody({ chat }: { chat: ChatItem }) {
  const { t } = useTranslation();
  const { t: tk } = useTheme();
  const tasksEnabled = useAppStore(tasksOn);
  const initialTab = useAppStore((s) => s.detailInitialTab);
  const nonce = useAppStore((s) => s.detailTabNonce);
  const [tab, setTab] = useState<DetailTab>(() => initialDetailTab(initialTab, tasksEnabled));
  const [segment, setSegment] = useState<Segment>('media');
  const store = appStore.getState();

  useEffect(() => {
    if (chat.group) void appStore.getState().fetchMembers(chat.id);
  }, [chat.group, chat.id]);

  const seenNonce = useRef(nonce);
  useEffect(() => {
    if (seenNonce.current === nonce) return;
    seenNonce.current = nonce;
    if (initialTab === 'tasks' && tasksEnabled) setTab('tasks');
  }, [nonce, initialTab, tasksEnabled]);

  const tabs = detailTabs(chat.group, tasksEnabled);
  const shown: DetailTab = tabs.includes(tab) ? tab : 'info';
  // A tab that went away (tasks turned off) is left for good, not kept for its return.
  if (shown !== tab) setTab(shown);
  useEffect(() => {
    appStore.getState().setDetailActiveTab(shown);
  }, [shown]);

  const media = useGallery(chat.id, 'media', shown === 'media' && segment === 'media');
  const files = useGallery(chat.id, 'file', shown === 'media' && segment === 'files');
  const Tasks = detailsSlots.Tasks;

  return (
    <aside
      data-qa="chat-details"
      style={{
        width: 300,
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
        background: tk.panel,
        borderLeft: `0.5px solid ${tk.border}`,
        fontFamily: FONT_STACK,
      }}
    >
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          padding: '12px 16px',
          borderBottom: `0.5px solid ${tk.border}`,
        }}
      >
        <div style={{ flex: 1, fontSize: 14, fontWeight: 600, color: tk.text }}>
          {t('common:detail.title')}
        </div>
        <button
          type="button"
          {...tipProps(t('common:close'))}
          aria-label={t('common:close')}
          onClick={() => store.setDetail(false)}
          style={{
            border: 'none',
            background: 'transparent',
            color: tk.text2,
            cursor: 'pointer',
            display: 'flex',
          }}
        >
          <X size={17} />
        </button>
      </div>
      <div style={{ flex: 1, minHeight: 0, overflowY: 'auto' }}>
        <Identity t={tk} chat={chat} />
        <div
          role="tablist"
          style={{ display: 'flex', borderBottom: `0.5px solid ${tk.border}`, padding: '0 8px' }}
        >
          {tabs.map((id) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={shown === id}
              onClick={() => setTab(id)}
              style={{
                flex: 1,
                height: 34,
                border: 'none',
                background: 'transparent',
                cursor: 'pointer',
                fontSize: 12.5,
                fontFamily: FONT_STACK,
                color: shown === id ? tk.brand : tk.text2,
                borderBottom: `2px solid ${shown === id ? tk.brand : 'transparent'}`,
              }}
            >
              {t(TAB_LABELS[id])}
            </button>
          ))}
        </div>
        {shown === 'info' && <InfoTab t={tk} chat={chat} />}
        {shown === 'tasks' && Tasks && <Tasks convId={chat.id} />}
        {shown === 'members' && <MembersTab t={tk} chat={chat} />}
        {shown === 'media' && (
          <MediaTab convId={chat.id} segment={segment} onSegment={setSegment} media={media} files={files} />
        )}
      </div>
    </aside>
  );
}

function Identity({ t: tk, chat }: { t: ThemeTokens; chat: ChatItem }) {
  const { t } = useTranslation();
  const me = useAppStore((s) => s.me);
  const directory = useAppStore((s) => s.directory);
  const members = useAppStore((s) => s.groupMembers[chat.id] ?? NO_MEMBERS);
  const avatars = useAvatarMap();
  const [renaming, setRenaming] = useState(false);
  const [name, setName] = useState(chat.name);
  const [uploading, setUploading] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const admin = chat.group && chat.myRole === 'admin';
  const peer =
    !chat.group && chat.peerUserId ? directory.find((p) => p.userId === chat.peerUserId) : undefined;
  const avatarUrl = chatAvatarUrl(
    chat,
    useMemo(() => new Map(Object.entries(avatars)), [avatars]),
    me,
  );
  const store = appStore.getState();

  const closeRename = () => {
    setRenaming(false);
    setName(chat.name);
  };
  const save = () => {
    const next = renameTarget(chat.name, name);
    closeRename();
    if (next)
      appStore
        .getState()
        .renameGroup(chat.id, next)
        .catch(() => {});
  };
  const pickPhoto = (file: File | undefined) => {
    if (!file) return;
    setUploading(true);
    void appStore
      .getState()
      .updateGroupAvatar(chat.id, file)
      .finally(() => setUploading(false));
  };

  let subtitle: string;
  if (chat.group) subtitle = t('common:groupMembersCount', { uye: chat.members ?? members.length });
  else subtitle = chat.title ?? '';
  const note = peer?.statusMessage;

  return (
    <div
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        gap: 6,
        padding: '18px 16px 14px',
      }}
    >
      {admin ? (
        <>
          <button
            type="button"
            data-qa="group-photo"
            {...tipProps(t('common:detail.changeGroupPhoto'))}
            aria-label={t('common:detail.changeGroupPhoto')}
            aria-disabled={uploading || undefined}
            onClick={uploading ? undefined : () => fileInput.current?.click()}
            style={{
              position: 'relative',
              border: 'none',
              background: 'transparent',
              padding: 0,
              cursor: uploading ? 'default' : 'pointer',
              opacity: uploading ? 0.5 : 1,
            }}
          >
            <Avatar t={tk} size={72} initials={chat.initials} uri={avatarUrl} group />
            <span
              style={{
                position: 'absolute',
                right: 0,
                bottom: 0,
                width: 24,
                height: 24,
                borderRadius: 12,
                background: tk.brand,
                color: tk.onBrand,
                display: 'flex',
                alignItems: 'center',
                justifyContent: 'center',
              }}
            >
              <Camera size={13} />
            </span>
          </button>
          <input
            ref={fileInput}
            type="file"
            accept="image/*"
            hidden
            onChange={(e) => {
              pickPhoto(e.target.files?.[0]);
              e.target.value = '';
            }}
          />
          {chat.avatarUrl && (
            <button
              type="button"
              onClick={() => void store.removeGroupAvatar(chat.id)}
              style={{
                border: 'none',
                background: 'transparent',
                color: tk.danger,
                fontSize: 12,
                cursor: 'pointer',
              }}
            >
              {t('common:detail.removePhoto')}
            </button>
          )}
        </>
      ) : (
        <PresenceAvatar
          t={tk}
          size={72}
          userId={chat.group ? '' : (chat.peerUserId ?? '')}
          initials={chat.initials}
          uri={avatarUrl}
          group={chat.group}
          fallbackOnline={chat.online}
          fallbackStatus={chat.status}
        />
      )}
      {renaming ? (
        <div style={{ display: 'flex', alignItems: 'center', gap: 6, width: '100%' }}>
          <input
            autoFocus
            data-qa="rename-input"
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') save();
              else if (e.key === 'Escape') {
                // The rename is this Escape's whole work; the panel stays open.
                e.stopPropagation();
                e.preventDefault();
                closeRename();
              }
            }}
            style={{
              flex: 1,
              minWidth: 0,
              height: 30,
              borderRadius: 7,
              border: `0.5px solid ${tk.brand}`,
              background: tk.input,
              color: tk.text,
              padding: '0 8px',
              fontSize: 14,
              fontFamily: FONT_STACK,
              outline: 'none',
            }}
          />
          <button
            type="button"
            {...tipProps(t('common:save'))}
            aria-label={t('common:save')}
            onClick={save}
            style={{
              border: 'none',
              background: 'transparent',
              color: tk.brand,
              cursor: 'pointer',
              display: 'flex',
            }}
          >
            <Check size={17} />
          </button>
        </div>
      ) : (
        <div style={{ display: 'flex', alignItems: 'center', gap: 6, maxWidth: '100%' }}>
          <div
            data-qa="details-name"
            style={{
              fontSize: 16,
              fontWeight: 600,
              color: tk.text,
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
            }}
          >
            {chat.name}
          </div>
          {admin && (
            <button
              type="button"
              data-qa="rename"
              {...tipProps(t('chat:action.edit'))}
              aria-label={t('chat:action.edit')}
              onClick={() => {
                setName(chat.name);
                setRenaming(true);
              }}
              style={{
                border: 'none',
                background: 'transparent',
                color: tk.text2,
                cursor: 'pointer',
                display: 'flex',
              }}
            >
              <Pencil size={14} />
            </button>
          )}
        </div>
      )}
      <div style={{ fontSize: 12.5, color: tk.text2 }}>{subtitle}</div>
      {note && <div style={{ fontSize: 12.5, color: tk.text2, textAlign: 'center' }}>"{note}"</div>}
    </div>
  );
}

function InfoRow({ t, label, value }: { t: ThemeTokens; label: string; value: string }) {
  return (
    <div
      style={{ display: 'flex', justifyContent: 'space-between', gap: 10, padding: '7px 0', fontSize: 13 }}
    >
      <span style={{ color: t.text2 }}>{label}</span>
      <span
        {...tipProps(value)}
        style={{ color: t.text, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
      >
        {value}
      </span>
    </div>
  );
}

function InfoTab({ t: tk, chat }: { t: ThemeTokens; chat: ChatItem }) {
  const { t } = useTranslation();
  const peer = useAppStore((s) =>
    !chat.group && chat.peerUserId ? s.directory.find((p) => p.userId === chat.peerUserId) : undefined,
  );
  const muted = isConversationMuted(chat);
  const store = appStore.getState();

  const askLeave = () =>
    store.askConfirm({
      title: t('common:detail.leaveGroupTitle'),
      body: t('common:detail.leaveGroupBody', { grup: chat.name }),
      actionLabel: t('common:detail.leaveGroup'),
      // The store keeps the group and the panel when the server refuses.
      onConfirm: () => appStore.getState().leaveGroup(chat.id),
    });
  const askDelete = () =>
    store.askConfirm({
      title: t('common:detail.deleteChatTitle'),
      body: t('common:detail.deleteChatBody', { ad: chat.name }),
      actionLabel: t('common:detail.deleteChat'),
      onConfirm: () => appStore.getState().deleteChat(chat.id),
    });

  const danger = (label: string, note: string, run: () => void, qa: string) => (
    <div style={{ marginTop: 14 }}>
      <button
        type="button"
        data-qa={qa}
        onClick={run}
        style={{
          width: '100%',
          height: 34,
          borderRadius: 8,
          border: `0.5px solid ${tk.border}`,
          background: 'transparent',
          color: tk.danger,
          fontSize: 13,
          cursor: 'pointer',
          fontFamily: FONT_STACK,
        }}
      >
        {label}
      </button>
      <div style={{ marginTop: 6, fontSize: 11.5, color: tk.muted, textAlign: 'center' }}>{note}</div>
    </div>
  );

  return (
    <div style={{ padding: '10px 16px' }}>
      {peer && (
        <>
          <InfoRow t={tk} label={t('common:detail.rowEmail')} value={peer.email ?? ''} />
          <InfoRow t={tk} label={t('common:detail.rowExt')} value={peer.ext} />
          <InfoRow t={tk} label={t('common:detail.rowDept')} value={peer.dept} />
        </>
      )}
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'space-between',
          padding: '8px 0',
          fontSize: 13,
          color: tk.text,
        }}
      >
        <span>{t('common:detail.mute')}</span>
        <Toggle
          t={tk}
          on={muted}
          onChange={() => void store.setMuteDuration(chat.id, muted ? 'off' : 'forever')}
        />
      </div>
      {peer && (
        <button
          type="button"
          onClick={() => store.openDirectoryProfile(peer.userId)}
          style={{
            marginTop: 6,
            border: 'none',
            background: 'transparent',
            color: tk.brand,
            fontSize: 13,
            cursor: 'pointer',
            padding: 0,
            fontFamily: FONT_STACK,
          }}
        >
          {t('common:detail.viewDirectoryProfile')}
        </button>
      )}
      {chat.group
        ? danger(t('common:detail.leaveGroup'), t('common:detail.leaveGroupNote'), askLeave, 'leave-group')
        : danger(t('common:detail.deleteChat'), t('common:detail.deleteChatNote'), askDelete, 'delete-chat')}
    </div>
  );
}

function MembersTab({ t: tk, chat }: { t: ThemeTokens; chat: ChatItem }) {
  const { t } = useTranslation();
  const members = useAppStore((s) => s.groupMembers[chat.id] ?? NO_MEMBERS);
  const directory = useAppStore((s) => s.directory);
  const me = useAppStore((s) => s.me);
  const avatars = useAvatarMap();
  const byId = useMemo(() => new Map(directory.map((p) => [p.userId, p])), [directory]);
  const admin = chat.myRole === 'admin';
  const count = members.length || chat.members || 0;
  const str = (v: unknown) => (typeof v === 'string' && v ? v : undefined);

  return (
    <div style={{ padding: '10px 0' }}>
      <div style={{ padding: '0 16px' }}>
        <button
          type="button"
          data-qa="add-members"
          onClick={() => appStore.getState().openDialog('addmembers')}
          style={{
            width: '100%',
            height: 34,
            borderRadius: 8,
            border: `0.5px dashed ${tk.brand}`,
            background: 'transparent',
            color: tk.brand,
            fontSize: 13,
            cursor: 'pointer',
            fontFamily: FONT_STACK,
          }}
        >
          {t('common:detail.addMember')}
        </button>
      </div>
      <div
        style={{
          padding: '12px 16px 4px',
          fontSize: 11,
          fontWeight: 600,
          letterSpacing: 0.4,
          color: tk.muted,
        }}
      >
        {upperUi(t('common:membersLabel'))} · {count}
      </div>
      {members.length === 0 ? (
        <div style={{ padding: '8px 16px', fontSize: 12.5, color: tk.muted }}>
          {t('common:detail.membersLoading')}
        </div>
      ) : (
        <>
          {admin && (
            <div style={{ padding: '0 16px 6px', fontSize: 11.5, color: tk.muted }}>
              {t('common:detail.memberHint')}
            </div>
          )}
          {members.map((m) => {
            const person = byId.get(m.userId);
            const isMe = m.userId === me?.userId;
            return (
              <MemberRow
                key={m.userId}
                chatId={chat.id}
                userId={isMe ? undefined : m.userId}
                name={str(m.name) ?? person?.name ?? ''}
                title={str(m.title) ?? person?.title}
                online={person?.online}
                status={person?.status}
                admin={m.role === 'admin'}
                isMe={isMe}
                canManage={admin}
                avatar={str(m.avatarUrl) ?? avatars[m.userId] ?? null}
              />
            );
          })}
        </>
      )}
    </div>
  );
}
