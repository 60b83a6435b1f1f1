// The header of the selected conversation: avatar, name, typing or presence line, and its buttons.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { Info, Phone, Search, Video } from 'lucide-react';
import { Avatar, tipProps } from '../../resources/components';
import type { ChatItem } from '../../resources/presenters';
import { useTheme } from '../../resources/theme';
import { shortcutLabel } from '../../app/platform';
import { appStore, useAppStore } from '../../store';
import { chatAvatarUrl } from '../../store/model/chats';
import { presenceLabel, typingLabel } from './labels';

const NO_IDS: string[] = [];

export function ConversationHeader({ chat }: { chat: ChatItem }) {
  const { t } = useTranslation();
  const { t: tokens } = useTheme();
  const typingIds = useAppStore((s) => s.typing[chat.id] ?? NO_IDS);
  const directory = useAppStore((s) => s.directory);
  const me = useAppStore((s) => s.me);
  const live = useAppStore((s) => (chat.peerUserId ? s.presence[chat.peerUserId] : undefined));
  const searchOpen = useAppStore((s) => s.chatSearch !== null);
  const detailOpen = useAppStore((s) => s.detailOpen);
  const avatars = useMemo(() => new Map(directory.map((p) => [p.userId, p.avatarUrl])), [directory]);
  const store = appStore.getState();

  const typing = typingLabel(typingIds, directory, chat.group);
  let subtitle: string;
  if (typing) subtitle = typing;
  else if (chat.group) {
    subtitle =
      typeof chat.members === 'number'
        ? t('chat:header.memberCount', { count: chat.members })
        : `— ${t('chat:header.memberUnit')}`;
  } else {
    // The same inputs as the avatar's dot below, so the line and the dot agree.
    const p = live ?? { online: chat.online, status: chat.status ?? null, lastSeen: null };
    subtitle = presenceLabel(p);
    const note = live?.statusMessage || directory.find((d) => d.userId === chat.peerUserId)?.statusMessage;
    if (note) subtitle += ` · "${note}"`;
  }
  const peer = !chat.group && chat.peerUserId ? chat.peerUserId : null;
  const call = (kind: 'video' | 'audio') => () => {
    if (!peer) return;
    void store.startCall({ userId: peer, name: chat.name, title: chat.title, initials: chat.initials }, kind);
  };
  const button = (title: string, Icon: typeof Info, onClick: () => void, on = false) => (
    <button
      type="button"
      {...tipProps(title)}
      aria-label={title}
      aria-pressed={on}
      onClick={onClick}
      style={{
        width: 32,
        height: 32,
        borderRadius: 8,
        border: 'none',
        cursor: 'pointer',
        color: on ? tokens.brand : tokens.text2,
        background: on ? tokens.brandSubtle : 'transparent',
      }}
    >
      <Icon size={17} />
    </button>
  );
  return (
    <div
      className="convHeader"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '10px 16px',
        borderBottom: `1px solid ${tokens.border}`,
      }}
    >
      <Avatar
        t={tokens}
        size={34}
        initials={chat.initials}
        group={chat.group}
        uri={chatAvatarUrl(chat, avatars, me)}
        online={chat.group ? null : (live?.online ?? chat.online)}
        status={chat.group ? null : (live?.status ?? chat.status)}
      />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontWeight: 600, color: tokens.text }}>{chat.name}</div>
        <div
          className="convSubtitle"
          style={{
            fontSize: 12,
            color: typing ? tokens.brand : tokens.muted,
            whiteSpace: 'nowrap',
            overflow: 'hidden',
            textOverflow: 'ellipsis',
          }}
        >
          {subtitle}
        </div>
      </div>
      {button(
        t('chat:header.searchTitle', { tus: shortcutLabel('F') }),
        Search,
        () => store.setChatSearch(searchOpen ? null : ''),
        searchOpen,
      )}
      {peer && button(t('chat:action.videoCall'), Video, call('video'))}
      {peer && button(t('chat:action.voiceCall'), Phone, call('audio'))}
      {button(t('chat:action.details'), Info, () => store.toggleDetail(), detailOpen)}
    </div>
  );
}
