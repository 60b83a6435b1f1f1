// One member of a group in the details panel, with the administrator's menu for the others.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { MoreHorizontal } from 'lucide-react';
import { PopoverMenu, tipProps, type Point } from '../../resources/components';
import { initials as initialsOf } from '../../resources/presenters';
import { FONT_STACK, useTheme, type ThemeTokens } from '../../resources/theme';
import { appStore } from '../../store';
import { PresenceAvatar } from '../shared/PresenceAvatar';

export interface MemberRowProps {
  chatId: string;
  /** Absent for the user's own row. */
  userId?: string;
  name: string;
  title?: string;
  online?: boolean;
  status?: string | null;
  admin: boolean;
  isMe: boolean;
  canManage: boolean;
  avatar?: string | null;
}

function MenuItem({
  t,
  label,
  danger,
  onPick,
}: {
  t: ThemeTokens;
  label: string;
  danger?: boolean;
  onPick: () => void;
}) {
  return (
    <div
      role="menuitem"
      tabIndex={0}
      onClick={onPick}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onPick();
        }
      }}
      style={{
        padding: '7px 10px',
        borderRadius: 6,
        fontSize: 13,
        cursor: 'pointer',
        color: danger ? t.danger : t.text,
      }}
    >
      {label}
    </div>
  );
}

export function MemberRow({
  chatId,
  userId,
  name,
  title,
  online,
  status,
  admin,
  isMe,
  canManage,
  avatar,
}: MemberRowProps) {
  const { t } = useTranslation();
  const { t: tk } = useTheme();
  const [menu, setMenu] = useState<Point | null>(null);
  const managed = canManage && !isMe && !!userId;

  const choose = (run: () => void) => () => {
    setMenu(null);
    run();
  };
  const store = appStore.getState();
  const askRemove = () => {
    if (!userId) return;
    store.askConfirm({
      title: t('common:detail.removeMemberTitle', { ad: name }),
      body: t('common:detail.removeMemberBody'),
      actionLabel: t('common:detail.removeMember'),
      onConfirm: () => appStore.getState().removeGroupMember(chatId, userId),
    });
  };

  return (
    <div
      data-qa="member-row"
      data-user={userId ?? 'me'}
      onContextMenu={
        managed
          ? (e) => {
              e.preventDefault();
              setMenu({ x: e.clientX, y: e.clientY });
            }
          : undefined
      }
      style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '7px 16px', fontFamily: FONT_STACK }}
    >
      <PresenceAvatar
        t={tk}
        size={32}
        userId={userId ?? ''}
        initials={initialsOf(name)}
        uri={avatar}
        fallbackOnline={online}
        fallbackStatus={status}
      />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 13.5, color: tk.text }}>
          <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {name}
            {isMe && <span style={{ color: tk.muted }}> ({t('common:detail.you')})</span>}
          </span>
          {admin && (
            <span
              style={{
                fontSize: 10.5,
                padding: '1px 6px',
                borderRadius: 6,
                background: tk.brandSubtle,
                color: tk.brand,
              }}
            >
              {t('common:detail.adminBadge')}
            </span>
          )}
        </div>
        {title && (
          <div
            style={{
              fontSize: 12,
              color: tk.text2,
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
            }}
          >
            {title}
          </div>
        )}
      </div>
      {managed && (
        <button
          type="button"
          {...tipProps(t('common:detail.memberActions'))}
          aria-label={t('common:detail.memberActions')}
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            setMenu({ x: r.left, y: r.bottom + 4 });
          }}
          style={{
            border: 'none',
            background: 'transparent',
            color: tk.text2,
            cursor: 'pointer',
            display: 'flex',
            padding: 4,
          }}
        >
          <MoreHorizontal size={16} />
        </button>
      )}
      {menu && userId && (
        <PopoverMenu t={tk} pos={menu} onClose={() => setMenu(null)}>
          <MenuItem
            t={tk}
            label={t('common:detail.viewProfile')}
            onPick={choose(() => store.openDirectoryProfile(userId))}
          />
          <MenuItem
            t={tk}
            label={t('common:detail.sendMessage')}
            onPick={choose(() => void store.openChatWithPerson(userId))}
          />
          {admin ? (
            <MenuItem
              t={tk}
              label={t('common:detail.removeAdmin')}
              onPick={choose(() => void store.demoteGroupAdmin(chatId, userId))}
            />
          ) : (
            <MenuItem
              t={tk}
              label={t('common:detail.makeAdmin')}
              onPick={choose(() => void store.makeGroupAdmin(chatId, userId))}
            />
          )}
          <MenuItem t={tk} danger label={t('common:detail.removeMember')} onPick={choose(askRemove)} />
        </PopoverMenu>
      )}
    </div>
  );
}
