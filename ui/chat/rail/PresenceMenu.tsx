// The pop-up of the rail's avatar: who I am, my presence choice, appearing offline, and the
// ways to my status, profile, settings and sign-out.
import { useEffect, useRef, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Check } from 'lucide-react';
import { KeyChip, Toggle, useEscape } from '../../resources/components';
import { initials } from '../../resources/presenters';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { deps, useAppStore } from '../../store';
import { shortcutLabel } from '../../app/platform';
import { PresenceDot } from './PresenceDot';
import { PRESENCE_CHOICES } from './railModel';

export function PresenceMenu() {
  const { t: tr } = useTranslation();
  const { t } = useTheme();
  const me = useAppStore((s) => s.me);
  const statusMessage = useAppStore((s) => s.statusMessage);
  const myStatus = useAppStore((s) => s.myStatus);
  const showOnline = useAppStore((s) => s.prefs.showOnline);
  const setAvatarMenu = useAppStore((s) => s.setAvatarMenu);
  const openDialog = useAppStore((s) => s.openDialog);
  const setStatus = useAppStore((s) => s.setStatus);
  const setAppearOffline = useAppStore((s) => s.setAppearOffline);
  const ref = useRef<HTMLDivElement>(null);
  const close = () => setAvatarMenu(false);
  useEscape(close);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const target = e.target instanceof Element ? e.target : null;
      if (ref.current && target && ref.current.contains(target)) return;
      // The avatar button toggles the menu itself.
      if (target?.closest('.railAvatar')) return;
      setAvatarMenu(false);
    };
    document.addEventListener('mousedown', onDown, true);
    return () => document.removeEventListener('mousedown', onDown, true);
  }, [setAvatarMenu]);

  const row = (
    key: string,
    label: string,
    onClick: () => void,
    extra?: ReactNode,
    danger = false,
    lead?: ReactNode,
  ) => (
    <button
      key={key}
      type="button"
      role="menuitem"
      data-item={key}
      onClick={onClick}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        width: '100%',
        textAlign: 'left',
        padding: '7px 10px',
        border: 'none',
        borderRadius: 7,
        background: 'none',
        cursor: 'pointer',
        fontSize: 13,
        color: danger ? t.danger : t.text,
      }}
    >
      {lead}
      <span style={{ flex: 1 }}>{label}</span>
      {extra}
    </button>
  );
  const name = me?.name ?? '';
  const dialog = (name: 'status' | 'profile' | 'logout') => () => openDialog(name);

  return (
    <div
      ref={ref}
      className="presenceMenu"
      role="menu"
      style={{
        position: 'fixed',
        left: 70,
        bottom: 12,
        width: 290,
        zIndex: 60,
        background: t.toolBg,
        border: `0.5px solid ${t.border}`,
        borderRadius: 12,
        boxShadow: '0 10px 30px rgba(7,42,51,0.2)',
        padding: 6,
        fontFamily: FONT_STACK,
      }}
    >
      <div style={{ display: 'flex', gap: 10, alignItems: 'center', padding: '6px 8px 10px' }}>
        <div
          style={{
            width: 38,
            height: 38,
            borderRadius: 19,
            background: t.brandSubtle,
            color: t.brand,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            fontWeight: 600,
            fontSize: 13,
          }}
        >
          {me ? initials(name) : '—'}
        </div>
        <div style={{ minWidth: 0 }}>
          <div style={{ fontSize: 13.5, fontWeight: 600, color: t.text }}>{name}</div>
          {statusMessage && (
            <div className="presenceStatusMessage" style={{ fontSize: 12, color: t.text2 }}>
              “{statusMessage}”
            </div>
          )}
        </div>
      </div>
      {PRESENCE_CHOICES.map((c) =>
        row(
          c.key,
          tr(c.label),
          () => void setStatus(c.key),
          myStatus === c.key ? <Check size={15} color={t.brand} aria-hidden="true" /> : null,
          false,
          <PresenceDot status={c.key} />,
        ),
      )}
      <div style={{ fontSize: 11, color: t.muted, padding: '2px 10px 8px' }}>
        {tr('common:presence.dndNote')}
      </div>
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 10,
          padding: '8px 10px',
          borderTop: `0.5px solid ${t.border}`,
          borderBottom: `0.5px solid ${t.border}`,
        }}
      >
        <div style={{ flex: 1 }}>
          <div style={{ fontSize: 13, color: t.text }}>{tr('common:presence.appearOfflineTitle')}</div>
          <div style={{ fontSize: 11.5, color: t.text2 }}>{tr('common:presence.appearOfflineSub')}</div>
        </div>
        <Toggle t={t} on={!showOnline} onChange={(on) => void setAppearOffline(on)} />
      </div>
      {row('status', tr('common:status.title'), dialog('status'))}
      {row('profile', tr('common:presence.myProfile'), dialog('profile'))}
      {row(
        'settings',
        tr('common:presence.settings'),
        () => {
          close();
          void deps.showWindow('settings').catch(() => {});
        },
        <KeyChip t={t}>{shortcutLabel(',')}</KeyChip>,
      )}
      {row('signOut', tr('common:presence.signOut'), dialog('logout'), undefined, true)}
    </div>
  );
}
