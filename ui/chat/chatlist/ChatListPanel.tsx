// The chats tab's list: header with new chat and the switcher entry, filter chips, the archived
// entry and view, and the rows with their menu. Split, counts and order follow only the list and
// the filter; rows are memoised so a keystroke in one draft redraws one row.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode, type WheelEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Archive, ChevronLeft, ChevronRight, Search, SquarePen } from 'lucide-react';
import { buttonProps, CountBadge, KeyChip, tipProps } from '../../resources/components';
import { onLanguageChanged } from '../../resources/i18n';
import type { ChatItem } from '../../resources/presenters';
import { useTheme, type ThemeTokens } from '../../resources/theme';
import { isConversationMuted, useAppStore, useAvatarMap } from '../../store';
import { chatAvatarUrl } from '../../store/model/chats';
import { NotificationPermissionBanner } from './NotificationPermissionBanner';
import { shortcutLabel } from '../../app/platform';
import { scheduleVoiceTest } from '../conversation/composerMedia';
import { ChatRow } from './ChatRow';
import { FILTER_EMPTY, settledFilter, shownChats, splitChats, type ChatFilter } from './listModel';
import { RowMenu } from './RowMenu';

const CHIPS: { filter: ChatFilter; label: string }[] = [
  { filter: null, label: 'chat:list.chipAll' },
  { filter: 'unread', label: 'chat:list.chipUnread' },
  { filter: 'favorite', label: 'chat:list.chipFavorites' },
  { filter: 'group', label: 'chat:list.chipGroups' },
  { filter: 'mention', label: 'chat:list.chipMentions' },
];

// The list widens with the window, up to the point where rows only gain empty space; in a
// 1,600-px window the five filter chips fit on their row.
const LIST_WIDTH = 'clamp(300px, 28vw, 440px)';
const CUT_FADE = 'linear-gradient(to right, #000 calc(100% - 28px), transparent)';

// The filter chips on one row. Where they do not fit, the row scrolls sideways (the wheel too)
// and its cut edge fades out, so the hidden chips read as there.
function ChipRow({ children }: { children: ReactNode }) {
  const row = useRef<HTMLDivElement>(null);
  const [cut, setCut] = useState(false);
  useEffect(() => {
    const el = row.current;
    if (!el) return;
    const measure = () => setCut(el.scrollLeft + el.clientWidth < el.scrollWidth - 1);
    measure();
    const sizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    sizes?.observe(el);
    for (const chip of el.children) sizes?.observe(chip);
    el.addEventListener('scroll', measure, { passive: true });
    return () => {
      sizes?.disconnect();
      el.removeEventListener('scroll', measure);
    };
  }, []);
  const onWheel = (e: WheelEvent<HTMLDivElement>) => {
    const el = e.currentTarget;
    if (el.scrollWidth > el.clientWidth && Math.abs(e.deltaY) > Math.abs(e.deltaX)) el.scrollLeft += e.deltaY;
  };
  return (
    <div
      ref={row}
      className="filterChips chipRow"
      role="toolbar"
      data-cut={cut || undefined}
      onWheel={onWheel}
      style={{
        display: 'flex',
        gap: 5,
        padding: '0 12px 8px',
        flexWrap: 'nowrap',
        maskImage: cut ? CUT_FADE : undefined,
        WebkitMaskImage: cut ? CUT_FADE : undefined,
      }}
    >
      {children}
    </div>
  );
}

function SkeletonRows({ t }: { t: ThemeTokens }) {
  return (
    <div className="chatSkeleton" aria-hidden="true">
      {Array.from({ length: 6 }, (_, i) => (
        <div
          key={i}
          style={{
            display: 'flex',
            gap: 10,
            alignItems: 'center',
            padding: '9px 16px',
            opacity: 1 - i * 0.13,
          }}
        >
          <div style={{ width: 38, height: 38, borderRadius: 19, background: t.border }} />
          <div style={{ flex: 1 }}>
            <div
              style={{ height: 10, width: `${55 + (i % 3) * 12}%`, borderRadius: 5, background: t.border }}
            />
            <div
              style={{
                height: 8,
                marginTop: 8,
                width: `${70 + (i % 2) * 14}%`,
                borderRadius: 4,
                background: t.border,
              }}
            />
          </div>
        </div>
      ))}
    </div>
  );
}

