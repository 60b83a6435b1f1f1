// The rail's directory tab: the workspace's people, searchable by name or department, with the
// selected person's profile card and its actions.
import { useMemo, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Virtuoso } from 'react-virtuoso';
import { Image, MessageSquare, Phone, Video } from 'lucide-react';
import { BrandMark, DirectorySearch, PopoverMenu, buttonProps, tipProps, type Point } from '../../resources/components';
import type { DirectoryPerson } from '../../resources/presenters';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { useAppStore } from '../../store';
import { PresenceAvatar } from '../shared/PresenceAvatar';
import { MenuItem } from '../tasks/TaskCard';
import { directoryEmptyKey, filterPeople } from './filter';

function usePersonActions() {
  const { t: tr } = useTranslation('chat');
  const openChat = useAppStore((s) => s.openChatWithPerson);
  const startCall = useAppStore((s) => s.startCall);
  const showToast = useAppStore((s) => s.showToast);
  const call = (p: DirectoryPerson, kind: 'audio' | 'video') =>
    void startCall({ userId: p.userId, name: p.name, title: p.title, initials: p.initials }, kind);
  const copyEmail = async (p: DirectoryPerson) => {
    try {
      await navigator.clipboard.writeText(p.email ?? '');
      showToast(tr('toast.emailCopied'), { kind: 'ok' });
    } catch {
      showToast(tr('toast.emailCopyFailed'));
    }
  };
  return { message: (p: DirectoryPerson) => void openChat(p.userId), call, copyEmail };
}

function PersonRow({ person, selected }: { person: DirectoryPerson; selected: boolean }) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('chat');
  const setDirSel = useAppStore((s) => s.setDirSel);
  const actions = usePersonActions();
  const [menu, setMenu] = useState<Point | null>(null);
  const close = (run: () => void) => () => {
    setMenu(null);
    run();
  };
  return (
    <div
      data-testid="dir-row"
      aria-selected={selected}
      {...buttonProps(() => setDirSel(person.userId))}
      onClick={() => setDirSel(person.userId)}
      onContextMenu={(e: MouseEvent) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY });
      }}
      style={{
        display: 'flex',
        gap: 10,
        alignItems: 'center',
        padding: '8px 14px',
        cursor: 'pointer',
        background: selected ? t.rowActive : 'transparent',
      }}
    >
      <PresenceAvatar
        t={t}
        userId={person.userId}
        size={36}
        initials={person.initials}
        uri={person.avatarUrl}
        fallbackOnline={person.online}
        fallbackStatus={person.status}
      />
      <div style={{ minWidth: 0 }}>
        <div style={{ fontSize: 13, fontWeight: 500, color: t.text }}>{person.name}</div>
        <div
          style={{
            fontSize: 12,
            color: t.text2,
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            whiteSpace: 'nowrap',
          }}
        >
          {person.title}
        </div>
      </div>
      {menu && (
        <PopoverMenu t={t} pos={menu} onClose={() => setMenu(null)}>
          <MenuItem t={t} label={tr('directory.message')} run={close(() => actions.message(person))} />
          <MenuItem t={t} label={tr('action.voiceCall')} run={close(() => actions.call(person, 'audio'))} />
          <MenuItem t={t} label={tr('action.videoCall')} run={close(() => actions.call(person, 'video'))} />
          <MenuItem
            t={t}
            label={tr('directory.copyEmail')}
            run={close(() => void actions.copyEmail(person))}
          />
        </PopoverMenu>
      )}
    </div>
  );
}

