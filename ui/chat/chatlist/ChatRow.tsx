// One conversation of the chat list. Memoised: a row redraws only when its own inputs change.
import { memo, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { BellOff, Pin, Star, Users } from 'lucide-react';
import { buttonProps, CountBadge, MentionBadge, UnreadDot } from '../../resources/components';
import { formatListTime, type ChatItem } from '../../resources/presenters';
import { useTheme } from '../../resources/theme';
import { useAppStore } from '../../store';
import { reactionCueText, type ReactionCue } from '../../store/model/messageView';
import { PresenceAvatar } from '../shared/PresenceAvatar';
import { secondLine } from './listModel';

export interface ChatRowProps {
  chat: ChatItem;
  active: boolean;
  cue: ReactionCue | undefined;
  draft: string | undefined;
  avatarUrl: string | null;
  muted: boolean;
  onContextMenu: (id: string, x: number, y: number) => void;
}

export const ChatRow = memo(function ChatRow({
  chat,
  active,
  cue,
  draft,
  avatarUrl,
  muted,
  onContextMenu,
}: ChatRowProps) {
  const { t: tr } = useTranslation();
  const { t } = useTheme();
  const selectChat = useAppStore((s) => s.selectChat);
  const unread = chat.unread ?? 0;
  const mention = !!chat.unreadMention;
  const markedDot = !!chat.markedUnread && unread === 0 && !mention;
  const quietFlags = unread === 0 && !markedDot;
  let label = chat.name;
  if (unread > 0) label += tr('chat:list.rowUnread', { count: unread });
  if (mention) label += tr('chat:list.rowMention');
  const line = secondLine({ cueText: cue ? reactionCueText(cue) : null, draft, active, last: chat.last });
  const open = () => selectChat(chat.id);
  return (
    <div
      className="chatRow"
      data-chat-id={chat.id}
      data-active={active || undefined}
      {...buttonProps(open, label)}
      onClick={open}
      onContextMenu={(e: MouseEvent) => {
        e.preventDefault();
        onContextMenu(chat.id, e.clientX, e.clientY);
      }}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '8px 10px',
        margin: '0 6px',
        borderRadius: 9,
        cursor: 'pointer',
        background: active ? t.rowActive : 'transparent',
      }}
    >
      <PresenceAvatar
        t={t}
        userId={chat.group ? '' : (chat.peerUserId ?? '')}
        fallbackOnline={chat.online}
        fallbackStatus={chat.status}
        initials={chat.initials}
        group={chat.group}
        uri={avatarUrl}
        size={38}
        dotBg={active ? t.rowActive : t.panel}
      />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 5 }}>
          {chat.group && <Users size={13} color={t.muted} style={{ flexShrink: 0 }} />}
          <span
            className="chatName"
            style={{
              flex: 1,
              minWidth: 0,
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
              fontSize: 13.5,
              fontWeight: unread > 0 ? 600 : 500,
              color: t.text,
            }}
          >
            {chat.name}
          </span>
          <span
            className="chatTime"
            style={{
              fontSize: 11,
              color: unread > 0 ? t.brand : t.muted,
              fontWeight: unread > 0 ? 600 : 400,
            }}
          >
            {formatListTime(chat.lastActivityAt)}
          </span>
        </div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 5, marginTop: 2 }}>
          <span
            className="chatLine"
            data-line={line.kind}
            style={{
              flex: 1,
              minWidth: 0,
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
              fontSize: 12.5,
              color: line.kind === 'cue' ? t.brand : t.text2,
            }}
          >
            {line.kind === 'draft' ? (
              <>
                <span style={{ color: t.danger }}>{tr('chat:list.draft')}</span>
                {line.text}
              </>
            ) : (
              line.text
            )}
          </span>
          {muted && <BellOff className="signMuted" size={13} color={t.muted} aria-hidden="true" />}
          {chat.pinned && quietFlags && (
            <Pin className="signPinned" size={13} color={t.muted} aria-hidden="true" />
          )}
          {chat.favorite && quietFlags && (
            <Star className="signFavorite" size={13} color={t.muted} aria-hidden="true" />
          )}
          {mention && <MentionBadge />}
          <CountBadge count={unread} />
          {markedDot && <UnreadDot />}
        </div>
      </div>
    </div>
  );
});
