// The navigation rail: brand mark, one button per tab with its badge, the snooze chip, settings
// and the user's avatar, which opens the presence menu.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  Activity,
  BellOff,
  BookUser,
  CheckSquare,
  Folder,
  MessageSquare,
  Phone,
  Settings,
} from 'lucide-react';
import { BrandMark, CountBadge, tipProps } from '../../resources/components';
import { initials } from '../../resources/presenters';
import { FONT_STACK, RAIL_COLORS } from '../../resources/theme';
import { deps, useAppStore, type Tab } from '../../store';
import { shortcutLabel } from '../../app/platform';
import { snoozeRailLabel, snoozeTrayLabel } from '../../app/notifications/snooze';
import { PresenceDot } from './PresenceDot';
import { railBadge, railTabsFor, statusTextKey } from './railModel';

const ICONS: Record<Tab, typeof Phone> = {
  chats: MessageSquare,
  calls: Phone,
  directory: BookUser,
  files: Folder,
  activity: Activity,
  tasks: CheckSquare,
};

function TabButton({ tab, label, active }: { tab: Tab; label: string; active: boolean }) {
  const setTab = useAppStore((s) => s.setTab);
  const badge = useAppStore((s) => railBadge(tab, s));
  const Icon = ICONS[tab];
  return (
    <button
      type="button"
      className="railTab"
      data-tab={tab}
      {...tipProps(label)}
      aria-label={label}
      aria-pressed={active}
      onClick={() => setTab(tab)}
      style={{
        position: 'relative',
        width: 44,
        height: 44,
        border: 'none',
        borderRadius: 11,
        cursor: 'pointer',
        background: active ? RAIL_COLORS.activeBg : 'transparent',
        color: active ? RAIL_COLORS.active : RAIL_COLORS.icon,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <Icon size={20} />
      {badge > 0 && (
        <span className="railBadge" style={{ position: 'absolute', top: 2, right: 0 }}>
          <CountBadge count={badge} size={16} />
        </span>
      )}
    </button>
  );
}

// The chip's short label counts down in minutes, so it is read again now and then.
function useMinuteTick(on: boolean): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!on) return;
    const id = setInterval(() => setTick((n) => n + 1), 30_000);
    return () => clearInterval(id);
  }, [on]);
}

function SnoozeChip() {
  const { t: tr } = useTranslation();
  const snoozeUntil = useAppStore((s) => s.snoozeUntil);
  const setSnooze = useAppStore((s) => s.setSnooze);
  useMinuteTick(snoozeUntil !== null);
  const label = snoozeRailLabel(snoozeUntil);
  if (!label) return null;
  const title = `${snoozeTrayLabel(snoozeUntil) ?? ''} · ${tr('chat:rail.snoozeResume')}`;
  return (
    <button
      type="button"
      className="snoozeChip"
      {...tipProps(title)}
      aria-label={title}
      onClick={() => setSnooze('off')}
      style={{
        border: 'none',
        borderRadius: 8,
        padding: '3px 5px',
        background: RAIL_COLORS.activeBg,
        color: RAIL_COLORS.active,
        fontSize: 10.5,
        fontFamily: FONT_STACK,
        display: 'flex',
        alignItems: 'center',
        gap: 3,
        cursor: 'pointer',
      }}
    >
      <BellOff size={12} />
      {label}
    </button>
  );
}

export function Rail() {
  const { t: tr } = useTranslation();
  const tab = useAppStore((s) => s.tab);
  const tenant = useAppStore((s) => s.tenant);
  const me = useAppStore((s) => s.me);
  const myStatus = useAppStore((s) => s.myStatus);
  const avatarMenu = useAppStore((s) => s.avatarMenu);
  const setAvatarMenu = useAppStore((s) => s.setAvatarMenu);
  const name = me?.name ?? '';
  const settingsTitle = tr('chat:rail.settings', { tus: shortcutLabel(',') });
  const avatarTitle = tr('chat:rail.avatar', { ad: name, durum: tr(statusTextKey(myStatus)) });
  return (
    <nav
      className="rail"
      style={{
        width: 64,
        flexShrink: 0,
        background: RAIL_COLORS.bg,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        padding: '10px 0',
        gap: 6,
      }}
    >
      <div style={{ marginBottom: 8 }}>
        <BrandMark size={30} color={RAIL_COLORS.logo} />
      </div>
      {railTabsFor(tenant).map((entry) => (
        <TabButton
          key={entry.key}
          tab={entry.key}
          label={tr(entry.title, { tus: shortcutLabel(entry.digit) })}
          active={tab === entry.key}
        />
      ))}
      <div style={{ flex: 1 }} />
      <SnoozeChip />
      <button
        type="button"
        className="railSettings"
        {...tipProps(settingsTitle)}
        aria-label={settingsTitle}
        onClick={() => void deps.showWindow('settings').catch(() => {})}
        style={{
          width: 40,
          height: 40,
          border: 'none',
          borderRadius: 10,
          background: 'transparent',
          color: RAIL_COLORS.icon,
          cursor: 'pointer',
        }}
      >
        <Settings size={19} />
      </button>
      <button
        type="button"
        className="railAvatar"
        {...tipProps(avatarTitle)}
        aria-label={avatarTitle}
        aria-expanded={avatarMenu}
        onClick={() => setAvatarMenu(!avatarMenu)}
        style={{
          position: 'relative',
          width: 36,
          height: 36,
          borderRadius: 18,
          border: 'none',
          background: RAIL_COLORS.activeBg,
          color: RAIL_COLORS.active,
          fontSize: 12.5,
          fontWeight: 600,
          fontFamily: FONT_STACK,
          cursor: 'pointer',
        }}
      >
        {me ? initials(name) : '—'}
        <span style={{ position: 'absolute', right: -2, bottom: -2, display: 'flex' }}>
          <PresenceDot status={myStatus} size={12} ring={RAIL_COLORS.bg} />
        </span>
      </button>
    </nav>
  );
}
