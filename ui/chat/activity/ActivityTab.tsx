// The rail's activity tab: reactions, mentions and group events that concern the user, with
// read state, filters and message previews.
import { useEffect, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Avatar, BrandMark, PopoverMenu, buttonProps, tipProps, type Point } from '../../resources/components';
import type { ActivityRow, DirectoryPerson } from '../../resources/presenters';
import { activityHeadline, formatListTime, initials } from '../../resources/presenters';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { useAppStore } from '../../store';
import { MenuItem } from '../tasks/TaskCard';
import { messageIdOf, useActivityPreviews, type PreviewSources } from './previews';

export const ACTIVITY_FILTERS = [
  { id: 'all', key: 'activity.all' },
  { id: 'unread', key: 'activity.unread' },
  { id: 'mentions', key: 'activity.mentions' },
] as const;

const EMPTY_KEYS = {
  unread: 'activity.emptyUnread',
  mentions: 'activity.emptyMentions',
  all: 'activity.empty',
};

/** The row as the headline reads it: directory names stand in when the row carries none. */
export function withDirectoryNames(row: ActivityRow, directory: readonly DirectoryPerson[]): ActivityRow {
  if ((row.actorNames ?? []).some((n) => (n ?? '').trim())) return row;
  const names = (row.actorIds ?? [])
    .slice(0, 2)
    .map((id) => directory.find((p) => p.userId === id)?.name ?? '');
  return { ...row, actorNames: names };
}

function ActivityItem({ row, preview }: { row: ActivityRow; preview: string | undefined }) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('chat');
  const directory = useAppStore((s) => s.directory);
  const convId = typeof row.convId === 'string' ? row.convId : '';
  const chat = useAppStore((s) => s.chats.find((c) => c.id === convId));
  const openRow = useAppStore((s) => s.openActivityRow);
  const markRead = useAppStore((s) => s.markActivityRead);
  const [menu, setMenu] = useState<Point | null>(null);
  const named = withDirectoryNames(row, directory);
  const actor = directory.find((p) => p.userId === row.actorIds?.[0]);
  const unread = !row.readAt;
  const msgId = messageIdOf(row);
  const shownPreview = preview ?? '…';
  const second = msgId
    ? chat?.group
      ? `${chat.name} · ${shownPreview}`
      : shownPreview
    : (chat?.name ?? tr('activity.aChat'));
  const emoji = row.verb === 'reaction' && typeof row.emoji === 'string' ? row.emoji : '';
  const close = (run: () => void) => () => {
    setMenu(null);
    run();
  };
  return (
    <div
      data-testid="activity-row"
      {...buttonProps(() => openRow(row))}
      onClick={() => openRow(row)}
      onContextMenu={(e: MouseEvent) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY });
      }}
      style={{
        display: 'flex',
        gap: 10,
        alignItems: 'center',
        padding: '10px 14px',
        cursor: 'pointer',
        borderBottom: `0.5px solid ${t.border}`,
      }}
    >
      <div style={{ position: 'relative', flex: 'none' }}>
        <Avatar
          t={t}
          size={36}
          initials={initials(named.actorNames?.[0] || actor?.name)}
          uri={actor?.avatarUrl}
        />
        {emoji && (
          <span aria-hidden style={{ position: 'absolute', right: -4, bottom: -4, fontSize: 14 }}>
            {emoji}
          </span>
        )}
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div
          data-testid="activity-headline"
          style={{ fontSize: 13, fontWeight: unread ? 600 : 400, color: t.text }}
        >
          {activityHeadline(named)}
        </div>
        <div
          data-testid="activity-second"
          style={{
            fontSize: 12,
            color: t.text2,
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            whiteSpace: 'nowrap',
          }}
        >
          {second}
        </div>
      </div>
      <div
        style={{
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'flex-end',
          gap: 4,
          fontSize: 11,
          color: t.muted,
        }}
      >
        <span>{formatListTime(row.eventAt)}</span>
        {unread && (
          <span
            role="img"
            {...tipProps(tr('activity.unreadDot'))}
            aria-label={tr('activity.unreadDot')}
            data-testid="activity-dot"
            style={{ width: 8, height: 8, borderRadius: 4, background: t.brand }}
          />
        )}
      </div>
      {menu && (
        <PopoverMenu t={t} pos={menu} onClose={() => setMenu(null)}>
          {unread && (
            <MenuItem t={t} label={tr('activity.markReadItem')} run={close(() => void markRead([row.id]))} />
          )}
          <MenuItem
            t={t}
            label={tr(msgId ? 'activity.goToMsg' : 'action.goToChat')}
            run={close(() => openRow(row))}
          />
        </PopoverMenu>
      )}
    </div>
  );
}