function useRowInputs() {
  const me = useAppStore((s) => s.me);
  const avatars = useAvatarMap();
  const byUser = useMemo(() => new Map(Object.entries(avatars)), [avatars]);
  return { me, byUser };
}

export function ChatListPanel() {
  const { t: tr } = useTranslation();
  const { t } = useTheme();
  const chats = useAppStore((s) => s.chats);
  const sel = useAppStore((s) => s.sel);
  const cues = useAppStore((s) => s.reactionCues);
  const drafts = useAppStore((s) => s.drafts);
  const archivedView = useAppStore((s) => s.archivedView);
  const permBanner = useAppStore((s) => s.permBanner);
  const booting = useAppStore((s) => s.booting);
  const setArchivedView = useAppStore((s) => s.setArchivedView);
  const remakeChatTexts = useAppStore((s) => s.remakeChatTexts);
  const setSwitcher = useAppStore((s) => s.setSwitcher);
  const openDialog = useAppStore((s) => s.openDialog);
  // The composer's recording test, taken while the user looks at the list rather than when the
  // first conversation opens.
  useEffect(() => {
    if (!booting) scheduleVoiceTest();
  }, [booting]);
  // Previews and made-up names follow a switch of language, also one made while another tab showed.
  useEffect(() => {
    remakeChatTexts();
    return onLanguageChanged(() => remakeChatTexts());
  }, [remakeChatTexts]);
  const { me, byUser } = useRowInputs();
  const [picked, setPicked] = useState<ChatFilter>(null);
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null);

  const split = useMemo(() => splitChats(chats), [chats]);
  const filter = settledFilter(picked, split);
  if (filter !== picked) setPicked(filter);
  const rows = useMemo(() => shownChats(split, filter), [split, filter]);

  useEffect(() => {
    if (archivedView && split.archived.length === 0) setArchivedView(false);
  }, [archivedView, split.archived.length, setArchivedView]);

  const onContextMenu = useCallback((id: string, x: number, y: number) => setMenu({ id, x, y }), []);
  const menuChat = menu ? chats.find((c) => c.id === menu.id) : undefined;

  const row = (c: ChatItem) => (
    <ChatRow
      key={c.id}
      chat={c}
      active={c.id === sel}
      cue={cues[c.id]}
      draft={drafts[c.id]}
      avatarUrl={chatAvatarUrl(c, byUser, me)}
      muted={isConversationMuted(c)}
      onContextMenu={onContextMenu}
    />
  );

  const anyChat = split.active.length > 0 || split.archived.length > 0;
  let body;
  if (booting) body = <SkeletonRows t={t} />;
  else if (archivedView) {
    body = (
      <>
        <div style={{ display: 'flex', alignItems: 'center', gap: 6, padding: '4px 10px 8px' }}>
          <button
            type="button"
            className="archivedBack"
            {...tipProps(tr('chat:list.back'))}
            aria-label={tr('chat:list.back')}
            onClick={() => setArchivedView(false)}
            style={{ border: 'none', background: 'none', cursor: 'pointer', color: t.text2, padding: 2 }}
          >
            <ChevronLeft size={18} />
          </button>
          <span style={{ fontSize: 13.5, fontWeight: 600, color: t.text }}>{tr('chat:list.archived')}</span>
          <span style={{ fontSize: 12, color: t.muted }}>{split.archived.length}</span>
        </div>
        {split.archived.length > 0 ? (
          split.archived.map(row)
        ) : (
          <div style={{ padding: 24, textAlign: 'center', color: t.text2 }}>
            <Archive size={28} color={t.muted} />
            <div style={{ fontWeight: 600, marginTop: 8 }}>{tr('chat:list.archiveEmpty')}</div>
            <div style={{ fontSize: 12, marginTop: 4 }}>{tr('chat:list.archiveEmptyDesc')}</div>
          </div>
        )}
      </>
    );
  } else {
    const empty = filter ? FILTER_EMPTY[filter] : null;
    body = (
      <>
        {filter === null && split.archived.length > 0 && (
          <div
            className="archivedEntry"
            {...buttonProps(
              () => setArchivedView(true),
              tr('chat:list.archivedEntryAria', { count: split.archived.length }),
            )}
            onClick={() => setArchivedView(true)}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 10,
              padding: '8px 16px',
              cursor: 'pointer',
              color: t.text2,
              fontSize: 13,
            }}
          >
            <Archive size={16} />
            <span style={{ flex: 1 }}>{tr('chat:list.archived')}</span>
            <CountBadge count={split.archivedUnread} />
            <span style={{ fontSize: 12, color: t.muted }}>{split.archived.length}</span>
            <ChevronRight size={15} />
          </div>
        )}
        {rows.map(row)}
        {empty && rows.length === 0 && (
          <div className="filterEmpty" style={{ padding: 24, textAlign: 'center', color: t.text2 }}>
            <div style={{ fontWeight: 600 }}>{tr(empty.title)}</div>
            {empty.hint && <div style={{ fontSize: 12, marginTop: 4 }}>{tr(empty.hint)}</div>}
          </div>
        )}
        {filter === null && !anyChat && (
          <div className="firstChat" style={{ padding: 24, textAlign: 'center', color: t.text2 }}>
            {tr('chat:list.firstChat')}
          </div>
        )}
      </>
    );
  }

  return (
    <div
      className="chatListPanel"
      style={{
        width: LIST_WIDTH,
        flexShrink: 0,
        display: 'flex',
        flexDirection: 'column',
        background: t.panel,
        borderRight: `0.5px solid ${t.border}`,
        minHeight: 0,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', padding: '12px 16px 8px' }}>
        <span style={{ flex: 1, fontSize: 17, fontWeight: 600, color: t.text }}>{tr('chat:list.title')}</span>
        <button
          type="button"
          className="newChatButton"
          {...tipProps(tr('chat:list.newChatTitle', { tus: shortcutLabel('N') }))}
          aria-label={tr('chat:list.newChat')}
          onClick={() => openDialog('newchat')}
          style={{ border: 'none', background: 'none', cursor: 'pointer', color: t.brand, padding: 4 }}
        >
          <SquarePen size={18} />
        </button>
      </div>
      <div
        className="switcherEntry"
        {...buttonProps(() => setSwitcher(true), tr('chat:list.searchAria'))}
        onClick={() => setSwitcher(true)}
        style={{
          margin: '0 12px 8px',
          padding: '7px 10px',
          borderRadius: 9,
          background: t.input,
          border: `0.5px solid ${t.border}`,
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          cursor: 'pointer',
          color: t.muted,
          fontSize: 13,
        }}
      >
        <Search size={14} />
        <span style={{ flex: 1 }}>{tr('chat:list.searchPlaceholder')}</span>
        <KeyChip t={t}>{shortcutLabel('K')}</KeyChip>
      </div>
      {anyChat && !archivedView && (
        <ChipRow>
          {CHIPS.map((chip) => {
            const selected = chip.filter === filter;
            const count =
              chip.filter === 'unread'
                ? split.unreadCount
                : chip.filter === 'mention'
                  ? split.mentionCount
                  : null;
            const inert = count === 0 && !selected;
            return (
              <button
                key={chip.label}
                type="button"
                className="filterChip"
                data-filter={chip.filter ?? 'all'}
                aria-pressed={selected}
                disabled={inert}
                onClick={() => setPicked(selected ? null : chip.filter)}
                style={{
                  flexShrink: 0,
                  whiteSpace: 'nowrap',
                  border: `0.5px solid ${selected ? t.brand : t.border}`,
                  background: selected ? t.brand : 'transparent',
                  color: selected ? t.onBrand : t.text2,
                  borderRadius: 12,
                  padding: '3px 9px',
                  fontSize: 12,
                  cursor: inert ? 'default' : 'pointer',
                  opacity: inert ? 0.45 : 1,
                }}
              >
                {tr(chip.label)}
                {count !== null && count > 0 && (
                  <span style={{ marginLeft: 5, fontWeight: 600 }}>{count}</span>
                )}
              </button>
            );
          })}
        </ChipRow>
      )}
      {permBanner && <NotificationPermissionBanner t={t} />}
      <div className="chatRows" style={{ flex: 1, overflowY: 'auto', minHeight: 0, paddingBottom: 8 }}>
        {body}
      </div>
      {menu && menuChat && (
        <RowMenu chat={menuChat} pos={{ x: menu.x, y: menu.y }} onClose={() => setMenu(null)} />
      )}
    </div>
  );
}