function ProfileCard({ person, company }: { person: DirectoryPerson; company: string }) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('chat');
  const openSharedMedia = useAppStore((s) => s.openSharedMedia);
  const actions = usePersonActions();
  const rows: [string, string | undefined][] = [
    ['profile.email', person.email],
    ['profile.ext', person.ext],
    ['profile.department', person.dept],
    ['profile.location', person.loc],
  ];
  const action = {
    display: 'flex',
    alignItems: 'center',
    gap: 6,
    height: 34,
    padding: '0 14px',
    borderRadius: 9,
    border: `0.5px solid ${t.border}`,
    background: t.surface,
    color: t.text,
    cursor: 'pointer',
    fontFamily: FONT_STACK,
    fontSize: 12.5,
  } as const;
  return (
    <div data-testid="dir-card" style={{ width: 380, textAlign: 'center' }}>
      <div style={{ display: 'flex', justifyContent: 'center' }}>
        <PresenceAvatar
          t={t}
          userId={person.userId}
          size={84}
          initials={person.initials}
          uri={person.avatarUrl}
          fallbackOnline={person.online}
          fallbackStatus={person.status}
        />
      </div>
      <div style={{ fontSize: 18, fontWeight: 600, marginTop: 10 }}>{person.name}</div>
      <div style={{ fontSize: 13, color: t.text2 }}>{person.title}</div>
      {person.statusMessage && (
        <div style={{ fontSize: 12.5, color: t.text2, marginTop: 6 }}>“{person.statusMessage}”</div>
      )}
      <div
        style={{
          margin: '16px 0',
          textAlign: 'left',
          borderRadius: 12,
          background: t.surface,
          padding: '4px 14px',
        }}
      >
        {rows.map(([key, value]) => (
          <div
            key={key}
            style={{
              display: 'flex',
              justifyContent: 'space-between',
              gap: 12,
              padding: '8px 0',
              fontSize: 13,
              borderBottom: `0.5px solid ${t.border}`,
            }}
          >
            <span style={{ color: t.text2 }}>{tr(key)}</span>
            <span
              {...tipProps(value)}
              style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
            >
              {value || '—'}
            </span>
          </div>
        ))}
        <button
          type="button"
          onClick={() => void openSharedMedia(person.userId)}
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 6,
            width: '100%',
            padding: '8px 0',
            border: 'none',
            background: 'none',
            color: t.link,
            cursor: 'pointer',
            fontFamily: FONT_STACK,
            fontSize: 13,
          }}
        >
          <Image size={14} aria-hidden />
          {tr('directory.sharedMedia')}
        </button>
      </div>
      <div style={{ display: 'flex', gap: 8, justifyContent: 'center' }}>
        <button type="button" style={action} onClick={() => actions.message(person)}>
          <MessageSquare size={14} aria-hidden />
          {tr('directory.message')}
        </button>
        <button type="button" style={action} onClick={() => actions.call(person, 'audio')}>
          <Phone size={14} aria-hidden />
          {tr('directory.voiceBtn')}
        </button>
        <button type="button" style={action} onClick={() => actions.call(person, 'video')}>
          <Video size={14} aria-hidden />
          {tr('directory.videoBtn')}
        </button>
      </div>
      <div style={{ fontSize: 11.5, color: t.muted, marginTop: 14 }}>
        {tr('directory.managedBy', { sirket: company })}
      </div>
    </div>
  );
}

export function DirectoryTab() {
  const { t } = useTheme();
  const { t: tr } = useTranslation(['chat', 'common']);
  const directory = useAppStore((s) => s.directory);
  const dirState = useAppStore((s) => s.dirState);
  const dirSel = useAppStore((s) => s.dirSel);
  const tenantName = useAppStore((s) => s.tenant?.name);
  const refreshDirectory = useAppStore((s) => s.refreshDirectory);
  const [query, setQuery] = useState('');
  const people = useMemo(() => filterPeople(directory, query), [directory, query]);
  const selected = dirSel ? directory.find((p) => p.userId === dirSel) : undefined;
  const company = tenantName || tr('companyLower');

  let empty = null;
  if (people.length === 0) {
    const kind = directoryEmptyKey(query, dirState);
    empty = (
      <div data-testid="dir-empty" style={{ textAlign: 'center', padding: 30, color: t.text2, fontSize: 13 }}>
        {kind === 'noResult' && tr('switcher.noResult', { sorgu: query })}
        {kind === 'loadFailed' && (
          <>
            <div>{tr('directory.loadFailed')}</div>
            <button
              type="button"
              onClick={() => void refreshDirectory().catch(() => {})}
              style={{ marginTop: 8 }}
            >
              {tr('common:retry')}
            </button>
          </>
        )}
        {kind === 'loading' && tr('directory.loading')}
        {kind === 'empty' && tr('directory.empty')}
      </div>
    );
  }

  return (
    <div
      data-testid="directory-tab"
      style={{
        flex: 1,
        display: 'flex',
        minWidth: 0,
        fontFamily: FONT_STACK,
        color: t.text,
        background: t.chat,
      }}
    >
      <div
        style={{
          width: 340,
          display: 'flex',
          flexDirection: 'column',
          background: t.panel,
          borderRight: `0.5px solid ${t.border}`,
        }}
      >
        <div style={{ padding: '16px 16px 0', fontSize: 18, fontWeight: 600 }}>{tr('directory.title')}</div>
        <DirectorySearch
          t={t}
          value={query}
          onChange={setQuery}
          placeholder={tr('directory.searchPlaceholder')}
        />
        <div style={{ flex: 1, minHeight: 0 }}>
          {empty ?? (
            <Virtuoso
              style={{ height: '100%' }}
              data={people}
              computeItemKey={(_, p) => p.userId}
              itemContent={(_, p) => <PersonRow person={p} selected={p.userId === dirSel} />}
            />
          )}
        </div>
        <div
          style={{
            padding: '10px 16px',
            fontSize: 11.5,
            color: t.muted,
            borderTop: `0.5px solid ${t.border}`,
          }}
        >
          {tr('directory.footer', { sirket: company })}
        </div>
      </div>
      <div style={{ flex: 1, display: 'grid', placeItems: 'center', padding: 24 }}>
        {selected ? (
          <ProfileCard person={selected} company={company} />
        ) : (
          <div style={{ textAlign: 'center' }}>
            <BrandMark color={t.brand} size={56} />
            <div style={{ fontSize: 16, fontWeight: 600, marginTop: 12 }}>{tr('directory.pickPerson')}</div>
            <div style={{ fontSize: 13, color: t.text2, marginTop: 4 }}>{tr('directory.pickPersonSub')}</div>
          </div>
        )}
      </div>
    </div>
  );
}