export function ActivityTab({ sources }: { sources?: PreviewSources }) {
  const { t } = useTheme();
  const { t: tr } = useTranslation(['chat', 'common']);
  const rows = useAppStore((s) => s.activityRows);
  const unread = useAppStore((s) => s.activityUnread);
  const filter = useAppStore((s) => s.activityFilter);
  const cursor = useAppStore((s) => s.activityCursor);
  const loading = useAppStore((s) => s.activityLoading);
  const windowFocused = useAppStore((s) => s.windowFocused);
  const locked = useAppStore((s) => s.locked);
  const setFilter = useAppStore((s) => s.setActivityFilter);
  const loadMore = useAppStore((s) => s.loadMoreActivity);
  const markAll = useAppStore((s) => s.markAllActivityRead);
  const markSeen = useAppStore((s) => s.markActivitySeen);
  const previews = useActivityPreviews(rows, sources);
  const [moreRunning, setMoreRunning] = useState(false);

  useEffect(() => {
    markSeen();
  }, [windowFocused, locked, markSeen]);

  const more = () => {
    if (moreRunning) return;
    setMoreRunning(true);
    void loadMore().finally(() => setMoreRunning(false));
  };

  return (
    <div
      data-testid="activity-tab"
      style={{
        flex: 1,
        display: 'flex',
        minWidth: 0,
        background: t.chat,
        fontFamily: FONT_STACK,
        color: t.text,
      }}
    >
      <div
        style={{
          width: 420,
          display: 'flex',
          flexDirection: 'column',
          borderRight: `0.5px solid ${t.border}`,
          background: t.panel,
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center', padding: '16px 14px 8px' }}>
          <span style={{ flex: 1, fontSize: 18, fontWeight: 600 }}>{tr('activity.title')}</span>
          {unread > 0 && (
            <button
              type="button"
              {...tipProps(tr('activity.markAllTitle'))}
              onClick={() => void markAll()}
              style={{
                border: 'none',
                background: 'none',
                color: t.brand,
                cursor: 'pointer',
                fontFamily: FONT_STACK,
                fontSize: 12.5,
              }}
            >
              {tr('activity.markAll')}
            </button>
          )}
        </div>
        <div role="tablist" style={{ display: 'flex', gap: 4, padding: '0 14px 8px' }}>
          {ACTIVITY_FILTERS.map((f) => (
            <button
              key={f.id}
              type="button"
              role="tab"
              aria-selected={filter === f.id}
              onClick={() => setFilter(f.id)}
              style={{
                border: 'none',
                borderRadius: 12,
                padding: '4px 10px',
                cursor: 'pointer',
                fontFamily: FONT_STACK,
                fontSize: 12.5,
                background: filter === f.id ? t.brandSubtle : 'transparent',
                color: filter === f.id ? t.brand : t.text2,
              }}
            >
              {tr(f.key)}
            </button>
          ))}
        </div>
        <div style={{ flex: 1, overflowY: 'auto' }}>
          {rows.length === 0 ? (
            <div data-testid="activity-empty" style={{ textAlign: 'center', padding: 30, color: t.text2 }}>
              {loading ? tr('common:loading') : tr(EMPTY_KEYS[filter])}
            </div>
          ) : (
            rows.map((row) => {
              const id = messageIdOf(row);
              return <ActivityItem key={row.id} row={row} preview={id ? previews[id] : undefined} />;
            })
          )}
          {cursor && (
            <button
              type="button"
              disabled={moreRunning}
              onClick={more}
              style={{
                width: '100%',
                padding: 10,
                border: 'none',
                background: 'none',
                color: t.brand,
                cursor: 'pointer',
                fontFamily: FONT_STACK,
              }}
            >
              {moreRunning ? tr('common:loading') : tr('loadMore')}
            </button>
          )}
        </div>
      </div>
      <div style={{ flex: 1, display: 'grid', placeItems: 'center', textAlign: 'center', padding: 30 }}>
        <div>
          <BrandMark color={t.brand} size={56} />
          <div style={{ fontSize: 16, fontWeight: 600, marginTop: 12 }}>{tr('activity.heroTitle')}</div>
          <div style={{ fontSize: 13, color: t.text2, marginTop: 4, maxWidth: 340 }}>
            {tr('activity.heroSub')}
          </div>
        </div>
      </div>
    </div>
  );
}
